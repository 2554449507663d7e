#include "app/Mutex.h"

#include "platform/kernel/Mutex.h"

namespace Kavrel {

using namespace Platform;

HRESULT Mutex::Create(const WCHAR* name, bool initialOwner) {
  Clear();
  HANDLE handle = CreateMutexW(nullptr, initialOwner ? TRUE_ : FALSE_, name);
  // Read at once: nothing may run between the call and its error code.
  const DWORD error = GetLastError();
  if (!handle) {
    if (error == ERROR_INVALID_HANDLE) return E_INVALIDARG;
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_INVALID_FUNCTION);
  }
  Attach(handle);
  return error == ERROR_ALREADY_EXISTS ? 1 : 0;
}

}  // namespace Kavrel
