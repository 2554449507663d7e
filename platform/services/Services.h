// The service control manager of the emulated computer. Services are defined where
// Windows defines them (HKLM\SYSTEM\CurrentControlSet\Services\<name>: Type, Start,
// ErrorControl, ImagePath, DisplayName, ObjectName); their run state is kept under the
// machine root (session/services.db) so that every process sees the same services.
// Names are case-insensitive; a key without a Type value is no service.
//
// Rights. The manager always grants SC_MANAGER_CONNECT. Without elevation only
// SC_MANAGER_CONNECT, SC_MANAGER_ENUMERATE_SERVICE, SC_MANAGER_QUERY_LOCK_STATUS and
// READ_CONTROL (manager) and SERVICE_QUERY_CONFIG, SERVICE_QUERY_STATUS,
// SERVICE_ENUMERATE_DEPENDENTS, SERVICE_INTERROGATE and READ_CONTROL (service) are
// granted; asking for more fails with ERROR_ACCESS_DENIED. Each handle keeps the rights
// it was granted, and every call checks the right it needs.
//
// Running. StartServiceW expands ImagePath (%SystemRoot% ...), finds its program as
// CreateProcessW does (a missing program: ERROR_FILE_NOT_FOUND) and runs it as a real
// process detached from the caller: in a session and process group of its own, not a
// child of the caller (it outlives it), standard streams on /dev/null, working folder
// C:\Windows\System32, the caller's environment plus KAVREL_SERVICE_NAME=<name>,
// KAVREL_MACHINE=<machine root> and KAVREL_ELEVATED=1 (services run as LocalSystem).
// Start arguments are appended to the program's command line. The service runs exactly
// as long as that process lives (its id and kernel start time are kept, so a reused
// process id is never taken for it).
//
// States. Right after the start the service is START_PENDING (check point 0, wait hint
// kServiceStartWaitHint = 2000 ms, as Windows reports a fresh start; it accepts STOP,
// which a signal can always deliver). A program that reports with SetServiceStatus owns
// its state from its first report on. A program that has not reported when the wait
// hint has passed, and still runs, counts as RUNNING (accepting STOP). When the process
// has ended the service is STOPPED with process id 0 and dwWin32ExitCode: what the
// program reported with SERVICE_STOPPED, else 0 when a stop had been asked for, else
// ERROR_PROCESS_ABORTED (1067, the service ended unexpectedly). A reported
// SERVICE_STOPPED ends the service at once.
//
// Stopping. ControlService(SERVICE_CONTROL_STOP) sends SIGTERM to the process and makes
// the service STOP_PENDING until the process ends; a process still alive after the
// bound, SIGKILL. The bound is HKLM\SYSTEM\CurrentControlSet\Control's REG_SZ value
// WaitToKillServiceTimeout in milliseconds (Windows' limit for services to stop), 5000
// when it is absent.
//
// Deleting. DeleteService sets DeleteFlag = 1; the service's key and state go when the
// service is stopped and no process holds a handle to it any more. From then on it is
// ERROR_SERVICE_DOES_NOT_EXIST even when the key could not be removed yet (the last
// handle was closed by a process without elevation): the next elevated open or create
// removes it.
#pragma once

#include <memory>

#include "platform/kernel/File.h"
#include "platform/kernel/WinTypes.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Platform {

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

// Manager rights.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
// Service rights.
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
// The standard and generic rights (DELETE, READ_CONTROL, GENERIC_*) are those of
// platform/kernel/File.h and platform/registry/Registry.h.

// Types, start types, error control.
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

// States.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls and the controls a service accepts.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

// The wait hint of a service that was just started and has not reported yet (ms).
constexpr DWORD kServiceStartWaitHint = 2000;

// Errors.
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_DATABASE_DOES_NOT_EXIST = 1065;
constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

// 36 bytes, as QueryServiceStatusEx fills it.
struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};
static_assert(sizeof(SERVICE_STATUS_PROCESS) == 36);

// One service control manager serves the process; tests may substitute their own. Each
// operation returns ERROR_SUCCESS or a Win32 error; outputs are written only on success
// unless said otherwise.
class IServiceControlManager {
 public:
  virtual ~IServiceControlManager() = default;

  virtual DWORD OpenManager(const WCHAR* machine, const WCHAR* database, DWORD access,
                            SC_HANDLE* manager) = 0;
  virtual DWORD OpenService(SC_HANDLE manager, const WCHAR* serviceName, DWORD access,
                            SC_HANDLE* service) = 0;
  virtual DWORD CreateService(SC_HANDLE manager, const WCHAR* serviceName, const WCHAR* displayName,
                              DWORD access, DWORD serviceType, DWORD startType, DWORD errorControl,
                              const WCHAR* binaryPathName, const WCHAR* loadOrderGroup, DWORD* tagId,
                              const WCHAR* dependencies, const WCHAR* serviceStartName,
                              SC_HANDLE* service) = 0;
  virtual DWORD DeleteService(SC_HANDLE service) = 0;
  virtual DWORD CloseHandle(SC_HANDLE handle) = 0;
  virtual DWORD QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) = 0;
  virtual DWORD StartService(SC_HANDLE service, DWORD argumentCount, const WCHAR** arguments) = 0;
  // *status is filled on success and also with ERROR_INVALID_SERVICE_CONTROL,
  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL and ERROR_SERVICE_NOT_ACTIVE, as on Windows.
  virtual DWORD Control(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) = 0;
  virtual DWORD SetStatus(const WCHAR* serviceName, const SERVICE_STATUS* status) = 0;
};

// The manager of the current machine root (follows SetMachine).
std::shared_ptr<IServiceControlManager> ServiceControlManager();
// nullptr: back to the machine's own.
void SetServiceControlManager(std::shared_ptr<IServiceControlManager> manager);

// The Win32 names, forwarding to ServiceControlManager(); failures set the last error.
// machine must be null or empty (this computer; else RPC_S_SERVER_UNAVAILABLE); database
// null or "ServicesActive" (else ERROR_DATABASE_DOES_NOT_EXIST).
SC_HANDLE OpenSCManagerW(const WCHAR* machine, const WCHAR* database, DWORD access);
// ERROR_SERVICE_DOES_NOT_EXIST for an unknown name, ERROR_INVALID_NAME for an empty one
// or one holding '\' or '/'.
SC_HANDLE OpenServiceW(SC_HANDLE manager, const WCHAR* serviceName, DWORD access);
// Needs SC_MANAGER_CREATE_SERVICE. Own- or share-process services only (optionally
// interactive); start type auto, demand or disabled. ERROR_SERVICE_EXISTS for a taken
// name, ERROR_SERVICE_MARKED_FOR_DELETE while the old one is still being deleted. The
// password is never stored.
SC_HANDLE CreateServiceW(SC_HANDLE manager, const WCHAR* serviceName, const WCHAR* displayName, DWORD access,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const WCHAR* binaryPathName,
                         const WCHAR* loadOrderGroup, DWORD* tagId, const WCHAR* dependencies,
                         const WCHAR* serviceStartName, const WCHAR* password);
// Needs DELETE; ERROR_SERVICE_MARKED_FOR_DELETE the second time.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);
// A buffer under 36 bytes fails with ERROR_INSUFFICIENT_BUFFER and *bytesNeeded = 36.
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufferSize,
                          DWORD* bytesNeeded);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
// ERROR_SERVICE_DISABLED (Start = 4), ERROR_SERVICE_ALREADY_RUNNING (not stopped),
// ERROR_SERVICE_MARKED_FOR_DELETE, or the error of finding and running the program.
BOOL StartServiceW(SC_HANDLE service, DWORD argumentCount, const WCHAR** arguments);
// SERVICE_CONTROL_STOP (needs SERVICE_STOP): ERROR_SERVICE_NOT_ACTIVE when stopped,
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL while stopping (or while a reporting program's pending
// state does not accept STOP), ERROR_INVALID_SERVICE_CONTROL when a reporting program
// does not accept STOP. SERVICE_CONTROL_INTERROGATE (needs SERVICE_INTERROGATE): the
// status, ERROR_SERVICE_NOT_ACTIVE when stopped. Other controls are not emulated:
// ERROR_SERVICE_NOT_ACTIVE when stopped, else ERROR_INVALID_SERVICE_CONTROL.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

// For a program that runs as a service (started by StartServiceW): reports its state
// to the manager, as a real service does through its status handle. Only the service's
// own process may report (others: ERROR_INVALID_HANDLE); a state outside 1 to 7 is
// ERROR_INVALID_DATA. A program that never reports counts as running once the start's
// wait hint has passed (see above).
BOOL SetServiceStatus(const WCHAR* serviceName, const SERVICE_STATUS* status);

}  // namespace Kavrel::Platform
