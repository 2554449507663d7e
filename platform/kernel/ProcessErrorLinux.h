// The Win32 error for an errno left by starting or signalling a process; shared by the
// process and service process implementations so both report a failure alike.
#pragma once

#include <cerrno>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

inline DWORD Win32FromProcessErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD:
      return ERROR_BAD_EXE_FORMAT;
    case E2BIG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace Kavrel::Platform
