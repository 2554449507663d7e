// Processes of the emulated computer: CreateProcessW with Windows' program search,
// process handles (wait, exit code, terminate) and the process's own identity.
//
// Programs are host executables named by Windows paths. Our emulated Windows programs
// are Linux executables whose Windows names end in ".exe": the Windows file
// C:\Dir\Ostrel.exe runs the host file <drive_c>/Dir/Ostrel.exe when it exists, else
// <drive_c>/Dir/Ostrel (same folder, ".exe" dropped, found case-insensitively).
//
// What runs, whatever its name: a file that starts with a "#!" line (a script, run by
// the interpreter that line names) or an ELF program. Any other file, a Windows PE
// image among them, fails with ERROR_BAD_EXE_FORMAT (193) and is never handed to
// another loader the host may have registered. A file without execute permission
// fails with ERROR_ACCESS_DENIED first: Windows has no such permission, so whoever
// places a program on the emulated drive (an installer's package downloaded by the
// program) grants it with SetProgramRunnable.
//
// Program search (no application name given), as Windows does it:
//  - a quoted first token is the program; an unquoted one is tried at every blank in
//    turn ("C:\Program Files\A\b.exe /S" tries C:\Program.exe, then
//    C:\Program Files\A\b.exe), and the first existing program wins;
//  - ".exe" is added when the name has no extension;
//  - a name without a folder is looked for in the calling program's folder, the
//    current folder, System32 (SysWOW64 for a WOW64 process), C:\Windows\System,
//    C:\Windows, then the folders of the host's PATH.
//
// Processes are started without any shell: the rest of the command line is split
// with SplitCommandLine and handed over as the child's arguments; the child's
// GetCommandLineW joins them again behind its own program path, so the child splits
// the same argument vector the parent passed. No handle or file descriptor is
// inherited except the standard handles given with STARTF_USESTDHANDLES (when
// inheritHandles is TRUE); otherwise the child shares the caller's standard streams.
// A reaper waits for every child, so no zombie remains even when its handles are
// closed early.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/Handles.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

using UINT = std::uint32_t;

// Creation flags. CREATE_SUSPENDED is not emulated (ERROR_NOT_SUPPORTED); the console
// and window flags change nothing for a Linux child.
constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

// STARTUPINFOW.dwFlags.
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

struct SECURITY_ATTRIBUTES {
  DWORD nLength = sizeof(SECURITY_ATTRIBUTES);
  void* lpSecurityDescriptor = nullptr;
  BOOL bInheritHandle = FALSE_;
};

struct STARTUPINFOW {
  DWORD cb = sizeof(STARTUPINFOW);
  WCHAR* lpReserved = nullptr;
  WCHAR* lpDesktop = nullptr;
  WCHAR* lpTitle = nullptr;
  DWORD dwX = 0;
  DWORD dwY = 0;
  DWORD dwXSize = 0;
  DWORD dwYSize = 0;
  DWORD dwXCountChars = 0;
  DWORD dwYCountChars = 0;
  DWORD dwFillAttribute = 0;
  DWORD dwFlags = 0;
  WORD wShowWindow = 0;
  WORD cbReserved2 = 0;
  BYTE* lpReserved2 = nullptr;
  HANDLE hStdInput = nullptr;
  HANDLE hStdOutput = nullptr;
  HANDLE hStdError = nullptr;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess = nullptr;
  HANDLE hThread = nullptr;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// A process behind a HANDLE (the primary thread's handle answers the same). Waiting
// ends when the process has ended. Substitute launchers return their own.
class ProcessObject : public KernelObject {
 public:
  virtual DWORD ProcessId() const = 0;
  // STILL_ACTIVE while the process runs.
  virtual DWORD ExitCode() = 0;
  // FALSE with ERROR_ACCESS_DENIED once the process has ended, as Windows.
  virtual BOOL Terminate(UINT exitCode) = 0;
};

// Starts processes; one per process, tests may substitute their own.
class IProcessLauncher {
 public:
  virtual ~IProcessLauncher() = default;
  virtual BOOL CreateProcess(const WCHAR* applicationName, WCHAR* commandLine, BOOL inheritHandles,
                             DWORD creationFlags, const void* environment, const WCHAR* currentDirectory,
                             const STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) = 0;
};

std::shared_ptr<IProcessLauncher> ProcessLauncher();
// nullptr: back to the real launcher.
void SetProcessLauncher(std::shared_ptr<IProcessLauncher> launcher);

// Forwards to ProcessLauncher()-> commandLine may be modified, as on Windows (it is
// not here). environment: null inherits the caller's; otherwise a block of
// "NAME=value" strings ending with an empty one, UTF-16 with
// CREATE_UNICODE_ENVIRONMENT, else in the ANSI code page. Failures: the program not
// found (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND), not runnable (see above), a
// current directory that is not a folder (ERROR_DIRECTORY), neither name nor command
// line (ERROR_INVALID_PARAMETER).
BOOL CreateProcessW(const WCHAR* applicationName, WCHAR* commandLine,
                    const SECURITY_ATTRIBUTES* processAttributes, const SECURITY_ATTRIBUTES* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, const void* environment,
                    const WCHAR* currentDirectory, const STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// STILL_ACTIVE (259) while the process runs. FALSE with ERROR_INVALID_HANDLE for a
// handle that is not a process.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// Ends the process; its exit code becomes `exitCode`.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetProcessId(HANDLE process);
DWORD GetCurrentProcessId();

// Once per process, before any thread writes to a pipe or socket: a write to a pipe or
// connection whose reader has gone fails with an error, as on Windows, instead of ending
// the process with a signal.
void InitializeProcessRuntime();

// The command line the process was started with: its own program path in Windows
// form (quoted when it holds a blank) followed by its arguments, quoted as needed.
const WCHAR* GetCommandLineW();
// What the starter asked for: STARTF_USESHOWWINDOW and wShowWindow when it gave a show
// state (SW_HIDE, ...), nothing else.
void GetStartupInfoW(STARTUPINFOW* startupInfo);

// Gives an existing file on the emulated drive the host's execute permission (for
// every class that may read it), as Windows lets any file of a program format run.
// The program calls it for a package it downloaded and verified, before running it.
// ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for no such file (a
// folder does not count), or another Win32 error.
DWORD SetProgramRunnable(WStringView windowsPath);

// --- Program look-up (also used by the shell) ----------------------------------------

// The host file and the Windows path of the program a name denotes, searched as
// described above (".exe" added when there is no extension). ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
struct FoundProgram {
  std::filesystem::path hostFile;
  WString windowsPath;
};
DWORD FindProgram(WStringView name, FoundProgram* found);

// Starts a host program (found through the host's PATH when it names no folder) with
// these arguments, without a shell, sharing the caller's standard streams. On success
// *process (when not null) receives a process handle to close. A Win32 error.
DWORD StartHostProgram(const std::string& program, const std::vector<std::string>& arguments,
                       HANDLE* process);

}  // namespace Kavrel::Platform
