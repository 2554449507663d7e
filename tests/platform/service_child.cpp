// The program the service tests run as a service, and as a second process that starts or
// queries services.
//
//   As a service (the name comes from KAVREL_SERVICE_NAME):
//     --report            report to the manager (without it: never report)
//     --checkpoints N     report START_PENDING with check points 1..N before RUNNING
//     --wait-hint MS      the wait hint of those reports (default 3000)
//     --gate DIR          before each report after the first, wait for the file DIR/<k>,
//                         k being the check point last reported
//     --exit-after MS     end on its own (exit code 3) after MS
//     --exit-when FILE    end on its own (exit code 3) once FILE exists
//     --exit-code N       with --report: report STOPPED (1066, service-specific N) first
//     --ignore-term       survive SIGTERM (noting it in the file DIR/term when --gate)
//     --info FILE         write what it sees (name, pid, session, folder, arguments, ...)
//   Otherwise:
//     --start NAME        start the service NAME; exit code: the Win32 error
//     --query NAME FILE   write "<state> <pid> <exit code>" of NAME to FILE; exit code:
//                         the Win32 error
//
// A service also ends when its machine root has gone, so a failed test never leaves it
// running.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Text.h"
#include "platform/services/Services.h"

namespace {
namespace fs = std::filesystem;
using namespace Kavrel::Platform;
using Clock = std::chrono::steady_clock;

std::atomic<bool> g_term{false};
std::atomic<int> g_termCount{0};
void OnTerm(int) { g_term = true; }
void CountTerm(int) { ++g_termCount; }

struct Options {
  bool report = false;
  int checkpoints = 0;
  DWORD waitHint = 3000;
  std::string gate;
  long exitAfterMs = -1;
  std::string exitWhen;
  long exitCode = -1;
  bool ignoreTerm = false;
  std::string info;
  std::string start;
  std::string query;
  std::string queryOut;
  std::vector<std::string> rest;
};

WString ServiceName() {
  const char* name = std::getenv("KAVREL_SERVICE_NAME");
  return Utf8ToUtf16(name ? name : "");
}

void Report(DWORD state, DWORD checkPoint, DWORD waitHint, DWORD controls, DWORD exitCode = 0,
            DWORD specific = 0) {
  const SERVICE_STATUS status{
      SERVICE_WIN32_OWN_PROCESS, state, controls, exitCode, specific, checkPoint, waitHint};
  if (!SetServiceStatus(ServiceName().c_str(), &status)) std::_Exit(40);
}

bool MachineGone() {
  const char* root = std::getenv("KAVREL_MACHINE");
  std::error_code ec;
  return root && !fs::exists(root, ec);
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// Waits for a file; false when the machine went away meanwhile.
bool WaitForFile(const fs::path& file) {
  std::error_code ec;
  while (!fs::exists(file, ec)) {
    if (MachineGone()) return false;
    Pause();
  }
  return true;
}

void WriteAtomically(const fs::path& file, const std::string& text) {
  const fs::path tmp = file.string() + ".tmp";
  std::ofstream(tmp, std::ios::binary) << text;
  fs::rename(tmp, file);
}

void WriteInfo(const Options& o, int argc, char** argv) {
  std::string text;
  const char* machine = std::getenv("KAVREL_MACHINE");
  const char* elevated = std::getenv("KAVREL_ELEVATED");
  text += "name=" + Utf16ToUtf8(ServiceName()) + "\n";
  text += "pid=" + std::to_string(getpid()) + "\n";
  text += "sid=" + std::to_string(getsid(0)) + "\n";
  text += "pgid=" + std::to_string(getpgrp()) + "\n";
  text += "ppid=" + std::to_string(getppid()) + "\n";
  text += "cwd=" + fs::current_path().string() + "\n";
  text += std::string("machine=") + (machine ? machine : "") + "\n";
  text += std::string("elevated=") + (elevated ? elevated : "") + "\n";
  std::error_code ec;
  text += "stdout=" + fs::read_symlink("/proc/self/fd/1", ec).string() + "\n";
  for (int i = 1; i < argc; ++i) text += std::string("arg=") + argv[i] + "\n";
  WriteAtomically(o.info, text);
}

int RunStart(const std::string& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return static_cast<int>(GetLastError());
  SC_HANDLE service = OpenServiceW(manager, Utf8ToUtf16(name).c_str(), SERVICE_START);
  DWORD error = service ? ERROR_SUCCESS : GetLastError();
  if (service && !StartServiceW(service, 0, nullptr)) error = GetLastError();
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return static_cast<int>(error);
}

int RunQuery(const std::string& name, const std::string& out) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return static_cast<int>(GetLastError());
  SC_HANDLE service = OpenServiceW(manager, Utf8ToUtf16(name).c_str(), SERVICE_QUERY_STATUS);
  DWORD error = service ? ERROR_SUCCESS : GetLastError();
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (service && !QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                       sizeof status, &needed))
    error = GetLastError();
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (error == ERROR_SUCCESS) {
    WriteAtomically(out, std::to_string(status.dwCurrentState) + " " + std::to_string(status.dwProcessId) +
                             " " + std::to_string(status.dwWin32ExitCode) + "\n");
  }
  return static_cast<int>(error);
}

int RunService(const Options& o, int argc, char** argv) {
  if (o.ignoreTerm) {
    signal(SIGTERM, CountTerm);
  } else {
    signal(SIGTERM, OnTerm);
  }
  if (!o.info.empty()) WriteInfo(o, argc, argv);
  const auto started = Clock::now();
  auto shouldExit = [&] {
    std::error_code ec;
    if (o.exitAfterMs >= 0 && Clock::now() - started >= std::chrono::milliseconds(o.exitAfterMs)) return true;
    if (!o.exitWhen.empty() && fs::exists(o.exitWhen, ec)) return true;
    return MachineGone();
  };

  if (o.report) {
    for (int k = 1; k <= o.checkpoints; ++k) {
      if (k > 1 && !o.gate.empty() && !WaitForFile(fs::path(o.gate) / std::to_string(k - 1))) return 3;
      Report(SERVICE_START_PENDING, static_cast<DWORD>(k), o.waitHint, 0);
    }
    if (o.checkpoints > 0 && !o.gate.empty() &&
        !WaitForFile(fs::path(o.gate) / std::to_string(o.checkpoints)))
      return 3;
    Report(SERVICE_RUNNING, 0, 0, SERVICE_ACCEPT_STOP);
  }
  int termsNoted = 0;
  while (!g_term) {
    if (g_termCount > termsNoted && !o.gate.empty()) {
      termsNoted = g_termCount;
      WriteAtomically(fs::path(o.gate) / "term", std::to_string(termsNoted));
    }
    if (shouldExit()) {
      if (o.report && o.exitCode >= 0)
        Report(SERVICE_STOPPED, 0, 0, 0, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(o.exitCode));
      return 3;
    }
    Pause();
  }
  if (o.report) {
    Report(SERVICE_STOP_PENDING, 1, 1000, 0);
    Report(SERVICE_STOPPED, 0, 0, 0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--report")
      o.report = true;
    else if (a == "--checkpoints")
      o.checkpoints = std::atoi(next().c_str());
    else if (a == "--wait-hint")
      o.waitHint = static_cast<DWORD>(std::atol(next().c_str()));
    else if (a == "--gate")
      o.gate = next();
    else if (a == "--exit-after")
      o.exitAfterMs = std::atol(next().c_str());
    else if (a == "--exit-when")
      o.exitWhen = next();
    else if (a == "--exit-code")
      o.exitCode = std::atol(next().c_str());
    else if (a == "--ignore-term")
      o.ignoreTerm = true;
    else if (a == "--info")
      o.info = next();
    else if (a == "--start")
      o.start = next();
    else if (a == "--query") {
      o.query = next();
      o.queryOut = next();
    } else
      o.rest.push_back(a);
  }
  if (!o.start.empty()) return RunStart(o.start);
  if (!o.query.empty()) return RunQuery(o.query, o.queryOut);
  return RunService(o, argc, argv);
}
