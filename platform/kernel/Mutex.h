// Named mutexes of the emulated logon session. A name lives in the session folder of
// the machine root (Machine()->SessionObjects()), so programs on different machine roots
// never see each other's objects. The object exists while some process holds a handle
// to it, and the system releases what a process holds when it dies (open-file-
// description locks on files in that folder), so a crash never blocks the next start;
// a mutex whose owner died is acquired with WAIT_ABANDONED, as on Windows.
// Handles go through platform/kernel/Handles.h (CloseHandle, WaitForSingleObject).
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

// A null name gives an unnamed mutex of this process. A name may start with "Local\"
// (the session, as without prefix) or "Global\" (the machine root's global namespace);
// names are case-sensitive. When the named object already existed the handle refers to
// it, initialOwner is ignored and GetLastError() is ERROR_ALREADY_EXISTS; otherwise the
// last error is 0. Null on failure: ERROR_PATH_NOT_FOUND (a backslash in the name
// beyond the prefix), ERROR_FILENAME_EXCED_RANGE (longer than MAX_PATH), or the error
// of the session folder.
HANDLE CreateMutexW(const void* securityAttributes, BOOL initialOwner, const WCHAR* name);
// An existing named mutex, or null with ERROR_FILE_NOT_FOUND.
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, const WCHAR* name);
// FALSE with ERROR_NOT_OWNER unless the calling thread owns it (recursively counted).
BOOL ReleaseMutex(HANDLE mutex);

}  // namespace Kavrel::Platform
