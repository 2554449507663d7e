// Device requests (DeviceIoControl) to handles of the device namespace ("\\.\..."),
// which CreateFileW opens through the device's module (platform/storage for disks and
// SCSI ports).
#pragma once

#include "platform/kernel/Handles.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// An open device behind a HANDLE.
class DeviceObject : public KernelObject {
 public:
  // Carries out one request: TRUE with the answer's length in *returned, else FALSE with
  // the last error set.
  virtual BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD* returned) = 0;
};

// Whether a Windows path names the device namespace ("\\.\PhysicalDrive0").
bool IsDeviceNamespacePath(WStringView path);

// Overlapped requests are not emulated (ERROR_NOT_SUPPORTED); a handle that is not a
// device: ERROR_INVALID_HANDLE; a request the device does not know: ERROR_INVALID_FUNCTION.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, const void* inBuffer, DWORD inBufferSize,
                     void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned, void* overlapped);

}  // namespace Kavrel::Platform
