// Handing strings back through a caller's buffer with the Win32 size convention.
#pragma once

#include <algorithm>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// Copies value and its terminator when they fit and returns the characters copied
// without the terminator; otherwise writes nothing and returns the size needed with it.
template <class Char>
DWORD CopyToBuffer(std::basic_string_view<Char> value, Char* buffer, DWORD size) {
  if (buffer == nullptr || value.size() + 1 > size) return static_cast<DWORD>(value.size() + 1);
  std::copy(value.begin(), value.end(), buffer);
  buffer[value.size()] = Char{};
  return static_cast<DWORD>(value.size());
}

}  // namespace Kavrel::Platform
