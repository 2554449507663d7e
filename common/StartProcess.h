// The process starter shared by the application (the tray program at exit), installers
// and the browser start of the system information; it sits below all of them so that
// each reaches the same one.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// The command line must fit the starter's buffer of 520 characters with its terminator.
constexpr int kStartProcessBuffer = 520;

// Starts `commandLine` (program found as CreateProcessW finds it; no inherited handles,
// no creation flags); with `hidden` its window starts hidden (SW_HIDE). With `wait` it
// waits without limit for the process to end. -1 when nothing was started: creation
// failed, the command line does not fit the buffer, or `notOnVistaAndLater` is set and
// the system's major version is 6 or later. Otherwise the process's exit code, 0 while
// it still runs.
int StartProcess(Platform::WStringView commandLine, bool hidden, bool wait, bool notOnVistaAndLater);

// The major version of the running Windows (5 for XP, 6 for Vista to 8.1, 10).
Platform::DWORD WindowsMajorVersion();

}  // namespace Kavrel
