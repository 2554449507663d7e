/*
 * Starts a command line through CreateProcessW using a writable fixed-size copy, optionally waits
 * for it, and returns -1 for the version gate and for failures.
 */
#include "common/StartProcess.h"

#include <array>

#include "platform/kernel/Handles.h"
#include "platform/kernel/Process.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "platform/user/Window.h"

namespace Kavrel {

using namespace Platform;

DWORD WindowsMajorVersion() {
  // Where the system keeps its version: the number on Windows 10, else "major.minor".
  constexpr WCHAR kKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // A DWORD value that cannot be read gives 0, so the code then falls back to the "major.minor"
  // string.
  const DWORD major = RegReadDword(HKEY_LOCAL_MACHINE, kKey, u"CurrentMajorVersionNumber", 0);
  if (major != 0) return major;
  const WString text = RegReadString(HKEY_LOCAL_MACHINE, kKey, u"CurrentVersion", u"");
  DWORD value = 0;
  // Only the leading digits are read: "6.1" gives 6, and a missing or non-numeric string gives 0.
  for (WCHAR c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + static_cast<DWORD>(c - u'0');
  }
  return value;
}

int StartProcess(WStringView commandLine, bool hidden, bool wait, bool notOnVistaAndLater) {
  // Command lines of 520 characters or more are refused, so the zero-filled copy always keeps its
  // terminator.
  if (commandLine.size() >= static_cast<size_t>(kStartProcessBuffer)) return -1;
  if (notOnVistaAndLater && WindowsMajorVersion() >= 6) return -1;

  std::array<WCHAR, kStartProcessBuffer> buffer{};
  // CreateProcessW may write into its command line, so it gets this copy instead of the view.
  commandLine.copy(buffer.data(), commandLine.size());

  STARTUPINFOW startup;
  if (hidden) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION info;
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE_, 0, nullptr, nullptr, &startup, &info))
    return -1;
  if (wait) WaitForSingleObject(info.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(info.hProcess, &exitCode);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // Without a wait, a process that is still running reports STILL_ACTIVE, which is returned as 0.
  // A real exit code equal to STILL_ACTIVE is also returned as 0.
  return exitCode == STILL_ACTIVE ? 0 : static_cast<int>(exitCode);
}

}  // namespace Kavrel
