// Starting the program with the user's session: a value in the current user's Run key
// and, on Vista and later, a logon task of the Task Scheduler registered for the
// Administrators group at the highest run level. On a Linux desktop session the Run
// value also comes with an autostart entry of the session (platform/shell/SessionAutostart.h).
// Failures are results (and log lines); nothing here is shown to the user.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// The Run value's key below HKEY_CURRENT_USER.
inline constexpr Platform::WCHAR kRunKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The logon task's author.
inline constexpr Platform::WCHAR kLogonTaskAuthor[] = u"Kavrel";

// The name of the Run value and the task: the program's file name without folder and
// without everything from its first dot ("C:\A\Tarnvik.new.exe" gives "Tarnvik").
Platform::WString StartEntryName(Platform::WStringView programPath);

// Writes (enable) or removes the task, when useScheduler is set and the system is
// Vista or later, else the Run value (and the session's autostart entry). arguments may
// be null. False for a null or empty path, or when the change was not made.
bool SetStartWithBoot(const Platform::WCHAR* programPath, const Platform::WCHAR* arguments, bool useScheduler,
                      bool enable);

// The logon task "\<name>" starting the program (arguments may be null); a task of that
// name is deleted first. True when it was registered.
bool CreateLogonTask(Platform::WStringView name, Platform::WStringView programPath,
                     const Platform::WCHAR* arguments);
// Deletes the task "\<name>"; true when the root folder was reached, whether or not
// there was a task.
bool DeleteLogonTask(Platform::WStringView name);

}  // namespace Kavrel
