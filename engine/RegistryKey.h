// Registry access shared by the check kinds: a key handle closed when it goes out of
// scope, and reads of one value into a buffer of fixed size, as the kinds read them.
#pragma once

#include <vector>

#include "platform/kernel/WinTypes.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Assistant {

class ScopedRegKey {
 public:
  ScopedRegKey() = default;
  ~ScopedRegKey() { Reset(); }
  ScopedRegKey(const ScopedRegKey&) = delete;
  ScopedRegKey& operator=(const ScopedRegKey&) = delete;

  Platform::HKEY Get() const { return key_; }
  // For the open and create calls to fill; a key held before is closed first.
  Platform::HKEY* Receive() {
    Reset();
    return &key_;
  }
  void Reset();

 private:
  Platform::HKEY key_ = nullptr;
};

// The value's type and data when it fits into maxBytes; ERROR_MORE_DATA when it is
// longer, ERROR_FILE_NOT_FOUND when it does not exist, or the registry's error.
Platform::LSTATUS ReadRegistryValue(Platform::HKEY key, Platform::WStringView name, Platform::DWORD maxBytes,
                                    Platform::DWORD* type, std::vector<Platform::BYTE>* data);

// A REG_DWORD value. ERROR_UNSUPPORTED_TYPE for a value of another type or size.
Platform::LSTATUS ReadRegistryDword(Platform::HKEY key, Platform::WStringView name, Platform::DWORD* value);

// A REG_SZ or REG_EXPAND_SZ value of at most maxUnits UTF-16 units (its terminator
// included when stored), as stored: up to its first zero, not expanded.
// ERROR_UNSUPPORTED_TYPE for a value of another type.
Platform::LSTATUS ReadRegistryString(Platform::HKEY key, Platform::WStringView name, Platform::DWORD maxUnits,
                                     Platform::WString* text);

// A REG_BINARY value of at most maxBytes. ERROR_UNSUPPORTED_TYPE for another type.
Platform::LSTATUS ReadRegistryBinary(Platform::HKEY key, Platform::WStringView name, Platform::DWORD maxBytes,
                                     std::vector<Platform::BYTE>* bytes);

}  // namespace Kavrel::Assistant
