// The command line that runs an installer package when its check-list entry gives a
// "command": "%1" in it stands for the package.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

// `command` with one "%1" replaced by quotedPackage (the package path in double
// quotes): the first "%1" written in double quotes ("\"%1\"", four units) when the
// command holds one, so the quotes are not doubled; else the first bare "%1". A
// command without "%1" is returned unchanged.
Platform::WString InstallerCommandLine(Platform::WStringView command, Platform::WStringView quotedPackage);

}  // namespace Kavrel::Assistant
