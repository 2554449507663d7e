/*
 * A registry of check functions keyed by a fixed list of names. Each name owns one check slot and
 * one plan slot at the same index; other modules fill them, and lookups use the exact name.
 * Running or planning a name whose slot is empty answers false, except "cache", which always
 * answers true. The built-in certificate check and plan live in separate slots outside the name
 * list.
 */
#include "engine/NamedChecks.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/kernel/Trace.h"

namespace Kavrel::Assistant {
namespace {

constexpr std::size_t kNamedCheckCount = std::size(kNamedCheckNames);

// One slot per fixed name, in the order of kNamedCheckNames.
std::array<NamedCheck, kNamedCheckCount>& Checks() {
  // Function-local statics are built on first use, so registrations made from other modules'
  // start-up code find them constructed.
  static std::array<NamedCheck, kNamedCheckCount> checks;
  return checks;
}

std::array<NamedCheckPlan, kNamedCheckCount>& Plans() {
  static std::array<NamedCheckPlan, kNamedCheckCount> plans;
  return plans;
}

NamedCheck& CertificateCheck() {
  static NamedCheck check;
  return check;
}

NamedCheckPlan& CertificatePlan() {
  static NamedCheckPlan plan;
  return plan;
}

// The slot of a fixed name (compared exactly), or null.
NamedCheck* FindSlot(std::string_view name) {
  for (std::size_t i = 0; i < kNamedCheckCount; ++i)
    if (kNamedCheckNames[i] == name) return &Checks()[i];
  return nullptr;
}

// A fixed name without its module says so once per name.
void FixmeUnregistered(const NamedCheck* slot, std::string_view name) {
  // The exchange sets the flag and returns its old value in one step, so concurrent callers print
  // the note once. With tracing off the flag stays unset, so a later traced call still prints it.
  static std::array<std::atomic<bool>, kNamedCheckCount> shown{};
  const std::size_t index = static_cast<std::size_t>(slot - Checks().data());
  if (Platform::TraceOn(Platform::TraceChannel::engine) && !shown[index].exchange(true))
    Platform::TraceWrite("fixme", Platform::TraceChannel::engine, "named check \"%s\" is not built yet: it answers false",
                         std::string(name).c_str());
}

}  // namespace

bool RegisterNamedCheck(std::string_view name, NamedCheck check) {
  NamedCheck* slot = FindSlot(name);
  if (!slot) return false;
  *slot = std::move(check);
  return true;
}

bool RegisterNamedCheckPlan(std::string_view name, NamedCheckPlan plan) {
  const NamedCheck* slot = FindSlot(name);
  if (!slot) return false;
  // The slot's offset in Checks() is the name's index, and Plans() keeps the same order.
  Plans()[static_cast<std::size_t>(slot - Checks().data())] = std::move(plan);
  return true;
}

bool PlanNamedCheck(std::string_view name, ChangePlan& plan) {
  const NamedCheck* slot = FindSlot(name);
  if (!slot) return false;
  const NamedCheckPlan& planner = Plans()[static_cast<std::size_t>(slot - Checks().data())];
  return planner && planner(plan);
}

bool NamedCheckRegistered(std::string_view name) {
  const NamedCheck* slot = FindSlot(name);
  return slot && *slot;
}

bool RunNamedCheck(std::string_view name, bool checkOnly) {
  const NamedCheck* slot = FindSlot(name);
  if (slot && !*slot) FixmeUnregistered(slot, name);
  // The cache is never a fault: the check answers true, and a repair cleans it when
  // the cleaning is there.
  if (name == "cache") {
    // The check's own answer is ignored here.
    if (!checkOnly && slot && *slot) (*slot)(checkOnly);
    return true;
  }
  return slot && *slot && (*slot)(checkOnly);
}

void RegisterBuiltInCertificateCheck(NamedCheck check) { CertificateCheck() = std::move(check); }

bool RunBuiltInCertificateCheck(bool checkOnly) {
  const NamedCheck& check = CertificateCheck();
  if (!check) KAVREL_FIXME(engine, "the built-in authority certificates are not built yet: \"cfca\" answers false");
  return check && check(checkOnly);
}

void RegisterBuiltInCertificatePlan(NamedCheckPlan plan) { CertificatePlan() = std::move(plan); }

bool PlanBuiltInCertificateCheck(ChangePlan& plan) {
  const NamedCheckPlan& planner = CertificatePlan();
  return planner && planner(plan);
}

}  // namespace Kavrel::Assistant
