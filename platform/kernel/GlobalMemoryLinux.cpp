/*
 * Windows-style global memory on the host heap; GlobalAllocString copies a wide string into a
 * GlobalAlloc block that the caller frees with GlobalFree.
 */
#include <cstdlib>
#include <cstring>

#include "platform/kernel/GlobalMemory.h"

namespace Kavrel::Platform {

HGLOBAL GlobalAlloc(DWORD flags, std::size_t bytes) {
  // A zero-byte request asks for one byte, so success gives a block distinct from null.
  void* block = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  std::free(block);
  return nullptr;
}

WCHAR* GlobalAllocString(WStringView text, bool nullForEmpty) {
  if (text.empty() && nullForEmpty) return nullptr;
  auto* out = static_cast<WCHAR*>(GlobalAlloc(GMEM_FIXED, (text.size() + 1) * sizeof(WCHAR)));
  if (!out) return nullptr;
  if (!text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
  out[text.size()] = 0;
  return out;
}

}  // namespace Kavrel::Platform
