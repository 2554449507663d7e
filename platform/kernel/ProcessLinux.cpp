/*
 * Starts emulated programs as host processes through posix_spawn and tracks them through handles.
 * The launcher resolves the program with ProgramFile, FindProgram or ProgramOfCommandLine, checks
 * execute permission and format, then fills a SpawnRequest with argv, environment, working folder
 * and optional standard descriptors, which Spawn starts. Each child gets a ChildState shared by
 * its process handle, its primary-thread handle and a detached reaper thread; the reaper records
 * the exit code and wakes waiters, and Terminate records its requested code under the same lock.
 * The show state travels to the child in an environment variable that GetStartupInfoW reads back.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Environment.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/ProcessErrorLinux.h"
#include "platform/kernel/ServiceHolder.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Platform {
namespace fs = std::filesystem;

namespace {

// Carries the show state from CreateProcessW to the child's GetStartupInfoW.
constexpr const char* kShowWindowVariable = "KAVREL_SHOW_WINDOW";

// Exit codes a Windows process reports when it dies the way a signal ends a Linux one.
constexpr DWORD kStatusAccessViolation = 0xC0000005u;
constexpr DWORD kStatusIllegalInstruction = 0xC000001Du;
constexpr DWORD kStatusIntegerDivideByZero = 0xC0000094u;
constexpr DWORD kAbortExitCode = 3;          // abort() of the C runtime
constexpr DWORD kKilledFromOutsideCode = 1;  // as a forced end by another program

// A normal exit keeps its status. A SIGKILL sent by Terminate reports the code Terminate was
// given, and other signals map to the codes above: SIGSEGV gives kStatusAccessViolation, while a
// SIGTERM from another program gives 1.
DWORD ExitCodeFromStatus(int status, bool terminateRequested, DWORD terminateCode) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  // Any status that is neither an exit nor a signal is reported as a forced end.
  if (!WIFSIGNALED(status)) return kKilledFromOutsideCode;
  const int sig = WTERMSIG(status);
  // Only a SIGKILL counts as Terminate's own; a child that died of another signal keeps that
  // signal's code even after Terminate was called.
  if (terminateRequested && sig == SIGKILL) return terminateCode;
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      return kStatusAccessViolation;
    case SIGILL:
      return kStatusIllegalInstruction;
    case SIGFPE:
      return kStatusIntegerDivideByZero;
    case SIGABRT:
      return kAbortExitCode;
    default:
      return kKilledFromOutsideCode;
  }
}

// What the process handle, the thread handle and the reaper share.
struct ChildState {
  // Set once by Spawn before the reaper starts, and never changed afterwards.
  pid_t pid = 0;
  std::mutex lock;
  std::condition_variable ended;
  // exited and exitCode are written only by the reaper, and always under lock.
  bool exited = false;
  DWORD exitCode = STILL_ACTIVE;
  // Lets the reaper tell Terminate's SIGKILL from one sent by anyone else.
  bool terminateRequested = false;
  DWORD terminateCode = 0;

  // INFINITE waits without a limit. Any other value waits at most that long and gives WAIT_TIMEOUT
  // if the reaper has not yet marked the end; 0 just polls. The predicate guards against spurious
  // wakeups.
  DWORD Wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> guard(lock);
    if (milliseconds == INFINITE) {
      ended.wait(guard, [this] { return exited; });
      return WAIT_OBJECT_0;
    }
    return ended.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return exited; })
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
  }
};

// Waits for the child without reaping it first, so that the process id stays taken
// (and TerminateProcess cannot hit a stranger that got the id) until the state says
// the process has ended.
void Reap(std::shared_ptr<ChildState> state) {
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, so its pid cannot be reused yet. This wait runs without the
  // lock, so ExitCode and Terminate are not blocked while the child runs.
  while (waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) == -1 && errno == EINTR) {
  }
  // The real reap and the exited flag happen under one lock. Terminate therefore runs either
  // before the reap, while the pid still names the child, or after exited is set.
  std::lock_guard<std::mutex> guard(state->lock);
  int status = 0;
  pid_t r;
  while ((r = waitpid(state->pid, &status, 0)) == -1 && errno == EINTR) {
  }
  // Someone else reaped it (ECHILD): the code is lost; report a forced end.
  state->exitCode = r == state->pid
                        ? ExitCodeFromStatus(status, state->terminateRequested, state->terminateCode)
                        : kKilledFromOutsideCode;
  // Wakes every waiter of both the process and the thread handle.
  state->exited = true;
  state->ended.notify_all();
}

// The process handle. The ChildState it shares with the reaper keeps the results alive, whichever
// of them ends first.
class LinuxProcess final : public ProcessObject {
 public:
  explicit LinuxProcess(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}

  DWORD Wait(DWORD milliseconds) override { return state_->Wait(milliseconds); }
  DWORD ProcessId() const override { return static_cast<DWORD>(state_->pid); }
  DWORD ExitCode() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->exited ? state_->exitCode : STILL_ACTIVE;
  }
  BOOL Terminate(UINT exitCode) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Once the reaper has marked the end, the pid may already belong to another process, so
    // nothing is killed.
    if (state_->exited) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE_;
    }
    // Not reaped while we hold the lock, so the id is still this child's.
    state_->terminateRequested = true;
    state_->terminateCode = exitCode;
    // Returns TRUE before the child has actually ended; the reaper later maps the SIGKILL to
    // exitCode through ExitCodeFromStatus.
    kill(state_->pid, SIGKILL);
    return TRUE_;
  }

 private:
  std::shared_ptr<ChildState> state_;
};

// The primary thread's handle: waits as the process does.
class PrimaryThread final : public KernelObject {
 public:
  explicit PrimaryThread(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
  DWORD Wait(DWORD milliseconds) override { return state_->Wait(milliseconds); }

 private:
  std::shared_ptr<ChildState> state_;
};

// A descriptor of the parent that goes away with this object.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping hands the old descriptor to the moved-from object, whose destructor closes it. A
  // default object holds -1 and closes nothing.
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// searchPath makes Spawn use posix_spawnp, which looks file up in the host PATH. Callers set
// argv[0]. env is the child's whole environment.
struct SpawnRequest {
  std::string file;
  bool searchPath = false;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::optional<fs::path> workingFolder;
  // Descriptors for the child's 0, 1 and 2 when redirecting.
  std::optional<std::array<int, 3>> stdFds;
};

// Destroys the file actions and attributes on every return path of Spawn.
class SpawnResources {
 public:
  SpawnResources() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnResources() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

DWORD Spawn(const SpawnRequest& request, std::shared_ptr<ChildState>* out) {
  SpawnResources res;
  std::vector<OwnedFd> temporaries;
  if (request.workingFolder) {
    // Changes the folder only in the child (a glibc extension), so the parent's current folder
    // stays as it is.
    if (int e = posix_spawn_file_actions_addchdir_np(&res.actions_, request.workingFolder->c_str())) {
      return Win32FromProcessErrno(e);
    }
  }
  if (request.stdFds) {
    for (int target = 0; target < 3; ++target) {
      // A private copy above 2, so that one redirection cannot overwrite the source
      // of the next; dup2 in the child clears its close-on-exec flag.
      int copy = fcntl((*request.stdFds)[target], F_DUPFD_CLOEXEC, 3);
      if (copy < 0) return Win32FromProcessErrno(errno);
      // The copies stay open until Spawn returns, after posix_spawn has used them; then they close
      // in the parent.
      temporaries.emplace_back(copy);
      posix_spawn_file_actions_adddup2(&res.actions_, copy, target);
    }
  }
  // Windows hands a child no handle it did not ask for: nothing above the standard
  // streams survives (an inherited lock would outlive its owner).
  posix_spawn_file_actions_addclosefrom_np(&res.actions_, 3);

  // The child starts with no signal blocked and every signal at its default action, so the SIGPIPE
  // ignored here by InitializeProcessRuntime is not passed on.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&res.attr_, &none);
  posix_spawnattr_setsigdefault(&res.attr_, &all);
  posix_spawnattr_setflags(&res.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Both pointer arrays borrow request's strings, which outlive the spawn call, and end with the
  // null entry that exec expects.
  std::vector<char*> argv;
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  auto state = std::make_shared<ChildState>();
  pid_t pid = 0;
  const int rc =
      request.searchPath
          ? posix_spawnp(&pid, request.file.c_str(), &res.actions_, &res.attr_, argv.data(), envp.data())
          : posix_spawn(&pid, request.file.c_str(), &res.actions_, &res.attr_, argv.data(), envp.data());
  // posix_spawn returns its error instead of setting errno; for example, ENOENT becomes
  // ERROR_FILE_NOT_FOUND.
  if (rc != 0) return Win32FromProcessErrno(rc);
  state->pid = pid;
  try {
    // The reaper holds its own reference to the state, so it keeps working after every handle is
    // closed.
    std::thread(Reap, state).detach();
  } catch (const std::system_error&) {
    // No reaper: do not leave a child nobody waits for.
    kill(pid, SIGKILL);
    // Collected here, because no reaper will collect it.
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *out = std::move(state);
  return ERROR_SUCCESS;
}

// The caller's environment as UTF-8 "NAME=value" strings, taken after EnsureWindowsEnvironment has
// run.
std::vector<std::string> CurrentEnvironment() {
  EnsureWindowsEnvironment();
  std::vector<std::string> env;
  for (const WString& entry : GetEnvironmentStrings()) env.push_back(Utf16ToUtf8(entry));
  return env;
}

// An environment block of CreateProcessW: "NAME=value" strings ending with an empty one.
std::vector<std::string> ParseEnvironmentBlock(const void* block, bool unicode) {
  std::vector<std::string> env;
  if (unicode) {
    const WCHAR* p = static_cast<const WCHAR*>(block);
    // Stops at the first empty string, which ends the block; each step skips an entry and its
    // terminator.
    while (*p) {
      WStringView entry(p);
      // "=C:=C:\dir" entries (per-drive current folders) mean nothing to a Linux child.
      if (entry.front() != u'=') env.push_back(Utf16ToUtf8(entry));
      p += entry.size() + 1;
    }
  } else {
    const char* p = static_cast<const char*>(block);
    while (*p) {
      std::string_view entry(p);
      // The narrow block goes through Cp936ToUtf8, and entries starting with '=' are dropped here
      // too.
      if (entry.front() != '=') env.push_back(Cp936ToUtf8(entry));
      p += entry.size() + 1;
    }
  }
  return env;
}

bool StartsWithName(const std::string& entry, const char* name) {
  const std::size_t n = std::char_traits<char>::length(name);
  // Needs the '=' right after the name, so a variable whose name merely starts with the same
  // letters does not match; entry.size() > n keeps entry[n] in range.
  return entry.size() > n && entry.compare(0, n, name) == 0 && entry[n] == '=';
}

void SetShowWindow(std::vector<std::string>* env, std::optional<WORD> show) {
  // Any show value already in the environment or the block is dropped first, so the child sees
  // only this call's show state, or none.
  std::erase_if(*env, [](const std::string& e) { return StartsWithName(e, kShowWindowVariable); });
  if (show) env->push_back(std::string(kShowWindowVariable) + "=" + std::to_string(*show));
}

bool EndsWithNoCase(WStringView s, WStringView suffix) {
  return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// Whether the host file is one the emulated computer runs: a "#!" script or an ELF
// program. A file that cannot be read here is left to the host to judge (execute-only
// programs exist).
bool HasRunnableFormat(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // The format check is skipped when the file cannot be opened; access() has already judged
  // execute permission.
  if (fd < 0) return true;
  const OwnedFd owned(fd);
  char head[4] = {};
  ssize_t got = 0;
  while ((got = read(fd, head, sizeof head)) == -1 && errno == EINTR) {
  }
  if (got >= 2 && head[0] == '#' && head[1] == '!') return true;
  // An ELF file starts with the byte 0x7F followed by "ELF"; a file of fewer than four bytes, or
  // with other bytes, is refused.
  return got == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

// The program file a full or relative Windows path names, with the ".exe" rule.
DWORD ProgramFile(WStringView windowsPath, FoundProgram* found) {
  const fs::path host = ToHostPath(windowsPath);
  // ToHostPath reports failure with an empty path; its last error is kept, and
  // ERROR_PATH_NOT_FOUND is used when it left none.
  if (host.empty()) return GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND;
  fs::path chosen;
  if (IsRegularFile(host)) {
    chosen = host;
  } else if (EndsWithNoCase(windowsPath, u".exe")) {
    // Tried only when the exact file is missing: C:\Dir\Ostrel.exe falls back to the host file for
    // C:\Dir\Ostrel.
    const fs::path bare = ToHostPath(windowsPath.substr(0, windowsPath.size() - 4));
    if (IsRegularFile(bare)) chosen = bare;
  }
  if (chosen.empty()) {
    std::error_code ec;
    // A missing file in an existing folder gives ERROR_FILE_NOT_FOUND, and a missing folder gives
    // ERROR_PATH_NOT_FOUND.
    return fs::is_directory(host.parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  found->hostFile = chosen;
  // The reported Windows path is the full form of the name asked for, even when the bare file
  // without ".exe" was chosen.
  found->windowsPath = GetFullPathName(windowsPath);
  return ERROR_SUCCESS;
}

WString FolderOf(const WString& windowsFile) {
  // Cuts at the last backslash or slash. A name with neither has no folder and yields an empty
  // string, which FindProgram skips.
  const std::size_t cut = windowsFile.find_last_of(u"\\/");
  return cut == WString::npos ? WString() : windowsFile.substr(0, cut);
}

// The folders of the system's Path (HKLM\...\Session Manager\Environment), expanded.
std::vector<WString> SystemPathFolders() {
  std::vector<WString> folders;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return folders;
  WCHAR buffer[2048] = {};
  // One WCHAR is held back, so the zero-filled buffer stays terminated for the WStringView below
  // even when the value fills the rest.
  DWORD bytes = sizeof buffer - sizeof(WCHAR);
  const LSTATUS status = RegQueryValueExW(key, u"Path", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return folders;
  const WString path = ExpandEnvironmentStrings(WStringView(buffer));
  std::size_t start = 0;
  while (start < path.size()) {
    // Empty entries are skipped and trailing backslashes cut: "C:\Tools\;;D:\Bin" gives C:\Tools
    // and D:\Bin.
    const std::size_t semicolon = std::min(path.find(u';', start), path.size());
    WString folder = path.substr(start, semicolon - start);
    while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    if (!folder.empty()) folders.push_back(std::move(folder));
    start = semicolon + 1;
  }
  return folders;
}

// Windows' search order for a program named without a folder.
std::vector<WString> SearchFolders() {
  std::vector<WString> folders;
  // The order here is the search order, and FindProgram stops at the first hit. An empty entry,
  // such as a module name without a folder, is skipped there.
  folders.push_back(FolderOf(ModuleFileName()));
  std::error_code ec;
  folders.push_back(FromHostPath(fs::current_path(ec)));
  folders.push_back(SystemDirectory());
  folders.push_back(WindowsDirectory() + u"\\System");
  folders.push_back(WindowsDirectory());
  for (WString& folder : SystemPathFolders()) folders.push_back(std::move(folder));
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // Only absolute host folders are taken, each in its Windows form; relative and empty PATH
      // entries are ignored.
      if (!entry.empty() && entry.front() == '/') folders.push_back(FromHostPath(fs::path(entry)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return folders;
}

// Splits what follows the program on the command line into arguments.
std::vector<std::string> ArgumentsAfterProgram(WStringView rest) {
  // A placeholder program token lets SplitCommandLine treat rest as arguments; its first element,
  // the placeholder, is dropped.
  WString line = u"x ";
  line += rest;
  std::vector<WString> split = SplitCommandLine(line);
  std::vector<std::string> args;
  for (std::size_t k = 1; k < split.size(); ++k) args.push_back(Utf16ToUtf8(split[k]));
  return args;
}

// Finds the program at the start of a command line. On success *rest is what follows it.
DWORD ProgramOfCommandLine(WStringView line, FoundProgram* found, WStringView* rest) {
  // Leading blanks and tabs are skipped before choosing between a quoted and an unquoted name.
  std::size_t start = 0;
  while (start < line.size() && (line[start] == u' ' || line[start] == u'\t')) ++start;
  line.remove_prefix(start);
  if (line.empty()) return ERROR_INVALID_PARAMETER;
  if (line.front() == u'"') {
    // An unclosed quote makes the rest of the line the name, with nothing after it.
    const std::size_t close = line.find(u'"', 1);
    const WStringView name = line.substr(1, close == WStringView::npos ? WStringView::npos : close - 1);
    *rest = close == WStringView::npos ? WStringView() : line.substr(close + 1);
    return FindProgram(name, found);
  }
  // Unquoted: the name may hold blanks; try each blank in turn, shortest first.
  DWORD firstError = ERROR_SUCCESS;
  // For "C:\Program Files\A\b.exe /S", C:\Program fails first, then C:\Program Files\A\b.exe is
  // found and rest is " /S". If every candidate fails, the error of the first one is returned.
  std::size_t end = 0;
  while (true) {
    end = line.find_first_of(u" \t", end);
    const WStringView name = line.substr(0, end);
    const DWORD error = FindProgram(name, found);
    if (error == ERROR_SUCCESS) {
      *rest = end == WStringView::npos ? WStringView() : line.substr(end);
      return ERROR_SUCCESS;
    }
    if (firstError == ERROR_SUCCESS) firstError = error;
    if (end == WStringView::npos) return firstError;
    // Moves past this blank, so the next search reaches the following one.
    ++end;
  }
}

// The host descriptor for a standard handle; /dev/null stands for a missing one.
DWORD StdDescriptor(HANDLE handle, OwnedFd* devNull, int* fd) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    // Opened once per call and shared by every missing standard handle. It closes when Create
    // returns, after Spawn has made its own copies.
    if (devNull->get() < 0) *devNull = OwnedFd(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull->get() < 0) return Win32FromProcessErrno(errno);
    *fd = devNull->get();
    return ERROR_SUCCESS;
  }
  auto object = LookupHandle(handle);
  // The handle must have a host descriptor, such as a file or a pipe end. The parent keeps it, and
  // Spawn duplicates it for the child.
  if (!object || object->HostDescriptor() < 0) return ERROR_INVALID_HANDLE;
  *fd = object->HostDescriptor();
  return ERROR_SUCCESS;
}

void FillProcessInformation(const std::shared_ptr<ChildState>& state, PROCESS_INFORMATION* info) {
  // Both handles share the state, so either can be waited on, and they can be closed in any order.
  info->hProcess = AddHandle(std::make_shared<LinuxProcess>(state));
  info->hThread = AddHandle(std::make_shared<PrimaryThread>(state));
  info->dwProcessId = static_cast<DWORD>(state->pid);
  info->dwThreadId = static_cast<DWORD>(state->pid);  // the main thread's id is the pid
}

class LinuxProcessLauncher final : public IProcessLauncher {
 public:
  BOOL CreateProcess(const WCHAR* applicationName, WCHAR* commandLine, BOOL inheritHandles,
                     DWORD creationFlags, const void* environment, const WCHAR* currentDirectory,
                     const STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) override {
    const DWORD error = Create(applicationName, commandLine, inheritHandles, creationFlags, environment,
                               currentDirectory, startupInfo, processInformation);
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE_ : FALSE_;
  }

 private:
  static DWORD Create(const WCHAR* applicationName, const WCHAR* commandLine, BOOL inheritHandles,
                      DWORD creationFlags, const void* environment, const WCHAR* currentDirectory,
                      const STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) {
    // An empty string counts as absent, so a call with neither a name nor a command line fails
    // with ERROR_INVALID_PARAMETER.
    const bool hasName = applicationName && *applicationName;
    const bool hasLine = commandLine && *commandLine;
    if ((!hasName && !hasLine) || !processInformation) return ERROR_INVALID_PARAMETER;
    // Checked before any search, so such a call fails without touching the file system.
    if (creationFlags & (CREATE_SUSPENDED | DEBUG_PROCESS)) return ERROR_NOT_SUPPORTED;

    FoundProgram program;
    std::vector<std::string> args;
    if (hasName) {
      // No search and no ".exe" added: the name must be the file.
      if (DWORD e = ProgramFile(applicationName, &program)) return e;
      if (hasLine) {
        // With an application name, the command line's first token plays the part of argv[0]; only
        // the tokens after it become arguments.
        std::vector<WString> split = SplitCommandLine(commandLine);
        for (std::size_t k = 1; k < split.size(); ++k) args.push_back(Utf16ToUtf8(split[k]));
      }
    } else {
      WStringView rest;
      if (DWORD e = ProgramOfCommandLine(commandLine, &program, &rest)) return e;
      args = ArgumentsAfterProgram(rest);
    }
    // Permission is checked before format, so a file that is both not executable and of a foreign
    // format reports ERROR_ACCESS_DENIED.
    if (access(program.hostFile.c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;
    if (!HasRunnableFormat(program.hostFile)) return ERROR_BAD_EXE_FORMAT;

    SpawnRequest request;
    request.file = program.hostFile.string();
    // The child's argv[0] is the host path; GetCommandLineW in a child built on this code skips it
    // and uses its module name instead.
    request.argv.push_back(request.file);
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    if (currentDirectory && *currentDirectory) {
      const fs::path folder = ToHostPath(currentDirectory);
      std::error_code ec;
      // An empty conversion, or a path that is not a folder, gives ERROR_DIRECTORY before anything
      // starts.
      if (folder.empty() || !fs::is_directory(folder, ec)) return ERROR_DIRECTORY;
      request.workingFolder = folder;
    }
    // A given block replaces the environment entirely; without one, the caller's environment is
    // copied.
    request.env = environment
                   ? ParseEnvironmentBlock(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0)
                   : CurrentEnvironment();
    std::optional<WORD> show;
    if (startupInfo && (startupInfo->dwFlags & STARTF_USESHOWWINDOW)) show = startupInfo->wShowWindow;
    SetShowWindow(&request.env, show);

    OwnedFd devNull;
    // Standard handles are used only when STARTF_USESTDHANDLES and inheritHandles are both set.
    // Otherwise stdFds stays empty and the child keeps the caller's 0, 1 and 2.
    if (startupInfo && (startupInfo->dwFlags & STARTF_USESTDHANDLES) && inheritHandles) {
      std::array<int, 3> fds{};
      const HANDLE handles[3] = {startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
      for (int k = 0; k < 3; ++k) {
        // A null or invalid handle becomes /dev/null. An unknown handle fails the whole call, and
        // nothing is started.
        if (DWORD e = StdDescriptor(handles[k], &devNull, &fds[k])) return e;
      }
      request.stdFds = fds;
    }

    std::shared_ptr<ChildState> state;
    if (DWORD e = Spawn(request, &state)) return e;
    FillProcessInformation(state, processInformation);
    return ERROR_SUCCESS;
  }
};

std::shared_ptr<IProcessLauncher> MakeProcessLauncher() { return std::make_shared<LinuxProcessLauncher>(); }

// Never destroyed, so that code running while the program exits can still use it.
ServiceHolder<IProcessLauncher>& ProcessLauncherHolder() {
  // Built on first use with MakeProcessLauncher as its factory; SetProcessLauncher swaps in
  // another launcher.
  static auto* holder = new ServiceHolder<IProcessLauncher>(&MakeProcessLauncher);
  return *holder;
}

}  // namespace

std::shared_ptr<IProcessLauncher> ProcessLauncher() { return ProcessLauncherHolder().Get(); }

void SetProcessLauncher(std::shared_ptr<IProcessLauncher> launcher) { ProcessLauncherHolder().Substitute(std::move(launcher)); }

BOOL CreateProcessW(const WCHAR* applicationName, WCHAR* commandLine, const SECURITY_ATTRIBUTES*,
                    const SECURITY_ATTRIBUTES*, BOOL inheritHandles, DWORD creationFlags,
                    const void* environment, const WCHAR* currentDirectory, const STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
  // The security attributes are ignored; inheritance follows only inheritHandles and the standard
  // handles.
  return ProcessLauncher()->CreateProcess(applicationName, commandLine, inheritHandles, creationFlags,
                                         environment, currentDirectory, startupInfo, processInformation);
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  auto object = LookupHandleAs<ProcessObject>(process);
  if (!object || !exitCode) {
    // A valid handle with a null out pointer gives ERROR_INVALID_PARAMETER; an unknown or
    // non-process handle gives ERROR_INVALID_HANDLE.
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  *exitCode = object->ExitCode();
  return TRUE_;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  auto object = LookupHandleAs<ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  return object->Terminate(exitCode);
}

DWORD GetProcessId(HANDLE process) {
  auto object = LookupHandleAs<ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return object->ProcessId();
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

const WCHAR* GetCommandLineW() {
  // Built once per process: the host's argv[0] is replaced by ModuleFileName, and the other
  // arguments are converted from UTF-8. For a cmdline of "/x/prog\0/S\0a b\0", the arguments are
  // /S and "a b", and JoinCommandLine quotes the second.
  static const WString line = [] {
    std::vector<WString> args{ModuleFileName()};
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = raw.find('\0');  // skip the host's own argv[0]
    // pos + 1 < raw.size() stops at the trailing NUL, so no empty argument is added for it.
    while (pos != std::string::npos && pos + 1 < raw.size()) {
      const std::size_t end = raw.find('\0', pos + 1);
      args.push_back(
          Utf8ToUtf16(raw.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1)));
      pos = end;
    }
    return JoinCommandLine(args);
  }();
  return line.c_str();
}

void GetStartupInfoW(STARTUPINFOW* startupInfo) {
  if (!startupInfo) return;
  *startupInfo = STARTUPINFOW{};
  // Every field is reset first; only the show state from the variable that CreateProcessW set is
  // filled in.
  const char* show = std::getenv(kShowWindowVariable);
  if (show && *show) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(show, &end, 10);
    // The value must be a whole decimal number that fits a WORD; anything else leaves dwFlags at
    // 0.
    if (end && *end == '\0' && value <= 0xFFFF) {
      startupInfo->dwFlags = STARTF_USESHOWWINDOW;
      startupInfo->wShowWindow = static_cast<WORD>(value);
    }
  }
}

DWORD FindProgram(WStringView name, FoundProgram* found) {
  if (name.empty() || !found) return ERROR_FILE_NOT_FOUND;
  WString file(name);
  // The colon counts as a separator, so a drive-relative name like C:prog counts as having a
  // folder and is not searched.
  const std::size_t lastSeparator = file.find_last_of(u"\\/:");
  const std::size_t dot = file.find_last_of(u'.');
  // A dot counts only after the last separator: C:\v1.2\tool gets ".exe" added, while tool.cmd
  // does not.
  const bool hasExtension = dot != WString::npos && (lastSeparator == WString::npos || dot > lastSeparator);
  if (!hasExtension) {
    file += u".exe";
  } else if (dot == file.size() - 1) {
    file.pop_back();  // "name." means the name without an extension
  }
  // A name with a folder is resolved as given, with no search.
  if (lastSeparator != WString::npos) return ProgramFile(file, found);
  for (const WString& folder : SearchFolders()) {
    if (folder.empty()) continue;
    // The first folder holding the program wins; failures in the other folders are discarded.
    if (ProgramFile(folder + u"\\" + file, found) == ERROR_SUCCESS) return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

DWORD StartHostProgram(const std::string& program, const std::vector<std::string>& arguments,
                       HANDLE* process) {
  if (program.empty()) return ERROR_FILE_NOT_FOUND;
  SpawnRequest request;
  request.file = program;
  // A name without a slash is looked up in the host PATH by posix_spawnp.
  request.searchPath = program.find('/') == std::string::npos;
  request.argv.push_back(program);
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  request.env = CurrentEnvironment();
  // Removes any inherited show-state variable, so the host program sees none.
  SetShowWindow(&request.env, std::nullopt);
  std::shared_ptr<ChildState> state;
  if (DWORD e = Spawn(request, &state)) return e;
  // No thread handle is made. With process null, the child is still reaped but cannot be waited
  // on.
  if (process) *process = AddHandle(std::make_shared<LinuxProcess>(state));
  return ERROR_SUCCESS;
}

DWORD SetProgramRunnable(WStringView windowsPath) {
  const fs::path host = ToHostPath(windowsPath);
  if (host.empty()) return GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND;
  struct stat info {};
  if (stat(host.c_str(), &info) != 0) return Win32FromProcessErrno(errno);
  // A folder or other non-regular file reports ERROR_FILE_NOT_FOUND.
  if (!S_ISREG(info.st_mode)) return ERROR_FILE_NOT_FOUND;
  // Execute for whoever may read it, as chmod +x does under the usual umask.
  mode_t mode = info.st_mode & 07777;
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  // Owner execute is added even when the owner cannot read the file.
  if (chmod(host.c_str(), mode | S_IXUSR) != 0) return Win32FromProcessErrno(errno);
  return ERROR_SUCCESS;
}

// With SIGPIPE ignored, a write to a pipe without a reader fails with EPIPE, which PipeEnd::Write
// reports as ERROR_NO_DATA. Spawn restores the default action in children.
void InitializeProcessRuntime() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace Kavrel::Platform
