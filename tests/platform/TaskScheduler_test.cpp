/*
 * Checks the task scheduler layer on a temporary machine. Each test forces elevation on, creates
 * and connects a task service, and opens the root folder. It then registers logon tasks through
 * that folder and inspects what reaches disk and the registry cache. The fixture helpers build a
 * minimal logon definition, register it under a group principal, and map a task name to its host
 * file under System32\Tasks. The tests cover the stored XML, the cache keys, deletion, the HRESULT
 * each bad registration returns, and failures of the service and folder calls themselves.
 */
#include "platform/taskschd/TaskScheduler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

// Prefix of the cache key that maps a task name to its id. The test appends the name directly, so
// the trailing backslash is required.
constexpr WStringView kTreeKey =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tree\\";
// Prefix of the cache key holding each task's record, keyed by the id read from the tree entry.
constexpr WStringView kTasksKey =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tasks\\";

class TaskScheduler : public testing::Test {
 protected:
  // Elevation is forced before connecting because registering and deleting are refused with
  // E_ACCESSDENIED without it. Any failing step aborts the test before root_ is used.
  void SetUp() override {
    SetElevatedForTesting(true);
    ASSERT_EQ(CreateTaskService(&service_), S_OK);
    ASSERT_EQ(service_->Connect(u"", u"", u"", u""), S_OK);
    ASSERT_EQ(service_->GetFolder(u"\\", &root_), S_OK);
  }
  // std::nullopt drops the forced value, so a test that set elevation to false does not pass that
  // state on to the next test.
  void TearDown() override { SetElevatedForTesting(std::nullopt); }

  // Smallest definition these tests register: one logon trigger with id Trigger1 and one exec
  // action. The highest run level comes back as HighestAvailable in the XML, and
  // startWhenAvailable as StartWhenAvailable true.
  static TaskDefinition LogonDefinition(WString path, WString arguments = {}) {
    TaskDefinition definition;
    definition.author = u"Kavrel";
    definition.startWhenAvailable = true;
    definition.runLevel = TASK_RUNLEVEL_HIGHEST;
    definition.triggers.push_back({TASK_TRIGGER_LOGON, u"Trigger1", u""});
    definition.actions.push_back({TASK_ACTION_EXEC, std::move(path), std::move(arguments)});
    return definition;
  }

  // Registers with TASK_LOGON_GROUP, empty user and password strings, and create-or-update by
  // default. The group name Builtin\Administrators is stored as its SID S-1-5-32-544.
  HRESULT Register(WStringView name, const TaskDefinition& definition, LONG flags = TASK_CREATE_OR_UPDATE,
                   WStringView group = u"Builtin\\Administrators") {
    return root_->RegisterTaskDefinition(name, definition, flags, group, u"", TASK_LOGON_GROUP, u"");
  }

  // Host path of the file that stores a root-folder task. Tests use it to check whether that file
  // exists, and its parent is the whole Tasks folder.
  static std::filesystem::path TaskFile(WStringView name) {
    return ToHostPath(WString(u"C:\\Windows\\System32\\Tasks\\") + WString(name), false);
  }

  // Members are destroyed in reverse order, so root_ and service_ are released before the
  // temporary machine goes away.
  Kavrel::Test::TempMachine machine_;
  std::shared_ptr<ITaskService> service_;
  std::shared_ptr<ITaskFolder> root_;
};

TEST_F(TaskScheduler, LogonTaskIsStoredAsWindowsStoresIt) {
  // The path contains spaces and an ampersand, so the XML check below proves that the ampersand is
  // escaped as &amp;.
  ASSERT_EQ(Register(u"Tarnvik", LogonDefinition(u"C:\\Program Files\\Kavrel & Co\\Tarnvik.exe", u"scan")),
            S_OK);

  // UTF-16LE with a byte-order mark, in the real System32 (no WOW64 redirection).
  std::ifstream in(TaskFile(u"Tarnvik"), std::ios::binary);
  ASSERT_TRUE(in);
  char bom[2] = {};
  in.read(bom, 2);
  EXPECT_EQ(std::string(bom, 2), "\xFF\xFE");
  // Two levels up from the task file must be System32, which shows the path was not rewritten to
  // another system folder.
  EXPECT_EQ(TaskFile(u"Tarnvik").parent_path().parent_path().filename(), "System32");

  WString xml;
  ASSERT_EQ(root_->GetTaskXml(u"TARNVIK", &xml), S_OK);  // names are case-insensitive
  // The exact text expected back uses CRLF line endings and two-space indentation, with no newline
  // after </Task>. The URI is the name as registered, not as queried. Every setting absent from
  // the definition is written with its default value.
  const WString expected =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
      u"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
      u"  <RegistrationInfo>\r\n    <Author>Kavrel</Author>\r\n    <URI>\\Tarnvik</URI>\r\n  "
      u"</RegistrationInfo>\r\n"
      u"  <Triggers>\r\n    <LogonTrigger id=\"Trigger1\">\r\n      <Enabled>true</Enabled>\r\n"
      u"    </LogonTrigger>\r\n  </Triggers>\r\n"
      u"  <Principals>\r\n    <Principal id=\"Author\">\r\n      <GroupId>S-1-5-32-544</GroupId>\r\n"
      u"      <RunLevel>HighestAvailable</RunLevel>\r\n    </Principal>\r\n  </Principals>\r\n"
      u"  <Settings>\r\n    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
      u"    <DisallowStartIfOnBatteries>true</DisallowStartIfOnBatteries>\r\n"
      u"    <StopIfGoingOnBatteries>true</StopIfGoingOnBatteries>\r\n"
      u"    <AllowHardTerminate>true</AllowHardTerminate>\r\n"
      u"    <StartWhenAvailable>true</StartWhenAvailable>\r\n"
      u"    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\r\n"
      u"    <IdleSettings>\r\n      <StopOnIdleEnd>true</StopOnIdleEnd>\r\n"
      u"      <RestartOnIdle>false</RestartOnIdle>\r\n    </IdleSettings>\r\n"
      u"    <AllowStartOnDemand>true</AllowStartOnDemand>\r\n    <Enabled>true</Enabled>\r\n"
      u"    <Hidden>false</Hidden>\r\n    <RunOnlyIfIdle>false</RunOnlyIfIdle>\r\n"
      u"    <WakeToRun>false</WakeToRun>\r\n    <ExecutionTimeLimit>PT72H</ExecutionTimeLimit>\r\n"
      u"    <Priority>7</Priority>\r\n  </Settings>\r\n"
      u"  <Actions Context=\"Author\">\r\n    <Exec>\r\n"
      u"      <Command>C:\\Program Files\\Kavrel &amp; Co\\Tarnvik.exe</Command>\r\n"
      u"      <Arguments>scan</Arguments>\r\n    </Exec>\r\n  </Actions>\r\n"
      u"</Task>";
  EXPECT_EQ(xml, expected);

  // The scheduler's cache: the tree entry's id names the task record.
  const WString id =
      RegReadString(HKEY_LOCAL_MACHINE, WString(kTreeKey) + u"Tarnvik", u"Id", u"", KEY_WOW64_64KEY);
  // 38 is the length of a braced GUID string: 32 hex digits, 4 dashes and 2 braces.
  ASSERT_EQ(id.size(), 38u);
  // The record's Path is the task's full scheduler path, the same as the URI in the XML.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, WString(kTasksKey) + id, u"Path", u"", KEY_WOW64_64KEY),
            u"\\Tarnvik");

  // Deleting takes the file and the cache away.
  EXPECT_EQ(root_->DeleteTask(u"tarnvik"), S_OK);
  // A lower-case name still deletes the task, and its file goes with it.
  EXPECT_FALSE(std::filesystem::exists(TaskFile(u"Tarnvik")));
  // With the record gone, RegReadString returns its default argument, so "none" proves the Path
  // value is absent.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, WString(kTasksKey) + id, u"Path", u"none", KEY_WOW64_64KEY),
            u"none");
  // A second delete reports the task as missing instead of succeeding silently.
  EXPECT_EQ(root_->DeleteTask(u"Tarnvik"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(TaskScheduler, RegistrationFailuresAreWindowsResults) {
  const TaskDefinition good = LogonDefinition(u"C:\\Tarnvik.exe");
  TaskDefinition noPath = good;
  noPath.actions[0].path.clear();
  TaskDefinition noAction = good;
  noAction.actions.clear();
  TaskDefinition otherTrigger = good;
  otherTrigger.triggers[0].type = 1;  // a time trigger: not emulated

  // Each case holds a reference to one of the definitions above, which outlive the loop.
  struct Case {
    const char* what;
    WStringView name;
    const TaskDefinition& definition;
    LONG flags;
    WStringView group;
    HRESULT expected;
  } cases[] = {
      {"empty name", u"", good, TASK_CREATE_OR_UPDATE, u"Builtin\\Administrators", E_INVALIDARG},
      {"name with a path", u"a\\b", good, TASK_CREATE_OR_UPDATE, u"Builtin\\Administrators", E_INVALIDARG},
      {"no creation flag", u"T", good, 0, u"Builtin\\Administrators", E_INVALIDARG},
      {"unknown flag", u"T", good, 0x100 | TASK_CREATE, u"Builtin\\Administrators", E_INVALIDARG},
      {"no program", u"T", noPath, TASK_CREATE_OR_UPDATE, u"Builtin\\Administrators", SCHED_E_MISSINGNODE},
      {"no action", u"T", noAction, TASK_CREATE_OR_UPDATE, u"Builtin\\Administrators", SCHED_E_MISSINGNODE},
      {"other trigger", u"T", otherTrigger, TASK_CREATE_OR_UPDATE, u"Builtin\\Administrators",
       HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)},
      {"unknown group", u"T", good, TASK_CREATE_OR_UPDATE, u"Builtin\\Nobody",
       HRESULT_FROM_WIN32(ERROR_NONE_MAPPED)},
      {"update of a missing task", u"T", good, TASK_UPDATE, u"Builtin\\Administrators",
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"validate only", u"T", good, TASK_VALIDATE_ONLY | TASK_CREATE, u"Builtin\\Administrators", S_OK},
  };
  // Every case, including validate-only, must leave no task file behind. Failed calls write
  // nothing, and TASK_VALIDATE_ONLY returns S_OK without storing the task.
  for (const Case& c : cases) {
    EXPECT_EQ(Register(c.name, c.definition, c.flags, c.group), c.expected) << c.what;
    EXPECT_FALSE(std::filesystem::exists(TaskFile(u"T"))) << c.what;
  }

  // Names are case-insensitive: once T exists, creating t collides, while updating t succeeds on
  // the same task.
  ASSERT_EQ(Register(u"T", good, TASK_CREATE), S_OK);
  EXPECT_EQ(Register(u"t", good, TASK_CREATE), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Register(u"t", good, TASK_UPDATE), S_OK);

  // Changing tasks needs elevation.
  SetElevatedForTesting(false);
  // Without elevation both register and delete are refused, and the file from the earlier create
  // stays on disk.
  EXPECT_EQ(Register(u"U", good), E_ACCESSDENIED);
  EXPECT_EQ(root_->DeleteTask(u"T"), E_ACCESSDENIED);
  EXPECT_TRUE(std::filesystem::exists(TaskFile(u"T")));
}

TEST_F(TaskScheduler, ServiceAndFolderFailures) {
  std::shared_ptr<ITaskService> fresh;
  ASSERT_EQ(CreateTaskService(&fresh), S_OK);
  std::shared_ptr<ITaskFolder> folder;
  // Before Connect, GetFolder fails with ERROR_ONLY_IF_CONNECTED.
  EXPECT_EQ(fresh->GetFolder(u"\\", &folder), HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED));
  // Only the local computer is served. A server name fails and leaves the service unconnected, so
  // the next local Connect still succeeds.
  EXPECT_EQ(fresh->Connect(u"\\\\server", u"", u"", u""), HRESULT_FROM_WIN32(ERROR_BAD_NETPATH));
  ASSERT_EQ(fresh->Connect(u"", u"", u"", u""), S_OK);
  EXPECT_EQ(fresh->GetFolder(u"\\Missing", &folder), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A failed GetFolder sets the out pointer to null.
  EXPECT_EQ(folder, nullptr);

  // A file where the tasks folder should be: registering fails, nothing crashes.
  const std::filesystem::path tasks = TaskFile(u"x").parent_path();
  // The Tasks directory is replaced with a plain file, so nothing can be created inside it.
  std::filesystem::remove_all(tasks);
  std::ofstream(tasks) << "not a folder";
  EXPECT_EQ(Register(u"Tarnvik", LogonDefinition(u"C:\\Tarnvik.exe")),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  // Delete finds no task, since the failed registration stored nothing.
  EXPECT_EQ(root_->DeleteTask(u"Tarnvik"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace Kavrel::Platform
