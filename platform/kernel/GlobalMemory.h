// Global memory blocks, as kernel32 hands them out: strings that Windows functions
// allocate for their caller (proxy configurations, for instance) are released with
// GlobalFree.
#pragma once

#include <cstddef>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

using HGLOBAL = void*;

constexpr DWORD GMEM_FIXED = 0x0000;
constexpr DWORD GMEM_ZEROINIT = 0x0040;
constexpr DWORD GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// A fixed block (the handle is the pointer); null with ERROR_NOT_ENOUGH_MEMORY.
HGLOBAL GlobalAlloc(DWORD flags, std::size_t bytes);
// Null on success, as Windows returns it; null blocks are accepted.
HGLOBAL GlobalFree(HGLOBAL block);

// A GlobalAlloc'd, terminated copy of a wide string (null for an empty view when
// nullForEmpty is set): how Windows functions return their strings.
WCHAR* GlobalAllocString(WStringView text, bool nullForEmpty = true);

}  // namespace Kavrel::Platform
