// The program behind a service's command line (its ImagePath, already expanded): found
// the way CreateProcessW finds the program of a command line given without an
// application name, from the native (64-bit) system's point of view, since the service
// control manager is no 32-bit process.
#pragma once

#include <vector>

#include "platform/kernel/Process.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// ERROR_SUCCESS with the program and the arguments after it; ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND when the program does not exist; ERROR_INVALID_PARAMETER for a
// blank command line.
DWORD ResolveServiceCommandLine(WStringView commandLine, FoundProgram* program,
                                std::vector<WString>* arguments);

}  // namespace Kavrel::Platform
