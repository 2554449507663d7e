/*
 * Checks whether sites fall in the zone numbered kTrustedZone and maps them there on repair, using
 * ZoneOfUrl and MapSiteToZone. Each call converts the UTF-8 entry text to UTF-16 first.
 */
#include "engine/CheckFixTrust.h"

#include "engine/ZoneOperations.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Assistant {
namespace {

// The one zone number every operation compares against and maps sites to.
constexpr std::int32_t kTrustedZone = 2;

}  // namespace

CheckResult CheckFixTrust::CheckEntry(const ConfigEntry& entry) {
  const std::int32_t zone = ZoneOfUrl(Platform::Utf8ToUtf16(entry.text));
  if (zone == kTrustedZone) return kCheckInOrder;
  KAVREL_TRACE(engine, "trust: %s is in zone %d", entry.text.c_str(), static_cast<int>(zone));
  return kCheckFailed;
}

CheckResult CheckFixTrust::PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) {
  for (std::size_t i = 0; i < count; ++i) {
    // The zone is queried again here, so a site that became trusted after its check gets no
    // planned change.
    if (first[i].state == kCheckInOrder || ZoneOfUrl(Platform::Utf8ToUtf16(first[i].text)) == kTrustedZone) continue;
    PlannedChange change;
    change.place = ChangePlace::kZoneMapping;
    change.location = first[i].text;
    change.after = PlaceState{true, kTrustedZone, {}};
    plan.push_back(std::move(change));
  }
  return kCheckInOrder;
}

CheckResult CheckFixTrust::FixEntry(const ConfigEntry& entry) {
  const Platform::WString site = Platform::Utf8ToUtf16(entry.text);
  // An already trusted site is not remapped; otherwise the result of MapSiteToZone decides
  // success.
  if (ZoneOfUrl(site) == kTrustedZone || MapSiteToZone(site, kTrustedZone, 0)) return kCheckInOrder;
  return kCheckFailed;
}

}  // namespace Kavrel::Assistant
