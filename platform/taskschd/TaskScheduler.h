// Task Scheduler 2.0 of the emulated computer: the task service, its folders and task
// definitions, with the names, flags and results of taskschd.h. A task lives where
// Windows keeps it: its XML (UTF-16LE with a byte-order mark) in
// C:\Windows\System32\Tasks\<folder>\<name> (never WOW64-redirected: the scheduler
// service writes it), and its cache entry in the 64-bit registry view under
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Schedule\TaskCache (Tree\<name> with
// its Id, Tasks\{Id} with Path, URI and Author, and Logon\{Id} for a logon trigger).
//
// Only what the program uses is emulated: logon triggers, program actions, the run
// level, "start when available", the author, and principals given as a group or user
// name. Registering and deleting change the machine, so both need elevation
// (E_ACCESSDENIED without it, as for a group task of the highest run level on Windows).
// Tasks never run here: nothing emulates a logon.
#pragma once

#include <memory>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// TASK_CREATION
constexpr LONG TASK_VALIDATE_ONLY = 0x1;
constexpr LONG TASK_CREATE = 0x2;
constexpr LONG TASK_UPDATE = 0x4;
constexpr LONG TASK_CREATE_OR_UPDATE = 0x6;
// TASK_LOGON_TYPE
constexpr int TASK_LOGON_NONE = 0;
constexpr int TASK_LOGON_PASSWORD = 1;
constexpr int TASK_LOGON_S4U = 2;
constexpr int TASK_LOGON_INTERACTIVE_TOKEN = 3;
constexpr int TASK_LOGON_GROUP = 4;
// TASK_RUNLEVEL_TYPE
constexpr int TASK_RUNLEVEL_LUA = 0;
constexpr int TASK_RUNLEVEL_HIGHEST = 1;
// TASK_TRIGGER_TYPE2 and TASK_ACTION_TYPE, as far as emulated.
constexpr int TASK_TRIGGER_LOGON = 9;
constexpr int TASK_ACTION_EXEC = 0;

// A task definition without a program action's path. A kind of trigger or action that
// is not emulated fails with HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED).
constexpr HRESULT SCHED_E_MISSINGNODE = static_cast<HRESULT>(0x80041319u);
// A user or group name that names no account.
constexpr DWORD ERROR_NONE_MAPPED = 1332;
// A call on the service before Connect.
constexpr DWORD ERROR_ONLY_IF_CONNECTED = 1251;

struct TaskTrigger {
  int type = TASK_TRIGGER_LOGON;
  WString id;      // optional
  WString userId;  // empty: any user
};

struct TaskAction {
  int type = TASK_ACTION_EXEC;
  WString path;       // required
  WString arguments;  // optional
};

// ITaskDefinition, as far as emulated; everything else keeps the scheduler's defaults.
struct TaskDefinition {
  WString author;
  bool startWhenAvailable = false;
  int runLevel = TASK_RUNLEVEL_LUA;
  std::vector<TaskTrigger> triggers;
  std::vector<TaskAction> actions;
};

// ITaskFolder.
class ITaskFolder {
 public:
  virtual ~ITaskFolder() = default;
  // The folder's path ("\" for the root).
  virtual WString Path() const = 0;
  // S_OK, or HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is no such task.
  virtual HRESULT DeleteTask(WStringView name) = 0;
  // flags: TASK_CREATE (an existing task: HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)),
  // TASK_UPDATE (a missing one: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), both, and
  // TASK_VALIDATE_ONLY. userId names the principal: a group with TASK_LOGON_GROUP
  // ("Builtin\Administrators", stored as its SID), else a user; empty: the caller.
  // password and sddl are accepted and not kept. E_INVALIDARG for a bad name or flags.
  virtual HRESULT RegisterTaskDefinition(WStringView name, const TaskDefinition& definition, LONG flags,
                                         WStringView userId, WStringView password, int logonType,
                                         WStringView sddl) = 0;
  // The stored XML of a task, decoded (ITaskFolder::GetTask then get_Xml); an error as
  // DeleteTask's.
  virtual HRESULT GetTaskXml(WStringView name, WString* xml) = 0;
};

// ITaskService.
class ITaskService {
 public:
  virtual ~ITaskService() = default;
  // Empty server, user, domain and password: the local computer as the caller. A
  // remote server is not emulated (HRESULT_FROM_WIN32(ERROR_BAD_NETPATH)).
  virtual HRESULT Connect(WStringView server, WStringView user, WStringView domain, WStringView password) = 0;
  // "\" or "\Sub\Folder". HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED) before Connect;
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a folder that does not exist.
  virtual HRESULT GetFolder(WStringView path, std::shared_ptr<ITaskFolder>* folder) = 0;
};

// CoCreateInstance(CLSID_TaskScheduler): a new, unconnected service on the process's
// machine root. S_OK, or an error with *service empty.
HRESULT CreateTaskService(std::shared_ptr<ITaskService>* service);

// The XML that Windows stores for a definition registered at `uri` ("\Name") with the
// given principal (already resolved: a SID for a group). Exposed for tests.
WString TaskXml(const TaskDefinition& definition, WStringView uri, WStringView principalGroupSid,
                WStringView principalUserId, int logonType);

}  // namespace Kavrel::Platform
