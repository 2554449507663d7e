/*
 * Removes an item's software by running its uninstaller. UninstallCommand turns an entry into a
 * command line, either by expanding environment variables in its text or by reading the program's
 * UninstallString from the registry. FixEntry runs that line silently and waits for it, holding
 * the entry's WOW64 view throughout.
 */
#include "engine/ItemUninstall.h"

#include <vector>

#include "engine/FileVerify.h"
#include "engine/RegistryKey.h"
#include "engine/Wow64Scope.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/user/Window.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

// Expanded commands fit MAX_PATH units with their terminator; registered ones 512
// units without it.
constexpr DWORD kLongestRegisteredCommand = 512;

WString ExpandedCommand(const ConfigEntry& entry) {
  const WString source = Utf8ToUtf16(entry.text);
  std::vector<WCHAR> buffer(MAX_PATH, u'\0');
  // The return counts units including the terminator, and is 0 on failure; a count above MAX_PATH
  // means the buffer was too small, so the text is dropped. For example, an expansion of 300 units
  // needs 301.
  const DWORD needed = ExpandEnvironmentStringsW(source.c_str(), buffer.data(), MAX_PATH);
  if (needed == 0 || needed > static_cast<DWORD>(MAX_PATH)) return {};
  return WString(buffer.data());
}

WString RegisteredCommand(const ConfigEntry& entry) {
  const WString path = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + Utf8ToUtf16(entry.text);
  // Both roots are opened with the same access and view flag, so HKEY_CURRENT_USER is read in the
  // same view when the HKEY_LOCAL_MACHINE key is absent.
  const REGSAM access = KEY_READ | Wow64RegistryView(entry);
  ScopedRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key.Receive()) != ERROR_SUCCESS &&
      RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, key.Receive()) != ERROR_SUCCESS)
    return {};
  WString command;
  if (ReadRegistryString(key.Get(), u"UninstallString", kLongestRegisteredCommand + 1, &command) != ERROR_SUCCESS)
    return {};
  return command;
}

}  // namespace

WString UninstallCommand(const ConfigEntry& entry) {
  const std::string& type = entry.GetAttribute("type");
  if (type == "cmd") return ExpandedCommand(entry);
  if (type == "regid") return RegisteredCommand(entry);
  return {};
}

CheckResult ItemUninstall::CheckEntry(const ConfigEntry&) { return kCheckInOrder; }

CheckResult ItemUninstall::FixEntry(const ConfigEntry& entry) {
  // For the whole removal: the command names files in the entry's view.
  const Wow64Scope view(entry);
  const WString command = UninstallCommand(entry);
  if (command.empty()) {
    WriteCheckLog("卸载项：找不到卸载命令:%s", entry.text.c_str());
    return kCheckFailed;
  }
  const WString line = command + u" /S";
  // CreateProcessW may write into its command line, so it gets a writable, terminated copy.
  std::vector<WCHAR> buffer(line.begin(), line.end());
  buffer.push_back(u'\0');
  STARTUPINFOW startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info;
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE_, 0, nullptr, nullptr, &startup, &info)) {
    WriteCheckLog("卸载项：无法启动卸载程序%s,Error:%lu", Utf16ToUtf8(line).c_str(),
                  static_cast<unsigned long>(GetLastError()));
    return kCheckFailed;
  }
  // Only the process handle is needed, for the wait and the exit code.
  CloseHandle(info.hThread);
  // Without a time limit, as installers: an uninstaller may ask the user.
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  KAVREL_TRACE(engine, "uninstaller %s ended with %lu", Utf16ToUtf8(line).c_str(), static_cast<unsigned long>(code));
  // A non-zero exit code is logged but still counts as a repair that ran; if the code cannot be
  // read it stays 0 and nothing is logged.
  if (code != 0)
    WriteCheckLog("卸载项：卸载程序%s退出码:%lu", Utf16ToUtf8(line).c_str(), static_cast<unsigned long>(code));
  return kCheckInOrder;
}

}  // namespace Kavrel::Assistant
