/*
 * Implements the service test fixture's setup and status polling. SetUp marks the process as
 * elevated, opens the service control manager, and creates a scratch folder under the temporary
 * machine root. Query reads one status. WaitFor re-reads the status every 20 ms until the caller's
 * check passes or 30 s have elapsed, and WaitForState is the common case of waiting for a single
 * state.
 */
#include "tests/support/ServiceFixture.h"

#include <chrono>
#include <thread>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Test {

using namespace Kavrel::Platform;

void ServiceFixture::SetUp() {
  // Elevation is set before the manager is opened, so the open that asks for SC_MANAGER_ALL_ACCESS
  // is made as an elevated caller.
  SetElevatedForTesting(true);
  manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager_, nullptr) << GetLastError();
  scratch_ = machine_.Root() / "scratch";
  std::filesystem::create_directories(scratch_);
}

WString ServiceFixture::ServiceCommand(const std::string& program, const std::string& arguments) {
  // The program's Windows path is quoted so that spaces in it stay one argument, and the arguments
  // follow after a single space, unquoted.
  return u"\"" + FromHostPath(program) + u"\" " + Utf8ToUtf16(arguments);
}

SERVICE_STATUS_PROCESS ServiceFixture::Query(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                   sizeof status, &needed))
      << GetLastError();
  return status;
}

SERVICE_STATUS_PROCESS ServiceFixture::WaitFor(SC_HANDLE service, const StatusTest& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  SERVICE_STATUS_PROCESS status = Query(service);
  // The check runs before the first sleep, so a state that is already reached returns at once. On
  // timeout, the last status read is returned and the caller's own expectation decides the
  // outcome.
  while (!done(status) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = Query(service);
  }
  return status;
}

SERVICE_STATUS_PROCESS ServiceFixture::WaitForState(SC_HANDLE service, DWORD state) {
  return WaitFor(service, [state](const auto& s) { return s.dwCurrentState == state; });
}

}  // namespace Kavrel::Test
