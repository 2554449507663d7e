// One kind of check and repair (a registry value, a browser add-on, a file, a service
// ...). Each kind has one shared instance in the handler table, found by the kind's key
// as the check list writes it. The kinds keep no per-entry state: the runners store each
// entry's code in its `state`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/CheckResult.h"
#include "engine/ConfigEntry.h"

namespace Kavrel::Assistant {

class ICheckFix {
 public:
  virtual ~ICheckFix() = default;
  virtual std::int32_t BeginCheck() { return kCheckInOrder; }
  virtual std::int32_t CheckEntry(const ConfigEntry& entry) = 0;
  virtual std::int32_t EndCheck() { return kCheckInOrder; }
  virtual std::int32_t BeginFix() { return kCheckInOrder; }
  virtual std::int32_t FixEntry(const ConfigEntry& entry) = 0;
  virtual std::int32_t EndFix() { return kCheckInOrder; }

  // Checks count consecutive entries from first and records each code in its state.
  // With stopOnFailure the first failure ends the run; without it the last failure is
  // the result and EndCheck is called only when nothing failed.
  std::int32_t CheckAll(ConfigEntry* first, std::size_t count, bool stopOnFailure);
  // Repairs the entries whose state is not 2, stopping at the first failed repair.
  std::int32_t FixAll(ConfigEntry* first, std::size_t count);
};

// The body shared by the slots of kinds that cannot check or repair single entries.
std::int32_t CannotCheckOrFix(const ConfigEntry& entry);

}  // namespace Kavrel::Assistant
