// The process set-up of start-up, shared by the main program and the tray program:
// "AppPath", the single-instance object, the OpenSSL names and COM.
#pragma once

#include "app/Mutex.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// The single-instance name of the main program.
inline constexpr Platform::WCHAR kSingleInstanceName[] = u"{FDE57A5B-CBC5-48AC-A8D5-CA2E02212E81}";

// The folder of the program's executable in Windows form (its full path with ".."
// appended and folded), without a trailing backslash.
Platform::WString ProgramFolder();

// 1. Sets the environment variable "AppPath" to ProgramFolder(), so every later
//    %AppPath% expansion and every child process sees it.
// 2. Creates `instance` as the mutex `instanceName`, initially owned; when it already
//    existed the object is cleared and the result is HRESULT_FROM_WIN32(
//    ERROR_ALREADY_EXISTS); a creation error is returned as it is.
// 3. Registers the OpenSSL names.
// 4. COM: nothing to initialise here (no COM on this platform).
// S_OK, or the failure that ends start-up.
Platform::HRESULT SetUpProcess(const Platform::WCHAR* instanceName, Mutex& instance);

// Undoes SetUpProcess: OpenSSL's names, the single-instance object, COM.
void CleanUpProcess(Mutex& instance);

}  // namespace Kavrel
