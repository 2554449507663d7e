// Process snapshots (CreateToolhelp32Snapshot with TH32CS_SNAPPROCESS) and opening a
// running process by id (OpenProcess), over the host's process table.
//
// Every host process the caller may see is in a snapshot, the emulated computer's
// programs among them (they are host processes). szExeFile is the file name the process
// was started from: the name of an ELF program's file, or of a "#!" script's file (not
// its interpreter's), as Windows shows the .exe a process runs. A program the emulated
// computer found under its bare name for "X.exe" shows as "X", the file's real name.
#pragma once

#include <cstdint>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_BAD_LENGTH = 24;

struct PROCESSENTRY32W {
  DWORD dwSize = sizeof(PROCESSENTRY32W);
  DWORD cntUsage = 0;
  DWORD th32ProcessID = 0;
  std::uintptr_t th32DefaultHeapID = 0;
  DWORD th32ModuleID = 0;
  DWORD cntThreads = 0;
  DWORD th32ParentProcessID = 0;
  LONG pcPriClassBase = 0;
  DWORD dwFlags = 0;
  WCHAR szExeFile[260] = {};
};

// A snapshot of the processes running now; INVALID_HANDLE_VALUE with
// ERROR_INVALID_PARAMETER for any other flag. Close it with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The first / next process of the snapshot. FALSE with ERROR_NO_MORE_FILES at the end,
// ERROR_BAD_LENGTH for a dwSize that is not ours, ERROR_INVALID_HANDLE for a handle that
// is not a snapshot.
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

// A handle to a running process, for TerminateProcess, WaitForSingleObject and
// GetExitCodeProcess. Null with ERROR_INVALID_PARAMETER when no such process runs, or
// ERROR_ACCESS_DENIED when it belongs to someone the caller may not signal. The handle
// stays bound to that process even if its id is reused later. A process ended from here
// is killed; Linux keeps no exit code chosen by another process, so its parent sees a
// killed process rather than the code given to TerminateProcess.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

}  // namespace Kavrel::Platform
