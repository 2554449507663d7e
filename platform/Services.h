// The service control manager of the emulated computer. Services are defined where
// Windows defines them (HKLM\SYSTEM\CurrentControlSet\Services\<name>: Type, Start,
// ErrorControl, ImagePath, DisplayName); their run state is kept under the machine root
// so that every process sees the same services. Starting a service runs its ImagePath
// as a real process, detached from the caller; the service is running for as long as
// that process lives. Opening the manager or a service with rights beyond query and
// enumerate needs an elevated process, as on Windows.
#pragma once

#include "platform/WinTypes.h"

namespace Kavrel::Platform {

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

// Manager rights.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
// Service rights.
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
constexpr DWORD DELETE = 0x00010000;

// Types, start types, error control.
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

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
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;

// Errors.
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;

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

// machine must be null or empty (this computer); database null or "ServicesActive".
SC_HANDLE OpenSCManagerW(const WCHAR* machine, const WCHAR* database, DWORD access);
SC_HANDLE OpenServiceW(SC_HANDLE manager, const WCHAR* serviceName, DWORD access);
SC_HANDLE CreateServiceW(SC_HANDLE manager, const WCHAR* serviceName, const WCHAR* displayName, DWORD access,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const WCHAR* binaryPathName,
                         const WCHAR* loadOrderGroup, DWORD* tagId, const WCHAR* dependencies,
                         const WCHAR* serviceStartName, const WCHAR* password);
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);
// A buffer under 36 bytes fails with ERROR_INSUFFICIENT_BUFFER and *bytesNeeded = 36.
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufferSize,
                          DWORD* bytesNeeded);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL StartServiceW(SC_HANDLE service, DWORD argumentCount, const WCHAR** arguments);
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

// For a program that runs as a service (started by StartServiceW): reports its state
// to the manager, as a real service does through its status handle. A service program
// that never reports counts as running once its process has started.
BOOL SetServiceStatus(const WCHAR* serviceName, const SERVICE_STATUS* status);

}  // namespace Kavrel::Platform
