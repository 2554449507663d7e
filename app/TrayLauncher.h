// The exit step that leaves the tray program running in place of the main program.
#pragma once

#include "platform/user/Messages.h"

namespace Kavrel {

// The tray program's file, beside the main program.
inline constexpr Platform::WCHAR kTrayProgramFile[] = u"Ostrel.exe";
// The resources of the main program the tray program shows: its tooltip string, its
// title string and its icon.
constexpr Platform::UINT kTrayTooltipStringId = 103;
constexpr Platform::UINT kIconId = 199;

// The tray program's command line for the main program at `programPath`:
//   "<folder>\Ostrel.exe" <program file> <tooltip id> <title id> 199 <language index>
// with the string ids localized by the language index (103 102 199 0 in this build).
Platform::WString TrayCommandLine(Platform::WStringView programPath, int languageIndex);

// Starts the tray program for the running program (not hidden, not waited for). The
// result of StartProcess; a failure is the caller's to ignore.
int StartTrayProgram();

}  // namespace Kavrel
