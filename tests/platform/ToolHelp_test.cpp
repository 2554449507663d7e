// Process snapshots and opening processes by id, on real host processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/kernel/Handles.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/ToolHelp.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

// Collects every process from one snapshot, keyed by id. The walk ends when Process32NextW returns
// false, and the last error must then be ERROR_NO_MORE_FILES rather than a real failure.
std::map<DWORD, PROCESSENTRY32W> Snapshot() {
  std::map<DWORD, PROCESSENTRY32W> all;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    all[entry.th32ProcessID] = entry;
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  CloseHandle(snapshot);
  return all;
}

TEST(ToolHelp, NamesProgramsAndScriptsAfterTheirFilesAndEndsThem) {
  Kavrel::Test::TempMachine machine;
  // A script with a long name: the kernel's own name for it is cut to 15 bytes.
  const std::filesystem::path script = machine.Root() / "Long program name.exe";
  // A shell script despite the .exe name; its endless loop keeps the child alive until it is
  // terminated.
  std::ofstream(script) << "#!/bin/sh\nwhile :; do sleep 1; done\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const pid_t child = fork();
  if (child == 0) {
    // argv[0] is "x", so the name checked below must come from the script file, not from the
    // arguments.
    execl(script.c_str(), "x", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips atexit handlers and stdio flushing inherited from
    // the test process.
    _exit(127);
  }
  // Gives the child 200 ms to exec before the snapshot is taken.
  usleep(200 * 1000);

  auto all = Snapshot();
  ASSERT_TRUE(all.count(GetCurrentProcessId()));
  // The current process is listed under its executable's file name.
  EXPECT_EQ(Utf16ToUtf8(all[GetCurrentProcessId()].szExeFile), "platform_ToolHelp_test");
  EXPECT_EQ(all[GetCurrentProcessId()].th32ParentProcessID, static_cast<DWORD>(getppid()));
  ASSERT_TRUE(all.count(child));
  EXPECT_EQ(Utf16ToUtf8(all[child].szExeFile), "Long program na");
  EXPECT_EQ(all[child].th32ParentProcessID, GetCurrentProcessId());

  const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE_, child);
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(TerminateProcess(process, 0));
  // The wait returns WAIT_OBJECT_0 once the process has ended, within 5 seconds.
  EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
  CloseHandle(process);
  int status = 0;
  // The child is still reaped with waitpid, and it must have died from a signal, which is how
  // TerminateProcess ended it here.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(ToolHelp, RefusesWhatItCannotDo) {
  EXPECT_EQ(CreateToolhelp32Snapshot(0x8, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry;
  entry.dwSize = 12;
  EXPECT_FALSE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  CloseHandle(snapshot);
  EXPECT_FALSE(Process32FirstW(nullptr, &entry));
  // Process id 0 cannot be opened.
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE_, 0), nullptr);
  // The process with id 1 is not ours to end.
  if (getuid() != 0) {
    // Skipped when running as root, where opening id 1 could succeed.
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE_, 1), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
}

}  // namespace
}  // namespace Kavrel::Platform
