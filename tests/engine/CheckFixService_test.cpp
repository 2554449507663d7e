// The "service" kind against the emulated service control manager with real service
// processes, and the start-and-wait rules on scripted statuses for the paths a real
// service cannot be made to take (a stop that never ends, a failing status read).
#include "engine/CheckFixService.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/ServiceStart.h"
#include "platform/kernel/Elevation.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/services/Services.h"
#include "support/TempMachine.h"
#include "tests/support/ServiceFixture.h"

namespace Kavrel::Assistant {
namespace {

namespace fs = std::filesystem;
using namespace Kavrel::Platform;
using Clock = std::chrono::steady_clock;

ConfigEntry Entry(const std::string& name) {
  ConfigEntry entry;
  entry.text = name;
  return entry;
}

void Touch(const fs::path& file) { std::ofstream(file) << "go"; }

class CheckFixServiceTest : public Kavrel::Test::ServiceFixture {
 protected:
  // Leaves no service process behind, whatever the test did: a service that does not
  // take the stop (one still starting) is killed.
  void TearDown() override {
    SetElevatedForTesting(true);
    for (const WString& name : created_) {
      SC_HANDLE service = OpenServiceW(manager_, name.c_str(), SERVICE_ALL_ACCESS);
      if (!service) continue;
      const SERVICE_STATUS_PROCESS now = Query(service);
      SERVICE_STATUS ignored{};
      if (!ControlService(service, SERVICE_CONTROL_STOP, &ignored) && now.dwProcessId)
        kill(static_cast<pid_t>(now.dwProcessId), SIGKILL);
      const SERVICE_STATUS_PROCESS last =
          WaitFor(service, [](const auto& s) { return s.dwCurrentState == SERVICE_STOPPED; });
      if (last.dwProcessId) kill(static_cast<pid_t>(last.dwProcessId), SIGKILL);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager_);
    SetElevatedForTesting(std::nullopt);
  }

  // A demand-start service running the service program with these arguments.
  void Create(const std::string& name, const std::string& arguments, DWORD start = SERVICE_DEMAND_START) {
    const WString command = ServiceCommand(KAVREL_SERVICE_CHILD, arguments);
    created_.push_back(Utf8ToUtf16(name));
    SC_HANDLE service = CreateServiceW(manager_, created_.back().c_str(), nullptr, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL,
                                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    CloseServiceHandle(service);
  }

  SC_HANDLE Open(const std::string& name) {
    return OpenServiceW(manager_, Utf8ToUtf16(name).c_str(), SERVICE_ALL_ACCESS);
  }

  void Start(const std::string& name) {
    SC_HANDLE service = Open(name);
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    CloseServiceHandle(service);
  }

  DWORD State(const std::string& name) {
    SC_HANDLE service = Open(name);
    if (!service) return 0;
    const DWORD state = Query(service).dwCurrentState;
    CloseServiceHandle(service);
    return state;
  }

  using ServiceFixture::WaitFor;
  // Polls the named service until `done` holds (or 30 s have passed); the last status read.
  SERVICE_STATUS_PROCESS WaitFor(const std::string& name,
                                 const std::function<bool(const SERVICE_STATUS_PROCESS&)>& done) {
    SC_HANDLE service = Open(name);
    const SERVICE_STATUS_PROCESS status = WaitFor(service, done);
    CloseServiceHandle(service);
    return status;
  }
  SERVICE_STATUS_PROCESS WaitForState(const std::string& name, DWORD state) {
    return WaitFor(name, [state](const auto& s) { return s.dwCurrentState == state; });
  }

  CheckFixService kind_;
};

TEST_F(CheckFixServiceTest, StoppedServiceIsStartedByTheRepair) {
  // A program that never reports is starting until the start's wait hint has passed:
  // the repair waits through that.
  Create("KavrelQuiet", "");
  EXPECT_EQ(kind_.CheckEntry(Entry("KavrelQuiet")), -2);
  EXPECT_EQ(kind_.FixEntry(Entry("KavrelQuiet")), 2);
  EXPECT_EQ(State("KavrelQuiet"), SERVICE_RUNNING);
  EXPECT_EQ(kind_.CheckEntry(Entry("kavrelquiet")), 2) << "service names ignore case";
  EXPECT_EQ(kind_.FixEntry(Entry("KavrelQuiet")), 2) << "a running service needs nothing";
}

TEST_F(CheckFixServiceTest, RepairWaitsAsLongAsTheCheckPointAdvances) {
  // Four check points 1.5 s apart with a wait hint of 3 s: longer in all than the hint,
  // but never that long without progress.
  const fs::path gate = scratch_ / "gate";
  fs::create_directories(gate);
  Create("KavrelSteps", "--report --checkpoints 4 --wait-hint 3000 --gate \"" + gate.string() + "\"");
  std::promise<void> stop;
  std::thread opener([&, stopped = stop.get_future()]() mutable {
    for (int k = 1; k <= 4; ++k) {
      if (stopped.wait_for(std::chrono::milliseconds(1500)) == std::future_status::ready) return;
      Touch(gate / std::to_string(k));
    }
  });
  const std::int32_t result = kind_.FixEntry(Entry("KavrelSteps"));
  stop.set_value();
  opener.join();
  EXPECT_EQ(result, 2);
  EXPECT_EQ(State("KavrelSteps"), SERVICE_RUNNING);
}

TEST_F(CheckFixServiceTest, StartPendingServiceFailsTheCheckAndTheRepairReturnsAtOnce) {
  const fs::path gate = scratch_ / "gate";
  fs::create_directories(gate);
  Create("KavrelPending", "--report --checkpoints 1 --wait-hint 60000 --gate \"" + gate.string() + "\"");
  Start("KavrelPending");
  const SERVICE_STATUS_PROCESS pending =
      WaitFor("KavrelPending", [](const auto& s) { return s.dwCheckPoint == 1; });
  ASSERT_EQ(pending.dwCurrentState, SERVICE_START_PENDING);

  EXPECT_EQ(kind_.CheckEntry(Entry("KavrelPending")), -2);
  // Nothing opens the gate meanwhile: a repair that waited for the start would give up
  // after the minute's wait hint, still pending, and fail.
  EXPECT_EQ(kind_.FixEntry(Entry("KavrelPending")), 2);
  EXPECT_EQ(State("KavrelPending"), SERVICE_START_PENDING);

  Touch(gate / "1");
  WaitForState("KavrelPending", SERVICE_RUNNING);
  EXPECT_EQ(kind_.CheckEntry(Entry("KavrelPending")), 2);
}

TEST_F(CheckFixServiceTest, ServiceThatNeverFinishesStartingFailsTheRepair) {
  const fs::path gate = scratch_ / "gate";
  fs::create_directories(gate);
  Create("KavrelStuck", "--report --checkpoints 1 --wait-hint 500 --gate \"" + gate.string() + "\"");
  EXPECT_EQ(kind_.FixEntry(Entry("KavrelStuck")), -2);
  EXPECT_EQ(State("KavrelStuck"), SERVICE_START_PENDING);
}

TEST_F(CheckFixServiceTest, StoppingServiceIsStartedOnceItHasStopped) {
  // The stop's wait hint is the bound after which the manager kills a service that
  // does not end; a long one makes the repair poll every 3 s, time enough to take the
  // exit file away again before it starts the service anew.
  HKEY control = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", 0, KEY_SET_VALUE, &control),
      ERROR_SUCCESS);
  const WString bound = u"30000";
  RegSetValueExW(control, u"WaitToKillServiceTimeout", 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(bound.c_str()), static_cast<DWORD>((bound.size() + 1) * 2));
  RegCloseKey(control);

  const fs::path exitFile = scratch_ / "exit";
  Create("KavrelSlowStop", "--ignore-term --exit-when \"" + exitFile.string() + "\"");
  Start("KavrelSlowStop");
  WaitForState("KavrelSlowStop", SERVICE_RUNNING);
  {
    SC_HANDLE service = Open("KavrelSlowStop");
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    CloseServiceHandle(service);
  }
  ASSERT_EQ(State("KavrelSlowStop"), SERVICE_STOP_PENDING);

  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Touch(exitFile);
    WaitForState("KavrelSlowStop", SERVICE_STOPPED);
    fs::remove(exitFile);
  });
  const std::int32_t result = kind_.FixEntry(Entry("KavrelSlowStop"));
  ender.join();
  EXPECT_EQ(result, 2);
  EXPECT_EQ(State("KavrelSlowStop"), SERVICE_RUNNING);
  // It would take the whole bound to stop now: let it end on its own.
  Touch(exitFile);
  WaitForState("KavrelSlowStop", SERVICE_STOPPED);
}

TEST_F(CheckFixServiceTest, ServicesThatCannotBeStartedFailTheRepair) {
  Create("KavrelDisabled", "", SERVICE_DISABLED);
  const struct {
    const char* name;
    const char* service;
  } cases[] = {
      {"unknown service", "KavrelNoSuchService"},
      {"empty name", ""},
      {"disabled", "KavrelDisabled"},
      {"program missing", "wuauserv"},  // defined on a fresh machine, its program is not there
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_.CheckEntry(Entry(c.service)), -2) << c.name;
    EXPECT_EQ(kind_.FixEntry(Entry(c.service)), -2) << c.name;
  }
}

TEST_F(CheckFixServiceTest, WithoutElevationEveryServiceFails) {
  Create("KavrelRunning", "--report");
  Start("KavrelRunning");
  WaitForState("KavrelRunning", SERVICE_RUNNING);
  Create("KavrelIdle", "--report");

  SetElevatedForTesting(false);
  EXPECT_EQ(kind_.CheckEntry(Entry("KavrelRunning")), -2) << "even a running one";
  EXPECT_EQ(kind_.FixEntry(Entry("KavrelIdle")), -2);
  SetElevatedForTesting(true);
  EXPECT_EQ(State("KavrelIdle"), SERVICE_STOPPED) << "and nothing was started";
}

// --- Start and wait on scripted statuses -------------------------------------------------

SERVICE_STATUS_PROCESS Status(DWORD state, DWORD checkPoint = 0, DWORD waitHint = 0) {
  SERVICE_STATUS_PROCESS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwCheckPoint = checkPoint;
  s.dwWaitHint = waitHint;
  return s;
}

// Answers status reads from two scripts, one before the start and one after it (each
// repeating its last status), and fails the start or the reads on request.
class ScriptedManager : public IServiceControlManager {
 public:
  std::vector<SERVICE_STATUS_PROCESS> beforeStart;
  std::vector<SERVICE_STATUS_PROCESS> afterStart;
  DWORD startError = ERROR_SUCCESS;
  DWORD queryError = ERROR_SUCCESS;
  int starts = 0;

  DWORD OpenManager(const WCHAR*, const WCHAR*, DWORD, SC_HANDLE* manager) override {
    *manager = reinterpret_cast<SC_HANDLE>(std::uintptr_t{1});
    return ERROR_SUCCESS;
  }
  DWORD OpenService(SC_HANDLE, const WCHAR*, DWORD, SC_HANDLE* service) override {
    *service = reinterpret_cast<SC_HANDLE>(std::uintptr_t{2});
    return ERROR_SUCCESS;
  }
  DWORD CreateService(SC_HANDLE, const WCHAR*, const WCHAR*, DWORD, DWORD, DWORD, DWORD, const WCHAR*,
                      const WCHAR*, DWORD*, const WCHAR*, const WCHAR*, SC_HANDLE*) override {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  DWORD DeleteService(SC_HANDLE) override { return ERROR_CALL_NOT_IMPLEMENTED; }
  DWORD CloseHandle(SC_HANDLE) override { return ERROR_SUCCESS; }
  DWORD QueryStatus(SC_HANDLE, SERVICE_STATUS_PROCESS* status) override {
    if (queryError != ERROR_SUCCESS) return queryError;
    std::vector<SERVICE_STATUS_PROCESS>& script = starts ? afterStart : beforeStart;
    std::size_t& read = starts ? readAfter_ : readBefore_;
    *status = script[std::min(read++, script.size() - 1)];
    return ERROR_SUCCESS;
  }
  DWORD StartService(SC_HANDLE, DWORD, const WCHAR**) override {
    ++starts;
    return startError;
  }
  DWORD Control(SC_HANDLE, DWORD, SERVICE_STATUS*) override { return ERROR_CALL_NOT_IMPLEMENTED; }
  DWORD SetStatus(const WCHAR*, const SERVICE_STATUS*) override { return ERROR_CALL_NOT_IMPLEMENTED; }

 private:
  std::size_t readBefore_ = 0;
  std::size_t readAfter_ = 0;
};

TEST(StartServiceAndWaitTest, OutcomesOfTheStart) {
  const struct {
    const char* name;
    std::vector<SERVICE_STATUS_PROCESS> before;
    std::vector<SERVICE_STATUS_PROCESS> after;
    DWORD startError;
    DWORD queryError;
    HRESULT result;
    int starts;
  } cases[] = {
      {"running: nothing to do", {Status(SERVICE_RUNNING)}, {}, 0, 0, S_FALSE, 0},
      {"starting: nothing to do", {Status(SERVICE_START_PENDING, 1, 60000)}, {}, 0, 0, S_FALSE, 0},
      {"paused counts as not stopped", {Status(SERVICE_PAUSED)}, {}, 0, 0, S_FALSE, 0},
      {"stopped, then running", {Status(SERVICE_STOPPED)}, {Status(SERVICE_RUNNING)}, 0, 0, S_OK, 1},
      {"stopped, start refused",
       {Status(SERVICE_STOPPED)},
       {},
       ERROR_SERVICE_DISABLED,
       0,
       HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED),
       1},
      {"stopped again right after the start",
       {Status(SERVICE_STOPPED)},
       {Status(SERVICE_STOPPED)},
       0,
       0,
       E_FAIL,
       1},
      {"status cannot be read", {}, {}, 0, ERROR_ACCESS_DENIED, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), 0},
      // Each of these waits at least one poll of a second.
      {"stop makes no progress within its hint",
       {Status(SERVICE_STOP_PENDING, 1, 0)},
       {},
       0,
       0,
       HRESULT_FROM_WIN32(ERROR_TIMEOUT),
       0},
      {"start makes no progress within its hint",
       {Status(SERVICE_STOPPED)},
       {Status(SERVICE_START_PENDING, 1, 0)},
       0,
       0,
       E_FAIL,
       1},
      // Hints shorter than a poll: only the advancing check points keep the wait going.
      {"stop and start both progress",
       {Status(SERVICE_STOP_PENDING, 1, 100), Status(SERVICE_STOP_PENDING, 2, 100), Status(SERVICE_STOPPED)},
       {Status(SERVICE_START_PENDING, 1, 100), Status(SERVICE_START_PENDING, 2, 100),
        Status(SERVICE_RUNNING)},
       0,
       0,
       S_OK,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = std::make_shared<ScriptedManager>();
    manager->beforeStart = c.before;
    manager->afterStart = c.after;
    manager->startError = c.startError;
    manager->queryError = c.queryError;
    SetServiceControlManager(manager);
    SC_HANDLE service = reinterpret_cast<SC_HANDLE>(std::uintptr_t{2});
    EXPECT_EQ(StartServiceAndWait(service), c.result);
    EXPECT_EQ(manager->starts, c.starts);
    SetServiceControlManager(nullptr);
  }
}

TEST(StartServiceAndWaitTest, PollIntervalIsATenthOfTheHintWithinOneToTenSeconds) {
  const struct {
    DWORD hint;
    DWORD interval;
  } cases[] = {{0, 1000}, {5000, 1000}, {10000, 1000}, {15000, 1500}, {100000, 10000}, {0xFFFFFFFF, 10000}};
  for (const auto& c : cases) EXPECT_EQ(ServicePollInterval(c.hint), c.interval) << c.hint;
}

}  // namespace
}  // namespace Kavrel::Assistant
