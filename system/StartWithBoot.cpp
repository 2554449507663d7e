/*
 * Turns starting the program at logon on or off. SetStartWithBoot takes the entry name from the
 * program path through StartEntryName. It then either registers or deletes a Task Scheduler logon
 * task in the root folder, or writes or removes the HKCU Run value along with the session's
 * autostart entry. Only the Run value's result decides the outcome of the second route, since the
 * session entry just logs. Task work goes through RootTaskFolder, which creates, connects and
 * opens a new service on every call, and failures reach the log through LogFailure.
 */
#include "system/StartWithBoot.h"

#include <cstdio>
#include <memory>

#include "common/Language.h"
#include "common/LogFile.h"
#include "common/MessageBox.h"
#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/shell/SessionAutostart.h"
#include "platform/shell/ShellRegistry.h"
#include "platform/taskschd/TaskScheduler.h"
#include "system/SystemFunctions.h"

namespace Kavrel {

using namespace Platform;

namespace {

// Builds one log line from the step, the entry name in UTF-8 and the code as eight hex digits. The
// mask keeps only the low 32 bits, so -1 prints as 0xffffffff even where unsigned long is wider.
// The text is converted from UTF-8 to code page 936 before WriteLog, and snprintf truncates
// anything beyond 512 bytes.
void LogFailure(const char* what, WStringView name, long code) {
  char line[512];
  std::snprintf(line, sizeof line, "开机启动：%s %s 失败,Error:0x%08lx", what, Utf16ToUtf8(name).c_str(),
                static_cast<unsigned long>(code) & 0xFFFFFFFFul);
  WriteLog(Utf8ToCp936(line).c_str());
}

// The session's own autostart entry beside the Run value; its outcome only goes to the
// log, the Run value's result stands.
void SetSessionEntry(WStringView name, WStringView programPath, const WCHAR* arguments, bool enable) {
  // A placeholder word "x" is put in front of the arguments and its piece is erased below, so the
  // real arguments are split as the tail of a command line. Null arguments leave the list empty.
  std::vector<std::string> hostArguments;
  if (arguments)
    for (const WString& argument : SplitCommandLine(WString(u"x ") + arguments))
      hostArguments.push_back(Utf16ToUtf8(argument));
  if (!hostArguments.empty()) hostArguments.erase(hostArguments.begin());
  // An empty host path counts as failure without calling SetSessionAutostart.
  const std::filesystem::path program = ToHostPath(programPath);
  // The product's name as the session lists it; the entry's own name without one.
  WString displayName = LoadLocalizedString(kProductNameStringId);
  if (displayName.empty()) displayName = WString(name);
  const AutostartResult result =
      program.empty()
          ? AutostartResult::kFailed
          : SetSessionAutostart(Utf16ToUtf8(name), Utf16ToUtf8(displayName), program, hostArguments, enable);
  // Only a kFailed result is logged, with the code -1, because there is no system error to report.
  if (result == AutostartResult::kFailed)
    LogFailure(enable ? "写入会话自启动项" : "删除会话自启动项", name, -1);
}

// Removing reports success only for ERROR_SUCCESS, so a value that was never there gives false; a
// removal failure is traced but not logged. Writing stores the quoted path, then a space and the
// arguments when they are non-empty: path C:\A\T.exe with "-s" gives "C:\A\T.exe" -s including the
// quotes.
bool SetRunValue(WStringView name, WStringView programPath, const WCHAR* arguments, bool enable) {
  const WString valueName(name);
  if (!enable) {
    const LSTATUS status = SHDeleteValueW(HKEY_CURRENT_USER, kRunKey, valueName.c_str());
    KAVREL_TRACE(system, "Run value %s removed -> %d", Utf16ToUtf8(name).c_str(), static_cast<int>(status));
    return status == ERROR_SUCCESS;
  }
  // The quotes keep a path containing spaces as one word of the command.
  WString command = u"\"" + WString(programPath) + u"\"";
  if (arguments && *arguments) command += u" " + WString(arguments);
  // The size written is the text without a terminating zero.
  const LSTATUS status =
      SHRegSetUSValueW(kRunKey, valueName.c_str(), REG_SZ, command.data(),
                       static_cast<DWORD>(command.size() * sizeof(WCHAR)), SHREGSET_FORCE_HKCU);
  KAVREL_TRACE(system, "Run value %s written -> %d", Utf16ToUtf8(name).c_str(), static_cast<int>(status));
  if (status != ERROR_SUCCESS) LogFailure("写入Run值", name, static_cast<long>(status));
  return status == ERROR_SUCCESS;
}

// Creates a new Task Scheduler service on each call, connects it with empty server, user, domain
// and password, and opens the root folder "\". It returns null when any step fails. A failed
// creation is not logged, while connect and folder failures are.
std::shared_ptr<ITaskFolder> RootTaskFolder() {
  std::shared_ptr<ITaskService> service;
  if (FAILED(CreateTaskService(&service)) || !service) return nullptr;
  HRESULT hr = service->Connect(u"", u"", u"", u"");
  if (FAILED(hr)) {
    LogFailure("连接任务计划服务", u"", hr);
    return nullptr;
  }
  std::shared_ptr<ITaskFolder> folder;
  hr = service->GetFolder(u"\\", &folder);
  if (FAILED(hr)) LogFailure("打开任务计划根文件夹", u"", hr);
  return SUCCEEDED(hr) ? folder : nullptr;
}

}  // namespace

// Cuts after the last backslash, then after the last forward slash in what is left, then at the
// first dot. For example, "C:/A\B/x.y.exe" becomes "B/x.y.exe", then "x.y.exe", then "x". A file
// name that starts with a dot gives an empty name.
WString StartEntryName(WStringView programPath) {
  WStringView name = programPath;
  if (const size_t slash = name.rfind(u'\\'); slash != WStringView::npos) name.remove_prefix(slash + 1);
  if (const size_t slash = name.rfind(u'/'); slash != WStringView::npos) name.remove_prefix(slash + 1);
  if (const size_t dot = name.find(u'.'); dot != WStringView::npos) name = name.substr(0, dot);
  return WString(name);
}

bool SetStartWithBoot(const WCHAR* programPath, const WCHAR* arguments, bool useScheduler, bool enable) {
  if (!programPath || !*programPath) return false;
  const WString name = StartEntryName(programPath);
  // The scheduler route runs only when it is requested and the major version is above 5; otherwise
  // the Run value route runs. Neither route touches the other route's entry, so switching routes
  // leaves the old entry in place.
  if (useScheduler && IsVistaOrLater())
    return enable ? CreateLogonTask(name, programPath, arguments) : DeleteLogonTask(name);
  // The session entry goes first and its result is ignored, so the return value is the Run value's
  // alone.
  SetSessionEntry(name, programPath, arguments, enable);
  return SetRunValue(name, programPath, arguments, enable);
}

// The task starts at logon, starts as soon as it can after a missed start, runs at the highest
// level and is registered for the Builtin\Administrators group without a password.
bool CreateLogonTask(WStringView name, WStringView programPath, const WCHAR* arguments) {
  const std::shared_ptr<ITaskFolder> folder = RootTaskFolder();
  if (!folder) return false;
  folder->DeleteTask(name);  // enabling twice leaves one task

  TaskDefinition definition;
  definition.author = kLogonTaskAuthor;
  definition.startWhenAvailable = true;
  TaskTrigger trigger;
  trigger.type = TASK_TRIGGER_LOGON;
  trigger.id = u"Trigger1";
  definition.triggers.push_back(trigger);
  definition.runLevel = TASK_RUNLEVEL_HIGHEST;
  TaskAction action;
  action.type = TASK_ACTION_EXEC;
  action.path = WString(programPath);
  if (arguments) action.arguments = arguments;
  definition.actions.push_back(action);

  const HRESULT hr = folder->RegisterTaskDefinition(name, definition, TASK_CREATE_OR_UPDATE,
                                                    u"Builtin\\Administrators", u"", TASK_LOGON_GROUP, u"");
  KAVREL_TRACE(system, "logon task %s registered -> 0x%08x", Utf16ToUtf8(name).c_str(),
               static_cast<unsigned>(hr));
  if (FAILED(hr)) LogFailure("注册登录任务", name, hr);
  return SUCCEEDED(hr);
}

bool DeleteLogonTask(WStringView name) {
  const std::shared_ptr<ITaskFolder> folder = RootTaskFolder();
  if (!folder) return false;
  // This HRESULT is only traced, never logged or returned.
  const HRESULT hr = folder->DeleteTask(name);
  KAVREL_TRACE(system, "logon task %s deleted -> 0x%08x", Utf16ToUtf8(name).c_str(),
               static_cast<unsigned>(hr));
  return true;
}

}  // namespace Kavrel
