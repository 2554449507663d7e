// Small system functions the program shares: optional functions looked up at run time,
// the Vista test, WOW64 and its file-system redirection switch.
#pragma once

#include "platform/kernel/SystemInfo.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// The module's handle from GetModuleHandleW, else from LoadLibraryW; then the function's
// address, or null.
Platform::FARPROC GetProcFromModule(const Platform::WCHAR* moduleName, const char* functionName);

// The same, typed as the caller's function pointer.
template <typename Function>
Function* GetProcAs(const Platform::WCHAR* moduleName, const char* functionName) {
  return reinterpret_cast<Function*>(GetProcFromModule(moduleName, functionName));
}

// GetVersionExW succeeds and the major version is greater than 5.
bool IsVistaOrLater();

// IsWow64Process exists in kernel32 and says this process runs under WOW64.
bool IsWow64();

// Switches file-system redirection off (or back) with one value saved for the whole
// process; 0 when the process is not under WOW64 or kernel32 lacks the function, else
// the function's result. The pairs must not overlap across threads or nest.
Platform::BOOL DisableFsRedirection();
Platform::BOOL RevertFsRedirection();

}  // namespace Kavrel
