// Kernel object handles: one table per process maps a HANDLE to the object behind it,
// so that files, processes and mutexes share CloseHandle and WaitForSingleObject.
#pragma once

#include <memory>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // WaitForSingleObject on this object: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED
  // (with the last error set). Objects that cannot be waited for keep the default.
  virtual DWORD Wait(DWORD milliseconds);
  // The host file descriptor behind the object (a pipe end, an open file), so that it
  // can become a child process's standard handle; -1 when there is none.
  virtual int HostDescriptor() const { return -1; }
};

// Enters an object into the table and returns its new handle (never null or
// INVALID_HANDLE_VALUE).
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null for an unknown or closed handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes the handle; the object goes when its last user lets go. FALSE with
// ERROR_INVALID_HANDLE for an unknown handle.
BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

}  // namespace Kavrel::Platform
