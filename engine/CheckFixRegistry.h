// The "registry" kind: one registry value. The entry text is the key path (a root
// name, a backslash, the subkey path); its attributes say the value's "name", its
// "type" ("reg_dword", "reg_sz", "reg_binary", or anything else for "it exists"), the
// expected "value", a "mask" for DWORDs and "bit" 64 for the 64-bit view. A repair
// creates the key when needed and writes the expected value.
#pragma once

#include <cstdint>

#include "engine/ICheckFix.h"

namespace Kavrel::Assistant {

class CheckFixRegistry : public ICheckFix {
 public:
  // -2 while the registry-tools policy forbids editing the registry, else 2.
  CheckResult BeginCheck() override;
  // 2 when the value is as configured, -2 when it differs or cannot be read.
  CheckResult CheckEntry(const ConfigEntry& entry) override;
  // Removes the registry-tools policy when it is set: 2, or -2 when it stays.
  CheckResult BeginFix() override;
  // Writes the configured value when it differs: 2, or -2 when that fails.
  CheckResult FixEntry(const ConfigEntry& entry) override;
  // The policy value removed, and each entry's value as FixEntry writes it.
  CheckResult PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) override;
};

}  // namespace Kavrel::Assistant
