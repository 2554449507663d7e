// The service control manager on a temporary machine root, with real service processes
// (kavrel-service-child): definitions, rights, the life of a service from start to
// stop, its end when the process ends, deletion, and what other processes see.
#include "platform/services/Services.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceProcess.h"
#include "support/TempMachine.h"
#include "tests/support/ServiceFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace Kavrel::Platform;
using Clock = std::chrono::steady_clock;

// Every service definition lives in a key under this HKEY_LOCAL_MACHINE path; tests append the
// service name.
const WString kServices = u"SYSTEM\\CurrentControlSet\\Services\\";

// Closer lets unique_ptr close service manager handles. Handle owns the object behind SC_HANDLE,
// whose pointee type is SC_HANDLE__.
struct Closer {
  void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using Handle = std::unique_ptr<SC_HANDLE__, Closer>;

// A file that cannot be opened gives an empty string, because the failed stream yields an empty
// iterator range.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether a process with this id runs (a zombie has ended).
bool ProcessRunning(DWORD pid) {
  // The stat line reads "pid (comm) state ...", and comm may hold spaces or ')'. The search
  // therefore takes the last ')' and reads the state two characters later. For "12 (svc x) S 1",
  // close is the index of ')' and close+2 holds 'S'. A missing file gives an empty string and the
  // result is "not running".
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// Polls every 10 ms until the file exists or the limit passes. The error_code overload makes a
// filesystem error count as "not yet there" rather than throw.
bool WaitForFile(const fs::path& file, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + limit;
  std::error_code ec;
  while (!fs::exists(file, ec)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The tests release the service child by making a file appear: a gate step, or the --exit-when
// file. Only the file's existence matters, not its text.
void Touch(const fs::path& file) { std::ofstream(file) << "go"; }

// "key=value" lines of the service child's --info file; repeated keys are joined by '|'.
std::map<std::string, std::string> ReadInfo(const fs::path& file) {
  std::map<std::string, std::string> info;
  std::istringstream in(ReadAll(file));
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string& value = info[line.substr(0, eq)];
    value += (value.empty() ? "" : "|") + line.substr(eq + 1);
  }
  return info;
}

// The first query passes no buffer only to learn the size; the second reads the data into a buffer
// of that size. Returns nullopt when the key is missing, the value is missing or either query
// fails. The type and bytes come back paired so tests can compare them with std::make_pair.
std::optional<std::pair<DWORD, std::vector<BYTE>>> ReadValue(WStringView key, const WCHAR* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WString(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<std::pair<DWORD, std::vector<BYTE>>> result;
  if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(k, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS)
      result.emplace(type, data);
  }
  RegCloseKey(k);
  return result;
}

// Little-endian bytes, the layout REG_DWORD data has. For example, 0x0102 becomes {0x02, 0x01, 0,
// 0}.
std::vector<BYTE> Dword(DWORD v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
          static_cast<BYTE>(v >> 24)};
}

// UTF-16LE bytes followed by a two-byte terminator, as a stored REG_SZ includes it. For example,
// u"ab" becomes 61 00 62 00 00 00.
std::vector<BYTE> Sz(WStringView text) {
  std::vector<BYTE> out;
  for (char16_t c : text) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// Any open failure counts as absent, not only a missing key.
bool KeyExists(WStringView key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WString(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// A process id alone does not name a service's process: the kernel hands ids out again,
// and only the start time tells the newer process apart.
TEST(ServiceProcessTest, AProcessIsKnownByItsIdAndStartTime) {
  const ServiceProcessId self = CurrentServiceProcessId();
  ASSERT_EQ(self.pid, static_cast<DWORD>(getpid()));
  ASSERT_NE(self.startTime, 0u);
  EXPECT_TRUE(IsServiceProcessAlive(self));
  // A matching pid with a start time one tick off must count as a different, dead process. Pid 0
  // never counts as alive.
  EXPECT_FALSE(IsServiceProcessAlive(ServiceProcessId{self.pid, self.startTime + 1}));
  EXPECT_FALSE(IsServiceProcessAlive(ServiceProcessId{0, self.startTime}));
  // Stopping a process whose start time does not match is refused rather than signalled.
  EXPECT_EQ(StopServiceProcess(ServiceProcessId{self.pid, self.startTime + 1}, 0), ERROR_INVALID_HANDLE);
}

// Builds on ServiceFixture, which provides manager_, machine_, scratch_, created_ and the Query,
// WaitFor and WaitForState helpers used below.
class ServicesTest : public Kavrel::Test::ServiceFixture {
 protected:
  // Leaves no service process behind, whatever the test did.
  void TearDown() override {
    // Elevation is forced on so that SERVICE_ALL_ACCESS opens succeed even after a test turned it
    // off.
    SetElevatedForTesting(true);
    for (const WString& name : created_) {
      Handle s(OpenServiceW(manager_, name.c_str(), SERVICE_ALL_ACCESS));
      // Names whose creation failed are also in created_; opening them fails and they are skipped.
      if (!s) continue;
      SERVICE_STATUS ignored{};
      ControlService(s.get(), SERVICE_CONTROL_STOP, &ignored);
      const SERVICE_STATUS_PROCESS last =
          WaitFor(s.get(), [](const auto& st) { return st.dwCurrentState == SERVICE_STOPPED; });
      // If WaitFor gave up before the service stopped, the last status still carries a process id,
      // and that process is killed outright.
      if (last.dwProcessId) kill(static_cast<pid_t>(last.dwProcessId), SIGKILL);
    }
    CloseServiceHandle(manager_);
    // nullopt drops the override set by tests, so the next test starts from the default elevation
    // state.
    SetElevatedForTesting(std::nullopt);
  }

  // KAVREL_SERVICE_CHILD is the path of the service child program; ServiceCommand combines it with
  // the arguments into a command line.
  static WString ChildCommand(const std::string& arguments) {
    return ServiceCommand(KAVREL_SERVICE_CHILD, arguments);
  }

  Handle Create(const WString& name, const WString& commandLine, DWORD start = SERVICE_DEMAND_START,
                const WCHAR* displayName = nullptr) {
    // The name is recorded before the call, so TearDown also tries names whose creation failed.
    created_.push_back(name);
    return Handle(CreateServiceW(manager_, name.c_str(), displayName, SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL, commandLine.c_str(),
                                 nullptr, nullptr, nullptr, nullptr, nullptr));
  }
};

TEST_F(ServicesTest, CreateWritesTheDefinitionAndNamesIgnoreCase) {
  const WString command = ChildCommand("--report");
  Handle service = Create(u"KavrelDemo", command, SERVICE_DEMAND_START, u"Kavrel demo");
  ASSERT_TRUE(service) << GetLastError();

  const WString key = kServices + u"KavrelDemo";
  EXPECT_EQ(ReadValue(key, u"Type"), std::make_pair(REG_DWORD, Dword(SERVICE_WIN32_OWN_PROCESS)));
  EXPECT_EQ(ReadValue(key, u"Start"), std::make_pair(REG_DWORD, Dword(SERVICE_DEMAND_START)));
  EXPECT_EQ(ReadValue(key, u"ErrorControl"), std::make_pair(REG_DWORD, Dword(SERVICE_ERROR_NORMAL)));
  EXPECT_EQ(ReadValue(key, u"ImagePath"), std::make_pair(REG_EXPAND_SZ, Sz(command)));
  EXPECT_EQ(ReadValue(key, u"DisplayName"), std::make_pair(REG_SZ, Sz(u"Kavrel demo")));
  EXPECT_EQ(ReadValue(key, u"ObjectName"), std::make_pair(REG_SZ, Sz(u"LocalSystem")));
  // DeleteFlag appears only once DeleteService has run; see DeletedServiceGoesWithItsLastHandle.
  EXPECT_FALSE(ReadValue(key, u"DeleteFlag"));

  // The name is upper-cased here to show that lookup ignores case.
  Handle again(OpenServiceW(manager_, u"KAVRELDEMO", SERVICE_QUERY_STATUS));
  ASSERT_TRUE(again) << GetLastError();
  const SERVICE_STATUS_PROCESS status = Query(again.get());
  EXPECT_EQ(status.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwProcessId, 0u);
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  EXPECT_EQ(status.dwCheckPoint, 0u);

  // Error is cleared first, so the check below can only see the error this call sets.
  SetLastError(0);
  EXPECT_EQ(CreateServiceW(manager_, u"kavreldemo", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                           nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
}

TEST_F(ServicesTest, OpenAndCreateRefuseWhatIsNoService) {
  // A key under Services without a Type value is no service.
  HKEY plain = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kServices + u"JustAKey").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &plain, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(plain);

  // The empty name, a name containing ".." and a forward slash are rejected as invalid names
  // before any lookup. A missing service and a key without Type both read as "does not exist".
  const struct {
    const WCHAR* name;
    DWORD error;
  } opens[] = {{u"NoSuchService", ERROR_SERVICE_DOES_NOT_EXIST},
               {u"JustAKey", ERROR_SERVICE_DOES_NOT_EXIST},
               {u"", ERROR_INVALID_NAME},
               {u"Services\\..\\MpsSvc", ERROR_INVALID_NAME},
               {u"a/b", ERROR_INVALID_NAME}};
  for (const auto& c : opens) {
    SetLastError(0);
    EXPECT_EQ(OpenServiceW(manager_, c.name, SERVICE_QUERY_STATUS), nullptr) << Utf16ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << Utf16ToUtf8(c.name);
  }
  // A null manager handle fails with ERROR_INVALID_HANDLE.
  EXPECT_EQ(OpenServiceW(nullptr, u"MpsSvc", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  const WString command = ChildCommand("");
  const struct {
    const WCHAR* name;
    DWORD type, start;
    const WCHAR* command;
    DWORD error;
  } creates[] = {
      {u"a\\b", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, command.c_str(), ERROR_INVALID_NAME},
      {u"Driver", SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, command.c_str(), ERROR_INVALID_PARAMETER},
      {u"BootStart", SERVICE_WIN32_OWN_PROCESS, 0, command.c_str(), ERROR_INVALID_PARAMETER},
      {u"NoImage", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, u"", ERROR_INVALID_PARAMETER}};
  for (const auto& c : creates) {
    SetLastError(0);
    EXPECT_EQ(CreateServiceW(manager_, c.name, nullptr, SERVICE_ALL_ACCESS, c.type, c.start,
                             SERVICE_ERROR_NORMAL, c.command, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr)
        << Utf16ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << Utf16ToUtf8(c.name);
    // A refused create must leave no key behind.
    EXPECT_FALSE(KeyExists(kServices + c.name)) << Utf16ToUtf8(c.name);
  }
}

TEST_F(ServicesTest, SeededServicesAreStoppedAndTheirMissingProgramsFailToStart) {
  // The temporary machine comes seeded with these definitions but not their programs. Each start
  // therefore fails with ERROR_FILE_NOT_FOUND and leaves the service stopped with no process.
  for (const WCHAR* name : {u"MpsSvc", u"wscsvc", u"wuauserv", u"Schedule", u"CryptSvc", u"Winmgmt"}) {
    Handle service(OpenServiceW(manager_, name, SERVICE_ALL_ACCESS));
    ASSERT_TRUE(service) << Utf16ToUtf8(name) << ": " << GetLastError();
    EXPECT_EQ(Query(service.get()).dwCurrentState, SERVICE_STOPPED) << Utf16ToUtf8(name);
    EXPECT_FALSE(StartServiceW(service.get(), 0, nullptr)) << Utf16ToUtf8(name);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << Utf16ToUtf8(name);
    const SERVICE_STATUS_PROCESS after = Query(service.get());
    EXPECT_EQ(after.dwCurrentState, SERVICE_STOPPED) << Utf16ToUtf8(name);
    EXPECT_EQ(after.dwProcessId, 0u) << Utf16ToUtf8(name);
  }
}

TEST_F(ServicesTest, RightsBeyondQueryingNeedElevation) {
  // Without elevation, connect, enumerate and GENERIC_READ are granted; creating or full access is
  // denied with ERROR_ACCESS_DENIED.
  SetElevatedForTesting(false);
  const struct {
    DWORD access;
    bool granted;
  } managerCases[] = {{SC_MANAGER_CONNECT, true},     {SC_MANAGER_ENUMERATE_SERVICE, true},
                      {GENERIC_READ, true},           {SC_MANAGER_CREATE_SERVICE, false},
                      {SC_MANAGER_ALL_ACCESS, false}, {GENERIC_ALL, false}};
  for (const auto& c : managerCases) {
    SetLastError(0);
    Handle manager(OpenSCManagerW(nullptr, nullptr, c.access));
    EXPECT_EQ(manager != nullptr, c.granted) << std::hex << c.access;
    if (!c.granted) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << std::hex << c.access;
    }
  }

  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager);
  // Query status, query config and interrogate are allowed. Any request that includes start, stop,
  // delete or a broader right is refused as a whole, even when combined with query status.
  const struct {
    DWORD access;
    bool granted;
  } serviceCases[] = {{SERVICE_QUERY_STATUS, true},
                      {SERVICE_QUERY_CONFIG | SERVICE_INTERROGATE, true},
                      {GENERIC_READ, true},
                      {SERVICE_START, false},
                      {SERVICE_STOP, false},
                      {DELETE, false},
                      {SERVICE_QUERY_STATUS | SERVICE_START, false},
                      {SERVICE_ALL_ACCESS, false},
                      {GENERIC_EXECUTE, false}};
  for (const auto& c : serviceCases) {
    SetLastError(0);
    Handle service(OpenServiceW(manager.get(), u"wuauserv", c.access));
    EXPECT_EQ(service != nullptr, c.granted) << std::hex << c.access;
    if (!c.granted) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << std::hex << c.access;
    }
  }
  Handle reader(OpenServiceW(manager.get(), u"wuauserv", SERVICE_QUERY_STATUS));
  ASSERT_TRUE(reader);
  EXPECT_EQ(Query(reader.get()).dwCurrentState, SERVICE_STOPPED);
}

TEST_F(ServicesTest, EachHandleKeepsOnlyTheRightsItWasGranted) {
  Handle created = Create(u"Narrow", ChildCommand(""));
  ASSERT_TRUE(created);
  Handle queryOnly(OpenServiceW(manager_, u"Narrow", SERVICE_QUERY_STATUS));
  ASSERT_TRUE(queryOnly);
  SERVICE_STATUS status{};
  // A handle opened with SERVICE_QUERY_STATUS alone refuses start, stop, interrogate and delete,
  // although an unelevated open may ask for interrogate.
  EXPECT_FALSE(StartServiceW(queryOnly.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ControlService(queryOnly.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ControlService(queryOnly.get(), SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteService(queryOnly.get()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  Handle startOnly(OpenServiceW(manager_, u"Narrow", SERVICE_START));
  ASSERT_TRUE(startOnly);
  BYTE buffer[sizeof(SERVICE_STATUS_PROCESS)];
  DWORD needed = 0;
  // A start-only handle cannot query.
  EXPECT_FALSE(QueryServiceStatusEx(startOnly.get(), SC_STATUS_PROCESS_INFO, buffer, sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A manager handle is no service handle.
  EXPECT_FALSE(QueryServiceStatusEx(manager_, SC_STATUS_PROCESS_INFO, buffer, sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  Handle connectOnly(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(connectOnly);
  const WString command = ChildCommand("");
  // A manager opened only for connecting cannot create, and no key is written.
  EXPECT_EQ(CreateServiceW(connectOnly.get(), u"Other", nullptr, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(KeyExists(kServices + u"Other"));
}

TEST_F(ServicesTest, QueryNeedsRoomForTheWholeRecord) {
  Handle service(OpenServiceW(manager_, u"MpsSvc", SERVICE_QUERY_STATUS));
  ASSERT_TRUE(service);
  // The buffer is filled with 0xAB so any byte the call writes shows up. needed starts at 7 to
  // show the call overwrites it.
  BYTE buffer[64];
  std::memset(buffer, 0xAB, sizeof buffer);
  DWORD needed = 7;
  // SERVICE_STATUS_PROCESS is nine DWORDs, 36 bytes, so 35 is one byte short. The call reports 36
  // and writes nothing.
  EXPECT_FALSE(QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, buffer, 35, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, 36u);
  for (BYTE b : buffer) ASSERT_EQ(b, 0xAB);

  // Any level other than SC_STATUS_PROCESS_INFO is refused with ERROR_INVALID_LEVEL.
  EXPECT_FALSE(QueryServiceStatusEx(service.get(), static_cast<SC_STATUS_TYPE>(1), buffer, 36, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);

  ASSERT_TRUE(QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, buffer, 36, &needed));
  SERVICE_STATUS_PROCESS status{};
  std::memcpy(&status, buffer, sizeof status);
  // MpsSvc is seeded as a share-process service.
  EXPECT_EQ(status.dwServiceType, SERVICE_WIN32_SHARE_PROCESS);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(buffer[36], 0xAB);  // nothing written past the record
}

TEST_F(ServicesTest, ProgramThatNeverReportsIsPendingThenRunsUntilStopped) {
  const fs::path info = scratch_ / "info";
  // Without --report the child never reports a status, so every state the test sees comes from the
  // manager alone.
  Handle service = Create(u"Plain", ChildCommand("--info " + info.string()));
  ASSERT_TRUE(service);
  const WCHAR* arguments[] = {u"one", u"two words"};
  ASSERT_TRUE(StartServiceW(service.get(), 2, arguments)) << GetLastError();

  // Right after start the manager shows start pending with check point 0 and
  // kServiceStartWaitHint, and it already accepts stop.
  const SERVICE_STATUS_PROCESS pending = Query(service.get());
  EXPECT_EQ(pending.dwCurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(pending.dwCheckPoint, 0u);
  EXPECT_EQ(pending.dwWaitHint, kServiceStartWaitHint);
  EXPECT_EQ(pending.dwControlsAccepted, SERVICE_ACCEPT_STOP);
  ASSERT_NE(pending.dwProcessId, 0u);
  EXPECT_TRUE(ProcessRunning(pending.dwProcessId));
  // A second start is refused while the first is still pending.
  EXPECT_FALSE(StartServiceW(service.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  const SERVICE_STATUS_PROCESS running = WaitForState(service.get(), SERVICE_RUNNING);
  ASSERT_EQ(running.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(running.dwProcessId, pending.dwProcessId);
  EXPECT_TRUE(running.dwControlsAccepted & SERVICE_ACCEPT_STOP);
  EXPECT_EQ(running.dwWaitHint, 0u);

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  // The status returned from the stop call already reads stop pending.
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  const SERVICE_STATUS_PROCESS stopped = WaitForState(service.get(), SERVICE_STOPPED);
  ASSERT_EQ(stopped.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(stopped.dwWin32ExitCode, 0u);
  EXPECT_EQ(stopped.dwProcessId, 0u);
  EXPECT_FALSE(ProcessRunning(pending.dwProcessId));

  // status is zeroed first to show that a failed stop still fills in the stopped state.
  std::memset(&status, 0, sizeof status);
  EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServicesTest, ServiceProgramRunsDetachedWithItsOwnEnvironment) {
  const fs::path info = scratch_ / "info";
  Handle service = Create(u"Detached", ChildCommand("--info " + info.string()));
  ASSERT_TRUE(service);
  const WCHAR* arguments[] = {u"one", u"two words"};
  ASSERT_TRUE(StartServiceW(service.get(), 2, arguments)) << GetLastError();
  const DWORD pid = Query(service.get()).dwProcessId;
  ASSERT_TRUE(WaitForFile(info));

  const auto seen = ReadInfo(info);
  EXPECT_EQ(seen.at("name"), "Detached");
  EXPECT_EQ(seen.at("pid"), std::to_string(pid));
  // The session id and process group id both equal the pid, so the child leads its own session and
  // group. Its parent is not the test process.
  EXPECT_EQ(seen.at("sid"), std::to_string(pid)) << "a session of its own";
  EXPECT_EQ(seen.at("pgid"), std::to_string(pid)) << "a process group of its own";
  EXPECT_NE(seen.at("ppid"), std::to_string(getpid())) << "not a child of the starter";
  // The working directory is System32 on the machine's drive C. Both sides are compared as
  // resolved paths.
  EXPECT_EQ(fs::path(seen.at("cwd")), fs::canonical(machine_.Machine().DriveC() / "Windows" / "System32"));
  EXPECT_EQ(fs::path(seen.at("machine")), machine_.Root());
  EXPECT_EQ(seen.at("elevated"), "1");
  EXPECT_EQ(seen.at("stdout"), "/dev/null");
  // The command-line arguments come first, then the start arguments. "two words" stays a single
  // argument.
  EXPECT_EQ(seen.at("arg"), "--info|" + info.string() + "|one|two words");
}

TEST_F(ServicesTest, ReportingProgramShowsItsCheckPointsBeforeRunning) {
  const fs::path gate = scratch_ / "gate";
  fs::create_directories(gate);
  // The child reports check points 1 to 3 with a 4000 ms hint. It waits for gate/k to appear
  // before going past check point k.
  Handle service =
      Create(u"Reporting", ChildCommand("--report --checkpoints 3 --wait-hint 4000 --gate " + gate.string()));
  ASSERT_TRUE(service);
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();

  DWORD pid = 0;
  for (DWORD k = 1; k <= 3; ++k) {
    const SERVICE_STATUS_PROCESS st = WaitFor(service.get(), [k](const auto& s) {
      return s.dwCurrentState == SERVICE_START_PENDING && s.dwCheckPoint == k;
    });
    ASSERT_EQ(st.dwCurrentState, SERVICE_START_PENDING) << "check point " << k;
    ASSERT_EQ(st.dwCheckPoint, k);
    EXPECT_EQ(st.dwWaitHint, 4000u);
    if (k == 1) {
      pid = st.dwProcessId;
      // Still starting: a second start and a stop are refused.
      EXPECT_FALSE(StartServiceW(service.get(), 0, nullptr));
      EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
      SERVICE_STATUS status{};
      EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
      EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
      EXPECT_EQ(status.dwCurrentState, SERVICE_START_PENDING);
    }
    EXPECT_EQ(st.dwProcessId, pid);
    // Creating gate/k lets the child move on to the next check point, or to running after k = 3.
    Touch(gate / std::to_string(k));
  }
  const SERVICE_STATUS_PROCESS running = WaitForState(service.get(), SERVICE_RUNNING);
  ASSERT_EQ(running.dwCurrentState, SERVICE_RUNNING);
  // The check point goes back to 0 once the service is running.
  EXPECT_EQ(running.dwCheckPoint, 0u);
  EXPECT_EQ(running.dwProcessId, pid);

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  const SERVICE_STATUS_PROCESS stopped = WaitForState(service.get(), SERVICE_STOPPED);
  EXPECT_EQ(stopped.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(stopped.dwWin32ExitCode, 0u);
  EXPECT_EQ(stopped.dwProcessId, 0u);
}

TEST_F(ServicesTest, ServiceStopsWhenItsProcessEnds) {
  const struct {
    const char* arguments;
    DWORD exitCode;
    DWORD specificExitCode;
  } cases[] = {
      {"", ERROR_PROCESS_ABORTED, 0},                                 // never reported
      {"--report", ERROR_PROCESS_ABORTED, 0},                         // ended while running
      {"--report --exit-code 42", ERROR_SERVICE_SPECIFIC_ERROR, 42},  // reported why it stops
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own service (Ends1, Ends2, Ends3) and its own end file.
    const WString name = u"Ends" + Utf8ToUtf16(std::to_string(++n));
    const fs::path end = scratch_ / ("end" + std::to_string(n));
    Handle service = Create(name, ChildCommand(std::string(c.arguments) + " --exit-when " + end.string()));
    ASSERT_TRUE(service);
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    const DWORD pid = Query(service.get()).dwProcessId;
    ASSERT_NE(pid, 0u);
    Touch(end);
    const SERVICE_STATUS_PROCESS stopped = WaitForState(service.get(), SERVICE_STOPPED);
    EXPECT_EQ(stopped.dwCurrentState, SERVICE_STOPPED) << c.arguments;
    EXPECT_EQ(stopped.dwWin32ExitCode, c.exitCode) << c.arguments;
    EXPECT_EQ(stopped.dwServiceSpecificExitCode, c.specificExitCode) << c.arguments;
    EXPECT_EQ(stopped.dwProcessId, 0u) << c.arguments;
    // A stopped service starts again.
    std::filesystem::remove(end);
    EXPECT_TRUE(StartServiceW(service.get(), 0, nullptr)) << c.arguments << ": " << GetLastError();
    // A restart runs a new process, not the old pid.
    EXPECT_NE(Query(service.get()).dwProcessId, pid);
  }
}

TEST_F(ServicesTest, DisabledServiceDoesNotStart) {
  Handle service = Create(u"Off", ChildCommand(""), SERVICE_DISABLED);
  ASSERT_TRUE(service);
  EXPECT_FALSE(StartServiceW(service.get(), 0, nullptr));
  // A disabled start type is refused and no process starts.
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
  const SERVICE_STATUS_PROCESS status = Query(service.get());
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwProcessId, 0u);
}

TEST_F(ServicesTest, StopEndsAServiceThatIgnoresSigterm) {
  HKEY control = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", 0, KEY_SET_VALUE, &control),
      ERROR_SUCCESS);
  const std::vector<BYTE> bound = Sz(u"3000");
  ASSERT_EQ(RegSetValueExW(control, u"WaitToKillServiceTimeout", 0, REG_SZ, bound.data(),
                           static_cast<DWORD>(bound.size())),
            ERROR_SUCCESS);
  RegCloseKey(control);

  const fs::path gate = scratch_ / "gate";
  fs::create_directories(gate);
  // --ignore-term makes the child survive SIGTERM; it creates gate/term to show that the signal
  // arrived.
  Handle service = Create(u"Stubborn", ChildCommand("--report --ignore-term --gate " + gate.string()));
  ASSERT_TRUE(service);
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  const SERVICE_STATUS_PROCESS running = WaitForState(service.get(), SERVICE_RUNNING);
  ASSERT_EQ(running.dwCurrentState, SERVICE_RUNNING);

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(status.dwWaitHint, 3000u);
  // It got SIGTERM and lives on.
  ASSERT_TRUE(WaitForFile(gate / "term"));
  EXPECT_EQ(Query(service.get()).dwCurrentState, SERVICE_STOP_PENDING);
  // Once stop is pending, another stop is refused.
  EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

  // The process ignores SIGTERM, so it is gone only after the 3000 ms bound. The service still
  // ends with exit code 0.
  const SERVICE_STATUS_PROCESS stopped = WaitForState(service.get(), SERVICE_STOPPED);
  EXPECT_EQ(stopped.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(stopped.dwWin32ExitCode, 0u);
  EXPECT_FALSE(ProcessRunning(running.dwProcessId));
}

TEST_F(ServicesTest, DeletedServiceGoesWithItsLastHandle) {
  const WString key = kServices + u"Doomed";
  Handle service = Create(u"Doomed", ChildCommand(""));
  ASSERT_TRUE(service);
  Handle reader(OpenServiceW(manager_, u"Doomed", SERVICE_QUERY_STATUS));
  ASSERT_TRUE(reader);

  // Deletion only sets DeleteFlag=1 while handles are open. After that, delete, start and a create
  // under the same name all fail with ERROR_SERVICE_MARKED_FOR_DELETE.
  ASSERT_TRUE(DeleteService(service.get())) << GetLastError();
  EXPECT_EQ(ReadValue(key, u"DeleteFlag"), std::make_pair(REG_DWORD, Dword(1)));
  EXPECT_FALSE(DeleteService(service.get()));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_FALSE(StartServiceW(service.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  const WString command = ChildCommand("");
  EXPECT_EQ(CreateServiceW(manager_, u"Doomed", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                           nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);

  // Closing one handle keeps the key while the reader stays open. Closing the last one removes the
  // key, and the service can no longer be opened.
  service.reset();
  EXPECT_TRUE(KeyExists(key)) << "another handle is still open";
  reader.reset();
  EXPECT_FALSE(KeyExists(key));
  EXPECT_EQ(OpenServiceW(manager_, u"Doomed", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

  // The name is free again.
  Handle reborn = Create(u"Doomed", ChildCommand(""));
  ASSERT_TRUE(reborn) << GetLastError();
  EXPECT_FALSE(ReadValue(key, u"DeleteFlag"));
}

TEST_F(ServicesTest, DeletedRunningServiceGoesWhenItsProcessEnds) {
  const WString key = kServices + u"Leaving";
  const fs::path end = scratch_ / "end";
  Handle service = Create(u"Leaving", ChildCommand("--exit-when " + end.string()));
  ASSERT_TRUE(service);
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  // The service is marked for deletion while its process runs. Closing every handle still leaves
  // the key and lets it be reopened until the process ends.
  ASSERT_TRUE(DeleteService(service.get()));
  service.reset();
  EXPECT_TRUE(KeyExists(key)) << "it still runs";
  Handle stillThere(OpenServiceW(manager_, u"Leaving", SERVICE_QUERY_STATUS));
  ASSERT_TRUE(stillThere) << GetLastError();
  EXPECT_NE(Query(stillThere.get()).dwCurrentState, SERVICE_STOPPED);
  stillThere.reset();

  Touch(end);
  // Polls every 20 ms for up to 30 s until opening fails. If it never fails, error stays
  // ERROR_SUCCESS and the expectation below fails.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  DWORD error = ERROR_SUCCESS;
  while (Clock::now() < deadline) {
    Handle probe(OpenServiceW(manager_, u"Leaving", SERVICE_QUERY_STATUS));
    if (!probe) {
      error = GetLastError();
      break;
    }
    probe.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(error, ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(KeyExists(key));
}

// Runs the service child as a plain process and waits for it; its exit status (the low
// byte of the Win32 error it ends with).
DWORD RunChild(const std::vector<std::string>& arguments, DWORD* pid = nullptr) {
  HANDLE process = nullptr;
  // 0xFFFFFFFF marks a failed launch. RunChild waits for the exit before reading the code, so pid,
  // when asked for, names a process that has already ended.
  if (StartHostProgram(KAVREL_SERVICE_CHILD, arguments, &process) != ERROR_SUCCESS) return 0xFFFFFFFFu;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0xFFFFFFFFu;
  GetExitCodeProcess(process, &code);
  if (pid) *pid = GetProcessId(process);
  CloseHandle(process);
  return code;
}

TEST_F(ServicesTest, ServiceStartedByAnotherProcessOutlivesItAndEveryProcessSeesOneState) {
  // The child processes act elevated too.
  setenv("KAVREL_ELEVATED", "1", 1);
  const fs::path info = scratch_ / "info";
  Handle service = Create(u"Shared", ChildCommand("--report --info " + info.string()));
  ASSERT_TRUE(service);

  DWORD starter = 0;
  // The name is given in lower case. RunChild has returned, so the starter has already exited
  // while the service keeps running.
  ASSERT_EQ(RunChild({"--start", "shared"}, &starter), ERROR_SUCCESS);
  const SERVICE_STATUS_PROCESS running = WaitForState(service.get(), SERVICE_RUNNING);
  ASSERT_EQ(running.dwCurrentState, SERVICE_RUNNING);
  EXPECT_NE(running.dwProcessId, starter);
  EXPECT_TRUE(ProcessRunning(running.dwProcessId));
  ASSERT_TRUE(WaitForFile(info));
  EXPECT_EQ(ReadInfo(info).at("sid"), std::to_string(running.dwProcessId));

  const fs::path seen = scratch_ / "seen";
  ASSERT_EQ(RunChild({"--query", "SHARED", seen.string()}), ERROR_SUCCESS);
  // The child writes the state, the process id and a third number. State 4 is SERVICE_RUNNING and
  // state 1 is SERVICE_STOPPED.
  EXPECT_EQ(ReadAll(seen), "4 " + std::to_string(running.dwProcessId) + " 0\n");
  // Exit statuses keep only the low byte of the error. For example, ERROR_SERVICE_ALREADY_RUNNING
  // is 1056 (0x420), which arrives as 0x20.
  EXPECT_EQ(RunChild({"--start", "Shared"}), ERROR_SERVICE_ALREADY_RUNNING & 0xFF);

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
  ASSERT_EQ(WaitForState(service.get(), SERVICE_STOPPED).dwCurrentState, SERVICE_STOPPED);
  ASSERT_EQ(RunChild({"--query", "Shared", seen.string()}), ERROR_SUCCESS);
  EXPECT_EQ(ReadAll(seen), "1 0 0\n");
  EXPECT_EQ(RunChild({"--query", "Nobody", seen.string()}), ERROR_SERVICE_DOES_NOT_EXIST & 0xFF);
  unsetenv("KAVREL_ELEVATED");
}

TEST_F(ServicesTest, ConcurrentStartsFromManyProcessesRunOneService) {
  setenv("KAVREL_ELEVATED", "1", 1);
  Handle service = Create(u"Contested", ChildCommand("--report"));
  ASSERT_TRUE(service);
  std::vector<HANDLE> starters(4);
  // Four processes race to start the same service, and exactly one may win.
  for (HANDLE& h : starters)
    ASSERT_EQ(StartHostProgram(KAVREL_SERVICE_CHILD, {"--start", "Contested"}, &h), ERROR_SUCCESS);
  int started = 0, refused = 0;
  for (HANDLE h : starters) {
    WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    CloseHandle(h);
    started += code == ERROR_SUCCESS;
    refused += code == (ERROR_SERVICE_ALREADY_RUNNING & 0xFF);
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(refused, 3);
  const SERVICE_STATUS_PROCESS running = WaitForState(service.get(), SERVICE_RUNNING);
  ASSERT_EQ(running.dwCurrentState, SERVICE_RUNNING);
  // No second copy runs unnoticed.
  std::string others;
  // Every /proc entry whose environment names this service, other than the running pid, counts as
  // a stray copy. Entries that cannot be read give an empty string and are skipped.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string environ = ReadAll(entry.path() / "environ");
    if (environ.find("KAVREL_SERVICE_NAME=Contested") != std::string::npos &&
        entry.path().filename() != std::to_string(running.dwProcessId))
      others += entry.path().filename().string() + " ";
  }
  EXPECT_EQ(others, "");
  unsetenv("KAVREL_ELEVATED");
}

TEST_F(ServicesTest, OnlyTheServiceProcessReportsItsStatus) {
  Handle service = Create(u"Quiet", ChildCommand(""));
  ASSERT_TRUE(service);
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr));
  const SERVICE_STATUS running{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  // A process that is not the service's own cannot report its status, whether the name exists or
  // not. State 9 is no service state and fails with ERROR_INVALID_DATA instead.
  EXPECT_FALSE(SetServiceStatus(u"Quiet", &running));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetServiceStatus(u"Nobody", &running));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  const SERVICE_STATUS bogus{SERVICE_WIN32_OWN_PROCESS, 9, 0, 0, 0, 0, 0};
  EXPECT_FALSE(SetServiceStatus(u"Quiet", &bogus));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  // The status is still the manager's: freshly started.
  const SERVICE_STATUS_PROCESS status = Query(service.get());
  EXPECT_EQ(status.dwCurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(status.dwWaitHint, kServiceStartWaitHint);
}

TEST_F(ServicesTest, ImagePathIsExpandedAndFoundInTheNativeSystemFolder) {
  // Only System32 has the program: a 32-bit view (SysWOW64) would not find it.
  const fs::path system32 = machine_.Machine().DriveC() / "Windows" / "System32";
  // The copy has no .exe suffix, yet the command line names kavrel-svc.exe. %SystemRoot% must
  // expand to the machine's Windows folder, and the start must still find the program there.
  fs::copy_file(KAVREL_SERVICE_CHILD, system32 / "kavrel-svc");
  Handle service = Create(u"Expanded", u"%SystemRoot%\\System32\\kavrel-svc.exe --report");
  ASSERT_TRUE(service);
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  EXPECT_EQ(WaitForState(service.get(), SERVICE_RUNNING).dwCurrentState, SERVICE_RUNNING);
}

}  // namespace
