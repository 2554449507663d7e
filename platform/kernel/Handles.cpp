#include "platform/kernel/Handles.h"

#include "platform/kernel/HandleTable.h"

namespace Kavrel::Platform {
namespace {

thread_local DWORD t_lastError = 0;

// Made on first use and never destroyed, so objects with static storage (the log,
// say) may open and close handles while the program starts and exits. Handle values
// start well above zero.
HandleTable<KernelObject>& Table() {
  static auto* table = new HandleTable<KernelObject>(0x100);
  return *table;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD KernelObject::Wait(DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

HANDLE AddHandle(std::shared_ptr<KernelObject> object) { return Table().Add<HANDLE>(std::move(object)); }

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) { return Table().Lookup(handle); }

BOOL CloseHandle(HANDLE handle) {
  // The object goes here, outside the table's lock, when this was its last user.
  if (!Table().Remove(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  return TRUE_;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = LookupHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds);
}

}  // namespace Kavrel::Platform
