/*
 * Carries out the kavrel-sc commands against the service control manager and prints sc.exe's
 * output for each. Every command but Create goes through OpenBoth, which opens the manager and
 * then the named service with the access that command needs. It prints a failing step through
 * Failed and hands back both handles in scope-bound holders, which close service then manager when
 * the command returns. Start and Query then read the status with QueryServiceStatusEx and print
 * the block with PID lines; Stop prints the status ControlService returns, without them. Each
 * command returns the Win32 error of its failed step, or 0.
 */
#include "ScCommands.h"

#include <cstdio>
#include <ostream>

#include "platform/kernel/Text.h"
#include "platform/services/Services.h"

namespace Kavrel::ScTool {
namespace {
using namespace Platform;

// Closes a handle of the service control manager when the scope ends.
class Scoped {
 public:
  // Takes ownership of the handle; a null handle is allowed and is then never closed.
  explicit Scoped(SC_HANDLE handle) : handle_(handle) {}
  ~Scoped() {
    if (handle_) CloseServiceHandle(handle_);
  }
  // Copying is deleted so one handle can't be closed twice.
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// Lowercase hexadecimal without a 0x prefix, e.g. 272 gives "110"; callers add "0x" where the
// block shows it. A DWORD needs at most 8 digits, so 16 bytes hold it with its terminator.
std::string Hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// Prints the failure block and returns the error unchanged, so callers can return its result
// directly.
DWORD Failed(std::ostream& out, const char* function, DWORD error) {
  out << "[SC] " << function << " FAILED " << error << ":\n\n" << ErrorText(error) << "\n\n";
  return error;
}

// The interactive flag is masked off before matching, so 0x110 still names WIN32_OWN_PROCESS and
// PrintStatus appends " (interactive)" for the flag; any other type gives an empty name.
const char* TypeName(DWORD type) {
  switch (type & ~SERVICE_INTERACTIVE_PROCESS) {
    case SERVICE_KERNEL_DRIVER:
      return "KERNEL_DRIVER";
    case SERVICE_WIN32_OWN_PROCESS:
      return "WIN32_OWN_PROCESS";
    case SERVICE_WIN32_SHARE_PROCESS:
      return "WIN32_SHARE_PROCESS";
    default:
      return "";
  }
}

// An unknown state gives an empty name, leaving only its number on the STATE line.
const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "";
  }
}

// sc.exe's status block; the process lines only when the process id is known (queryex).
void PrintStatus(std::ostream& out, const std::string& name, const SERVICE_STATUS& s, const DWORD* pid) {
  const char* indent = "        ";
  out << "\nSERVICE_NAME: " << name << "\n";
  // TYPE shows the hex with no 0x before it, while STATE and the exit codes print decimal first
  // and hex in parentheses.
  out << indent << "TYPE               : " << Hex(s.dwServiceType) << "  " << TypeName(s.dwServiceType)
      << ((s.dwServiceType & SERVICE_INTERACTIVE_PROCESS) ? " (interactive)" : "") << "\n";
  out << indent << "STATE              : " << s.dwCurrentState << "  " << StateName(s.dwCurrentState) << "\n";
  // Only these three flags of dwControlsAccepted pick the words; other accepted controls are not
  // shown.
  out << indent << "                        ("
      << ((s.dwControlsAccepted & SERVICE_ACCEPT_STOP) ? "STOPPABLE" : "NOT_STOPPABLE") << ", "
      << ((s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) ? "PAUSABLE" : "NOT_PAUSABLE") << ", "
      << ((s.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN) ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN")
      << ")\n";
  out << indent << "WIN32_EXIT_CODE    : " << s.dwWin32ExitCode << "  (0x" << Hex(s.dwWin32ExitCode) << ")\n";
  out << indent << "SERVICE_EXIT_CODE  : " << s.dwServiceSpecificExitCode << "  (0x"
      << Hex(s.dwServiceSpecificExitCode) << ")\n";
  out << indent << "CHECKPOINT         : 0x" << Hex(s.dwCheckPoint) << "\n";
  out << indent << "WAIT_HINT          : 0x" << Hex(s.dwWaitHint) << "\n";
  // A null pid leaves out the PID and FLAGS lines; FLAGS is printed with nothing after it.
  if (pid) {
    out << indent << "PID                : " << *pid << "\n";
    out << indent << "FLAGS              :\n";
  }
}

// Copies the first seven fields into a SERVICE_STATUS and passes the process id, so this block
// gains the PID lines.
void PrintStatus(std::ostream& out, const std::string& name, const SERVICE_STATUS_PROCESS& s) {
  const SERVICE_STATUS shortStatus{
      s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode,
      s.dwCheckPoint,  s.dwWaitHint};
  PrintStatus(out, name, shortStatus, &s.dwProcessId);
}

// Returns 0 or the call's last error, so callers can test it in an if; the needed size is ignored
// because the structure has a fixed size.
DWORD ReadStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status),
                              sizeof *status, &needed)
             ? ERROR_SUCCESS
             : GetLastError();
}

// The manager and one of its services, each closed when the scope ends. `error` is the
// failed step's error, already printed; 0 when both are open.
struct OpenedService {
  // Declared before service, so the service handle is destroyed first.
  Scoped manager;
  Scoped service;
  DWORD error;
};

// openName labels a failure of the second step in the printed message. On a manager failure both
// holders are null; on a service failure the manager handle stays in the result so it is still
// closed when the caller's value ends.
OpenedService OpenBoth(const std::string& name, DWORD managerAccess, DWORD serviceAccess,
                       const char* openName, std::ostream& out) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, managerAccess);
  if (!manager) {
    const DWORD error = Failed(out, "OpenSCManager", GetLastError());
    return {Scoped(nullptr), Scoped(nullptr), error};
  }
  // The UTF-8 name is converted to UTF-16 for the wide call.
  SC_HANDLE service = OpenServiceW(manager, Utf8ToUtf16(name).c_str(), serviceAccess);
  if (!service) {
    const DWORD error = Failed(out, openName, GetLastError());
    return {Scoped(manager), Scoped(nullptr), error};
  }
  return {Scoped(manager), Scoped(service), ERROR_SUCCESS};
}

// Reads the service's status and prints sc.exe's block for it.
DWORD PrintCurrentStatus(std::ostream& out, const std::string& name, SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  // A failed read prints QueryServiceStatusEx's failure and returns its error instead of a block.
  if (DWORD e = ReadStatus(service, &status)) return Failed(out, "QueryServiceStatusEx", e);
  PrintStatus(out, name, status);
  return ERROR_SUCCESS;
}

}  // namespace

// Known codes get fixed text and the four registry errors share one; any other code gives "Error
// N.", e.g. 42 gives "Error 42.".
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_INVALID_NAME:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_BAD_EXE_FORMAT:
      return "%1 is not a valid Win32 application.";
    case ERROR_INVALID_SERVICE_CONTROL:
      return "The requested control is not valid for this service.";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
      return "The service did not respond to the start or control request in a timely fashion.";
    case ERROR_SERVICE_ALREADY_RUNNING:
      return "An instance of the service is already running.";
    case ERROR_SERVICE_DISABLED:
      return "The service cannot be started, either because it is disabled or because it has no enabled "
             "devices "
             "associated with it.";
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return "The specified service does not exist as an installed service.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
      return "The service cannot accept control messages at this time.";
    case ERROR_SERVICE_NOT_ACTIVE:
      return "The service has not been started.";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return "The specified service has been marked for deletion.";
    case ERROR_SERVICE_EXISTS:
      return "The specified service already exists.";
    case ERROR_CANTOPEN:
    case ERROR_CANTREAD:
    case ERROR_CANTWRITE:
    case ERROR_BADDB:
      return "The configuration registry database is unavailable or corrupt.";
    default:
      return "Error " + std::to_string(error) + ".";
  }
}

DWORD Create(const CreateOptions& options, std::ostream& out) {
  // Opens the manager itself with only SC_MANAGER_CREATE_SERVICE access rather than going through
  // OpenBoth.
  Scoped manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager) return Failed(out, "OpenSCManager", GetLastError());
  const WString name = Utf8ToUtf16(options.name);
  const WString path = Utf8ToUtf16(options.binaryPath);
  // display stays empty when no name was given, and the call then gets null instead of an empty
  // string.
  const WString display = options.displayName ? Utf8ToUtf16(*options.displayName) : WString();
  // Uses SERVICE_ERROR_NORMAL with null group, tag, dependencies, account and password; the new
  // handle is closed as soon as the function returns.
  Scoped service(CreateServiceW(manager.get(), name.c_str(), options.displayName ? display.c_str() : nullptr,
                                SERVICE_ALL_ACCESS, options.serviceType, options.startType,
                                SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr,
                                nullptr));
  if (!service) return Failed(out, "CreateService", GetLastError());
  out << "[SC] CreateService SUCCESS\n";
  return ERROR_SUCCESS;
}

DWORD Start(const std::string& name, std::ostream& out) {
  // Query access is requested along with start access because the status is read after starting.
  const OpenedService opened =
      OpenBoth(name, SC_MANAGER_CONNECT, SERVICE_START | SERVICE_QUERY_STATUS, "OpenService", out);
  if (opened.error) return opened.error;
  if (!StartServiceW(opened.service.get(), 0, nullptr)) return Failed(out, "StartService", GetLastError());
  // On success the block comes from a fresh status read, so it carries the PID lines.
  return PrintCurrentStatus(out, name, opened.service.get());
}

DWORD Stop(const std::string& name, std::ostream& out) {
  // Only stop access is requested, so the status printed is the one ControlService fills in,
  // without PID lines.
  const OpenedService opened = OpenBoth(name, SC_MANAGER_CONNECT, SERVICE_STOP, "OpenService", out);
  if (opened.error) return opened.error;
  SERVICE_STATUS status{};
  if (!ControlService(opened.service.get(), SERVICE_CONTROL_STOP, &status))
    return Failed(out, "ControlService", GetLastError());
  PrintStatus(out, name, status, nullptr);
  return ERROR_SUCCESS;
}

DWORD Query(const std::string& name, std::ostream& out) {
  const OpenedService opened =
      OpenBoth(name, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS, "EnumQueryServicesStatus:OpenService", out);
  if (opened.error) return opened.error;
  return PrintCurrentStatus(out, name, opened.service.get());
}

DWORD Delete(const std::string& name, std::ostream& out) {
  // Requests DELETE access only; after DeleteService the handles close when opened leaves scope.
  const OpenedService opened = OpenBoth(name, SC_MANAGER_CONNECT, DELETE, "OpenService", out);
  if (opened.error) return opened.error;
  if (!DeleteService(opened.service.get())) return Failed(out, "DeleteService", GetLastError());
  out << "[SC] DeleteService SUCCESS\n";
  return ERROR_SUCCESS;
}

}  // namespace Kavrel::ScTool
