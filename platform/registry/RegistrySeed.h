// What the registry of a freshly installed Windows 10 holds of the keys and values that
// this system reads: the table a new registry.db is filled from.
#pragma once

#include <optional>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

enum class SeedArch { Any, X64, X86 };
// Which registry view of 64-bit Windows gets the row. On 32-bit Windows there is one view:
// Both and Native rows go there and Wow32 rows are skipped.
enum class SeedView { Both, Native, Wow32 };

struct SeedEntry {
  SeedArch arch;
  SeedView view;
  // Full path with the root's short name: "HKLM\...", "HKCU\..." or "HKU\...".
  WString key;
  // No name: the row only makes sure the key exists.
  std::optional<WString> name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// The rows in the order they are written; `userName` is the emulated user's name (used
// in profile paths).
std::vector<SeedEntry> RegistrySeed(WStringView userName);

}  // namespace Kavrel::Platform
