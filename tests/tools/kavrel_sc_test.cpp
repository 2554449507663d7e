// kavrel-sc, run as a program on a temporary machine root: what it prints, its exit
// status, and what it leaves in the registry and the service state (read through the
// service functions of this process).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Elevation.h"
#include "platform/registry/Registry.h"
#include "platform/services/Services.h"
#include "support/TempMachine.h"
#include "support/ToolRun.h"

namespace {
using namespace Kavrel::Platform;
namespace fs = std::filesystem;

using Result = Kavrel::Test::ToolResult;

// Runs kavrel-sc with `args` and `env` ("NAME=value") added to the environment.
Result RunSc(const std::vector<std::string>& args,
             const std::vector<std::string>& env = {"KAVREL_ELEVATED=1"}) {
  // By default the run is marked elevated through KAVREL_ELEVATED=1. A caller's own list is used
  // in place of that default, so the unelevated test passes KAVREL_ELEVATED=0.
  return Kavrel::Test::RunTool((Kavrel::Test::BinDir() / "kavrel-sc").string(), args, "", env);
}

// The line of sc.exe's status block that starts with `field` (e.g. "STATE"), without
// its leading blanks; empty when there is none.
std::string Field(const std::string& block, const std::string& field) {
  // Status lines are indented by eight blanks, and a blank follows the field name. So "STATE"
  // matches the state line but not the flag line beneath it, which starts with 32 blanks and a
  // parenthesis.
  const std::string key = "        " + field + " ";
  const std::size_t at = block.find(key);
  if (at == std::string::npos) return {};
  const std::size_t end = block.find('\n', at);
  // Skips the eight blanks. When no newline follows, end is npos and the oversized count makes
  // substr take the rest of the block. Example: for STATE it returns "STATE              : 1
  // STOPPED".
  return block.substr(at + 8, end - at - 8);
}

// Builds sc.exe's failure text: a header with the function and the decimal error, then the message
// framed by blank lines. Example: "[SC] OpenService FAILED 5:\n\nAccess is denied.\n\n".
std::string Failure(DWORD error, const std::string& function, const std::string& text) {
  return "[SC] " + function + " FAILED " + std::to_string(error) + ":\n\n" + text + "\n\n";
}

class KavrelScTest : public ::testing::Test {
 protected:
  // A started service is stopped again, whatever the test did.
  void TearDown() override {
    // This process's service manager calls need elevation to open Sleeper for stopping. Resetting
    // to std::nullopt afterwards drops the forced value, so the next test starts from the default.
    SetElevatedForTesting(true);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, u"Sleeper", SERVICE_STOP) : nullptr;
    SERVICE_STATUS ignored{};
    // Failures are ignored here. A test that never created the service, already stopped it or
    // deleted it leaves nothing to stop.
    if (service) ControlService(service, SERVICE_CONTROL_STOP, &ignored);
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    SetElevatedForTesting(std::nullopt);
  }

  // Queries until STATE shows `state` (or 30 s have passed); the last output.
  static Result QueryUntil(const std::string& name, const std::string& state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Result r = RunSc({"query", name});
    // Polls every 50 ms. On timeout it still returns the last output rather than failing, so the
    // caller's EXPECT shows which STATE was last seen.
    while (Field(r.out, "STATE").find(state) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      r = RunSc({"query", name});
    }
    return r;
  }

  Kavrel::Test::TempMachine machine_;
};

TEST_F(KavrelScTest, ServiceLivesFromCreateToDelete) {
  // /bin/sleep seen from the emulated computer, whose Z: is the host's root.
  const Result create = RunSc({"create", "Sleeper", "binPath=", "Z:\\bin\\sleep 120", "start=", "auto",
                               "DisplayName=", "Sleeps a while"});
  ASSERT_EQ(create.status, 0) << create.out << create.err;
  EXPECT_EQ(create.out, "[SC] CreateService SUCCESS\n");
  HKEY key = nullptr;
  // kavrel-sc writes the service's settings into the temporary machine's registry, and this
  // process reads them back. "start= auto" must become a Start value of 2 (SERVICE_AUTO_START).
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Sleeper", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  DWORD start = 0, size = sizeof start;
  EXPECT_EQ(RegQueryValueExW(key, u"Start", nullptr, nullptr, reinterpret_cast<BYTE*>(&start), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(start, SERVICE_AUTO_START);
  // The buffer is zero-filled so the u16string built from it ends at the value's terminator. size
  // is passed in bytes, which is 128 here.
  char16_t display[64] = {};
  size = sizeof display;
  EXPECT_EQ(RegQueryValueExW(key, u"DisplayName", nullptr, nullptr, reinterpret_cast<BYTE*>(display), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(display), u"Sleeps a while");
  RegCloseKey(key);

  // The name is queried in lower case. Lookup ignores case, while SERVICE_NAME echoes the name as
  // it was typed.
  const Result stopped = RunSc({"query", "sleeper"});
  ASSERT_EQ(stopped.status, 0) << stopped.out;
  EXPECT_EQ(stopped.out,
            "\nSERVICE_NAME: sleeper\n"
            "        TYPE               : 10  WIN32_OWN_PROCESS\n"
            "        STATE              : 1  STOPPED\n"
            "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"
            "        WIN32_EXIT_CODE    : 0  (0x0)\n"
            "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
            "        CHECKPOINT         : 0x0\n"
            "        WAIT_HINT          : 0x0\n"
            "        PID                : 0\n"
            "        FLAGS              :\n");

  const Result started = RunSc({"start", "Sleeper"});
  ASSERT_EQ(started.status, 0) << started.out;
  // start prints the status that StartService left: START_PENDING, a wait hint of 0x7d0 (2000 ms),
  // and a process id already assigned, which later queries must keep.
  EXPECT_EQ(Field(started.out, "STATE"), "STATE              : 2  START_PENDING");
  EXPECT_EQ(Field(started.out, "WAIT_HINT"), "WAIT_HINT          : 0x7d0");
  const std::string pid = Field(started.out, "PID");
  EXPECT_NE(pid, "PID                : 0");

  // The service outlived the kavrel-sc that started it.
  const Result running = QueryUntil("Sleeper", "4  RUNNING");
  EXPECT_EQ(Field(running.out, "STATE"), "STATE              : 4  RUNNING");
  EXPECT_NE(running.out.find("(STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)"), std::string::npos);
  EXPECT_EQ(Field(running.out, "PID"), pid);

  const Result again = RunSc({"start", "Sleeper"});
  // The exit status carries only the error's low byte, so the code is masked before comparing.
  // ERROR_SERVICE_ALREADY_RUNNING is 1056 (0x420) and is seen as 32.
  EXPECT_EQ(again.status, static_cast<int>(ERROR_SERVICE_ALREADY_RUNNING & 0xFF));
  EXPECT_EQ(again.out, Failure(ERROR_SERVICE_ALREADY_RUNNING, "StartService",
                               "An instance of the service is already running."));

  const Result stopping = RunSc({"stop", "Sleeper"});
  ASSERT_EQ(stopping.status, 0) << stopping.out;
  // stop reports STOP_PENDING at once. STOPPED, with exit code 0 and PID 0, appears only after the
  // process has ended, which is why the test polls.
  EXPECT_EQ(Field(stopping.out, "STATE"), "STATE              : 3  STOP_PENDING");
  EXPECT_EQ(Field(stopping.out, "PID"), "");  // as sc.exe: the stop's status has no process
  const Result ended = QueryUntil("Sleeper", "1  STOPPED");
  EXPECT_EQ(Field(ended.out, "STATE"), "STATE              : 1  STOPPED");
  EXPECT_EQ(Field(ended.out, "WIN32_EXIT_CODE"), "WIN32_EXIT_CODE    : 0  (0x0)");
  EXPECT_EQ(Field(ended.out, "PID"), "PID                : 0");

  const Result notActive = RunSc({"stop", "Sleeper"});
  // A second stop fails in ControlService, because a stopped service accepts no control.
  // ERROR_SERVICE_NOT_ACTIVE is 1062 and is seen as 38.
  EXPECT_EQ(notActive.status, static_cast<int>(ERROR_SERVICE_NOT_ACTIVE & 0xFF));
  EXPECT_EQ(notActive.out,
            Failure(ERROR_SERVICE_NOT_ACTIVE, "ControlService", "The service has not been started."));

  const Result deleted = RunSc({"delete", "Sleeper"});
  ASSERT_EQ(deleted.status, 0) << deleted.out;
  EXPECT_EQ(deleted.out, "[SC] DeleteService SUCCESS\n");
  const Result gone = RunSc({"query", "Sleeper"});
  EXPECT_EQ(gone.status, static_cast<int>(ERROR_SERVICE_DOES_NOT_EXIST & 0xFF));
  // After delete, the name no longer opens. The query reports its failing step as
  // "EnumQueryServicesStatus:OpenService".
  EXPECT_EQ(gone.out, Failure(ERROR_SERVICE_DOES_NOT_EXIST, "EnumQueryServicesStatus:OpenService",
                              "The specified service does not exist as an installed service."));
}

TEST_F(KavrelScTest, OnlyQueryingWorksWithoutElevation) {
  const std::vector<std::string> plain = {"KAVREL_ELEVATED=0"};
  const Result create = RunSc({"create", "Sleeper", "binPath=", "Z:\\bin\\sleep 120"}, plain);
  // Without elevation, create fails already at OpenSCManager, while start, stop and delete fail at
  // OpenService. ERROR_ACCESS_DENIED is 5, which fits in a byte, so no masking is needed.
  EXPECT_EQ(create.status, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(create.out, Failure(ERROR_ACCESS_DENIED, "OpenSCManager", "Access is denied."));

  for (const char* command : {"start", "stop", "delete"}) {
    // wuauserv already exists on the temporary machine, so these commands fail on access rather
    // than on a missing name.
    const Result r = RunSc({command, "wuauserv"}, plain);
    EXPECT_EQ(r.status, static_cast<int>(ERROR_ACCESS_DENIED)) << command;
    EXPECT_EQ(r.out, Failure(ERROR_ACCESS_DENIED, "OpenService", "Access is denied.")) << command;
  }
  // Querying needs no elevation. It reports the seeded service as a shared-process service that is
  // stopped.
  const Result query = RunSc({"query", "wuauserv"}, plain);
  EXPECT_EQ(query.status, 0) << query.out;
  EXPECT_EQ(Field(query.out, "TYPE"), "TYPE               : 20  WIN32_SHARE_PROCESS");
  EXPECT_EQ(Field(query.out, "STATE"), "STATE              : 1  STOPPED");

  // Elevated, the seeded service opens, but its program is not on this computer.
  const Result start = RunSc({"start", "wuauserv"});
  // ERROR_FILE_NOT_FOUND is 2. It comes from StartService, after the service was opened.
  EXPECT_EQ(start.status, static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(start.out,
            Failure(ERROR_FILE_NOT_FOUND, "StartService", "The system cannot find the file specified."));
}

TEST_F(KavrelScTest, BadCommandLinesChangeNothing) {
  // The cases are: binPath missing, binPath without a value, an unknown start= value, a password=
  // option, an unknown command, query without a name, and query with an extra argument.
  const std::vector<std::vector<std::string>> cases = {
      {"create", "Sleeper"},
      {"create", "Sleeper", "binPath="},
      {"create", "Sleeper", "binPath=", "Z:\\bin\\sleep 1", "start=", "sometimes"},
      {"create", "Sleeper", "binPath=", "Z:\\bin\\sleep 1", "password=", "secret"},
      {"frobnicate", "Sleeper"},
      {"query"},
      {"query", "Sleeper", "extra"},
  };
  for (const auto& args : cases) {
    const Result r = RunSc(args);
    // Every case ends with ERROR_INVALID_PARAMETER (87) and prints the usage on standard error.
    EXPECT_EQ(r.status, static_cast<int>(ERROR_INVALID_PARAMETER)) << args[0] << " " << args.size();
    EXPECT_NE(r.err.find("kavrel-sc create NAME binPath="), std::string::npos) << "usage shown";
  }
  // None of the rejected create lines registered Sleeper: it still does not exist (1060, seen as
  // 36).
  EXPECT_EQ(RunSc({"query", "Sleeper"}).status, static_cast<int>(ERROR_SERVICE_DOES_NOT_EXIST & 0xFF));
}

}  // namespace
