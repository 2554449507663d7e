/*
 * Reads and changes Internet security zones through the security and zone managers: which zone a
 * site maps to, and each zone's template level. Mapping a site retries around a site already in
 * another zone and around a zone that requires server verification. Level repairs cover the
 * Internet, Trusted and Restricted zones: the plan lists the changes, and the check writes each
 * one to the journal before applying it.
 */
#include "engine/ZoneOperations.h"

#include <string>

#include "engine/RegistryKey.h"
#include "engine/RepairJournal.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/registry/Registry.h"
#include "platform/urlmon/Zones.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

constexpr DWORD kTemplates[] = {URLTEMPLATE_CUSTOM, URLTEMPLATE_LOW,     URLTEMPLATE_MEDLOW,
                                URLTEMPLATE_MEDIUM, URLTEMPLATE_MEDHIGH, URLTEMPLATE_HIGH};
constexpr std::int32_t kTemplateCount = static_cast<std::int32_t>(std::size(kTemplates));

// Zone numbers beyond URLZONE_UNTRUSTED fall back to the Internet zone: 7 becomes
// URLZONE_INTERNET.
DWORD ClampZone(std::uint32_t zone) { return zone <= URLZONE_UNTRUSTED ? zone : URLZONE_INTERNET; }

// Stores the level's position in kTemplates; a level not listed leaves *index as it was, so a
// caller's -1 survives.
void TranslateTemplate(DWORD level, std::int32_t* index) {
  if (!index) return;
  for (std::int32_t i = 0; i < kTemplateCount; ++i)
    if (kTemplates[i] == level) *index = i;
}

// Only the user's site lists decide: the machine's are removed where we may.
void RemoveMachineSiteLists() {
  ScopedRegKey zoneMap;
  // KEY_WOW64_64KEY reaches the 64-bit key from this 32-bit process; if the key cannot be opened
  // with full access, the machine's lists stay.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap", 0,
                    KEY_ALL_ACCESS | KEY_WOW64_64KEY, zoneMap.Receive()) != ERROR_SUCCESS)
    return;
  RegDeleteTreeW(zoneMap.Get(), u"Domains");
  RegDeleteTreeW(zoneMap.Get(), u"EscDomains");
}

// Lifts the zone's "requires server verification" while the site is mapped.
HRESULT MapWithoutVerification(IInternetSecurityManager& manager, const WString& site, DWORD zone,
                               DWORD flags) {
  std::unique_ptr<IInternetZoneManager> zones = CreateInternetZoneManager();
  if (!zones) return E_ACCESSDENIED;
  ZONEATTRIBUTES attributes{};
  attributes.cbSize = sizeof attributes;
  // E_ACCESSDENIED is also returned when the zone does not require verification, so the caller
  // keeps its original failure.
  if (FAILED(zones->GetZoneAttributes(zone, &attributes)) ||
      !(attributes.dwFlags & ZAFLAGS_REQUIRE_VERIFICATION))
    return E_ACCESSDENIED;
  attributes.dwFlags &= ~ZAFLAGS_REQUIRE_VERIFICATION;
  HRESULT result = zones->SetZoneAttributes(zone, &attributes);
  if (FAILED(result)) return result;
  // The verification flag is set back whether or not the mapping succeeded; the result of that
  // restore is not checked.
  result = manager.SetZoneMapping(zone, site.c_str(), flags);
  attributes.dwFlags |= ZAFLAGS_REQUIRE_VERIFICATION;
  zones->SetZoneAttributes(zone, &attributes);
  return result;
}

}  // namespace

std::int32_t ZoneOfUrl(WStringView site) {
  // Runs before every lookup, so the machine-wide lists no longer take part in it.
  RemoveMachineSiteLists();
  std::unique_ptr<IInternetSecurityManager> manager = CreateInternetSecurityManager();
  // -1 stands both for a missing manager and for a failed lookup.
  if (!manager) return -1;
  const WString url(site);
  DWORD zone = URLZONE_INVALID;
  if (FAILED(manager->MapUrlToZone(url.c_str(), &zone, 0))) return -1;
  return static_cast<std::int32_t>(zone);
}

bool MapSiteToZone(WStringView site, std::uint32_t zone, std::uint32_t flags) {
  if (flags != SZM_CREATE && flags != SZM_DELETE) return false;
  std::unique_ptr<IInternetSecurityManager> manager = CreateInternetSecurityManager();
  if (!manager) return false;
  const WString url(site);
  HRESULT result = manager->SetZoneMapping(zone, url.c_str(), flags);
  // The site is already in another zone: it is removed from the zone ZoneOfUrl reports and the
  // mapping is tried once more.
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) {
    const std::int32_t current = ZoneOfUrl(site);
    if (current >= 0) {
      manager->SetZoneMapping(static_cast<DWORD>(current), url.c_str(), SZM_DELETE);
      result = manager->SetZoneMapping(zone, url.c_str(), flags);
    }
  }
  // Access denied, also after that retry, goes through MapWithoutVerification.
  if (result == E_ACCESSDENIED) result = MapWithoutVerification(*manager, url, zone, flags);
  KAVREL_TRACE(engine, "map %s to zone %u -> 0x%08x", Utf16ToUtf8(url).c_str(), static_cast<unsigned>(zone),
               static_cast<unsigned>(result));
  return SUCCEEDED(result);
}

HRESULT GetZoneLevels(std::uint32_t zone, std::int32_t* current, std::int32_t* recommended) {
  // Either pointer may be null, but not both.
  if (!current && !recommended) return E_POINTER;
  std::unique_ptr<IInternetZoneManager> zones = CreateInternetZoneManager();
  if (!zones) return E_FAIL;
  ZONEATTRIBUTES attributes{};
  attributes.cbSize = sizeof attributes;
  const HRESULT result = zones->GetZoneAttributes(ClampZone(zone), &attributes);
  if (FAILED(result)) return result;
  TranslateTemplate(attributes.dwTemplateCurrentLevel, current);
  TranslateTemplate(attributes.dwTemplateRecommended, recommended);
  return S_OK;
}

HRESULT SetZoneLevel(std::uint32_t zone, std::int32_t index) {
  std::unique_ptr<IInternetZoneManager> zones = CreateInternetZoneManager();
  if (!zones) return E_FAIL;
  zone = ClampZone(zone);
  ZONEATTRIBUTES attributes{};
  attributes.cbSize = sizeof attributes;
  HRESULT result = zones->GetZoneAttributes(zone, &attributes);
  if (FAILED(result)) return result;
  // An index outside kTemplates keeps the current template, whose policies are then copied again.
  if (index >= 0 && index < kTemplateCount) attributes.dwTemplateCurrentLevel = kTemplates[index];
  result = zones->SetZoneAttributes(zone, &attributes);
  if (FAILED(result)) return result;
  return zones->CopyTemplatePoliciesToZone(attributes.dwTemplateCurrentLevel, zone, 0);
}

namespace {

constexpr std::uint32_t kLevelZones[] = {URLZONE_INTERNET, URLZONE_TRUSTED, URLZONE_UNTRUSTED};

// The zone's records in the user's key, and the level the repair gives it.
PlannedChange ZoneLevelChange(std::uint32_t zone, std::int32_t level) {
  PlannedChange change;
  change.place = ChangePlace::kZoneLevel;
  change.location = std::to_string(zone);
  // The level stored is the index into kTemplates, not the URLTEMPLATE value.
  change.after = PlaceState{true, static_cast<std::uint32_t>(level), {}};
  change.afterText = "the level's template policies";
  return change;
}

}  // namespace

bool PlanSecurityLevels(ChangePlan& plan) {
  for (std::uint32_t zone : kLevelZones) {
    std::int32_t current = -1;
    std::int32_t recommended = -1;
    // Zones that cannot be read, already match, or whose recommended level is not in kTemplates
    // are left out; planning never fails.
    if (FAILED(GetZoneLevels(zone, &current, &recommended)) || current == recommended || recommended < 0)
      continue;
    plan.push_back(ZoneLevelChange(zone, recommended));
  }
  return true;
}

bool CheckSecurityLevels(bool checkOnly) {
  bool ok = true;
  for (std::uint32_t zone : kLevelZones) {
    std::int32_t current = -1;
    std::int32_t recommended = -1;
    if (FAILED(GetZoneLevels(zone, &current, &recommended))) {
      KAVREL_TRACE(engine, "level: zone %u cannot be read: passed over", static_cast<unsigned>(zone));
      continue;
    }
    // Equal levels, including both unlisted (-1), need nothing.
    if (current == recommended) continue;
    KAVREL_TRACE(engine, "level: zone %u is at level %d, recommended %d", static_cast<unsigned>(zone),
                 static_cast<int>(current), static_cast<int>(recommended));
    // The change is journaled before SetZoneLevel, and a failed journal write skips the change; an
    // unlisted recommended level fails the check but is never applied.
    if (checkOnly || recommended < 0 || !JournalChanges({ZoneLevelChange(zone, recommended)}) ||
        FAILED(SetZoneLevel(zone, recommended)))
      ok = false;
  }
  return ok;
}

}  // namespace Kavrel::Assistant
