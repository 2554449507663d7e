// One kind of check and repair (a registry value, a browser add-on, a file, a service
// ...). Each kind has one shared instance in the handler table, found by the kind's key
// as the check list writes it. The kinds keep no per-entry state: the runners store each
// entry's code in its `state`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/CheckResult.h"
#include "engine/ConfigEntry.h"
#include "engine/PlannedChange.h"

namespace Kavrel::Assistant {

class ICheckFix {
 public:
  virtual ~ICheckFix() = default;
  virtual CheckResult BeginCheck() { return kCheckInOrder; }
  virtual CheckResult CheckEntry(const ConfigEntry& entry) = 0;
  virtual CheckResult EndCheck() { return kCheckInOrder; }
  virtual CheckResult BeginFix() { return kCheckInOrder; }
  virtual CheckResult FixEntry(const ConfigEntry& entry) = 0;
  virtual CheckResult EndFix() { return kCheckInOrder; }
  // Says, without changing anything, what FixAll over these entries would change, as
  // the last check left them: every place its BeginFix, FixEntry and EndFix would
  // write, and what each would hold. 2 with the changes appended to plan (none when
  // nothing needs repairing); -2 when the repair would fail before writing anything;
  // -1 when the kind cannot say. The repair preview and the repair journal both rest
  // on it, so the two can never tell different stories.
  virtual CheckResult PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) { return kCheckCannot; }

  // Checks count consecutive entries from first and records each code in its state.
  // With stopOnFailure the first failure ends the run; without it the last failure is
  // the result and EndCheck is called only when nothing failed.
  CheckResult CheckAll(ConfigEntry* first, std::size_t count, bool stopOnFailure);
  // Repairs the entries whose state is not 2, stopping at the first failed repair.
  CheckResult FixAll(ConfigEntry* first, std::size_t count);
};

// The body shared by the slots of kinds that cannot check or repair single entries.
CheckResult CannotCheckOrFix(const ConfigEntry& entry);

}  // namespace Kavrel::Assistant
