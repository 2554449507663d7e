/*
 * Recognises device-namespace paths and dispatches DeviceIoControl to the DeviceObject behind a
 * handle.
 */
#include "platform/kernel/DeviceIoControl.h"

namespace Kavrel::Platform {

bool IsDeviceNamespacePath(WStringView path) {
  // Accepts forward slashes as well as backslashes and needs at least one character after the
  // prefix: //./x matches, but the four-character prefix alone does not.
  return path.size() > 4 && (path[0] == u'\\' || path[0] == u'/') && (path[1] == u'\\' || path[1] == u'/') &&
         path[2] == u'.' && (path[3] == u'\\' || path[3] == u'/');
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, const void* inBuffer, DWORD inBufferSize,
                     void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned, void* overlapped) {
  if (overlapped != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE_;
  }
  // Handles whose object is not a DeviceObject fail the lookup and count as invalid.
  const auto object = LookupHandleAs<DeviceObject>(device);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  DWORD returned = 0;
  const BOOL ok = object->IoControl(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, &returned);
  // The byte count is reported even when the request fails.
  if (bytesReturned != nullptr) *bytesReturned = returned;
  return ok;
}

}  // namespace Kavrel::Platform
