// Service processes on Linux. A service is started through an intermediate process that
// exits at once, so the service is adopted by the system's reaper instead of becoming a
// child (and later a zombie) of whoever started it; it calls setsid() to leave the
// caller's session and process group. Between fork() and exec() only async-signal-safe
// calls are made, because the caller may have other threads.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/kernel/ProcessErrorLinux.h"
#include "platform/services/ServiceProcess.h"

namespace Kavrel::Platform {
namespace {

// What the intermediate and the service write back through the start pipe; one write
// each, smaller than PIPE_BUF, so records never interleave.
struct StartRecord {
  char tag;  // 'P': the service's identity; 'E': an error number
  int error;
  DWORD pid;
  std::uint64_t startTime;
};

// /proc/<pid>/stat read and parsed without allocating (usable after fork()). The
// command name in parentheses may hold anything, so fields count from the last ')'.
bool ReadProcessStat(DWORD pid, char* state, std::uint64_t* startTime) {
  char path[32] = "/proc/";
  char digits[12];
  int n = 0;
  DWORD v = pid;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 11);
  int at = 6;
  while (n) path[at++] = digits[--n];
  std::memcpy(path + at, "/stat", 6);

  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  std::size_t len = 0;
  for (;;) {
    const ssize_t r = ::read(fd, buf + len, sizeof(buf) - 1 - len);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    len += static_cast<std::size_t>(r);
    if (len == sizeof(buf) - 1) break;
  }
  ::close(fd);
  buf[len] = '\0';
  const char* close = nullptr;
  for (std::size_t i = 0; i < len; ++i)
    if (buf[i] == ')') close = buf + i;
  if (!close || close[1] != ' ') return false;
  const char* p = close + 2;
  *state = *p;
  // Field 3 is the state; the start time is field 22, nineteen blanks further on.
  for (int field = 3; field < 22; ++field) {
    while (*p && *p != ' ') ++p;
    if (!*p) return false;
    ++p;
  }
  std::uint64_t value = 0;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
  *startTime = value;
  return true;
}

void WriteRecord(int fd, const StartRecord& record) {
  while (::write(fd, &record, sizeof record) < 0 && errno == EINTR) {
  }
}

// A forked child's clean slate: default signal handling, nothing blocked, standard
// streams on /dev/null, no descriptor but `keep` (-1: none).
void ResetChild(int keep) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  const int devNull = ::open("/dev/null", O_RDWR);
  if (devNull >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(devNull, fd);
    if (devNull > 2) ::close(devNull);
  }
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
  ::close_range(keep >= 3 ? static_cast<unsigned>(keep + 1) : 3u, ~0u, 0);
}

// Runs in the service's own process, between fork() and exec().
[[noreturn]] void BecomeService(int reportFd, const char* program, char* const* argv, char* const* envp,
                                const char* workingFolder) {
  ::setsid();
  ResetChild(reportFd);
  if (!workingFolder || ::chdir(workingFolder) != 0) (void)::chdir("/");
  ::execve(program, argv, envp);
  WriteRecord(reportFd, StartRecord{'E', errno, 0, 0});
  ::_exit(127);
}

int PidfdOpen(DWORD pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

bool PidfdSignal(int pidfd, int sig) { return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0; }

std::uint64_t MonotonicMs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// The watchdog: waits for the process behind `pidfd` to end, and kills it when it has
// not within `ms`.
[[noreturn]] void Watch(int pidfd, DWORD ms) {
  ::setsid();
  ResetChild(pidfd);
  const std::uint64_t deadline = MonotonicMs() + ms;
  for (;;) {
    const std::uint64_t now = MonotonicMs();
    if (now >= deadline) break;
    struct pollfd pfd {
      pidfd, POLLIN, 0
    };
    const std::uint64_t left = deadline - now;
    const int r = ::poll(&pfd, 1, left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left));
    if (r > 0) ::_exit(0);  // it ended
    if (r < 0 && errno != EINTR) ::_exit(1);
  }
  PidfdSignal(pidfd, SIGKILL);
  ::_exit(0);
}

// A descriptor above the standard streams (which a child points at /dev/null), closed
// on exec; the original is closed.
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// fork() twice: `body` runs in a grandchild that the system adopts. The caller reaps the
// short-lived middle process at once. The middle process forks with _Fork, which runs
// no fork handlers (they are not safe in a child of a threaded process).
template <class Body>
bool ForkOrphan(Body body) {
  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    const pid_t orphan = ::_Fork();
    if (orphan == 0) body();
    ::_exit(orphan < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

DWORD StartDetachedProcess(const DetachedLaunch& launch, ServiceProcessId* started) {
  // Everything the child needs is built before fork().
  const std::string program = launch.program.string();
  const std::string folder = launch.workingFolder.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : launch.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : launch.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Win32FromProcessErrno(errno);
  fds[0] = AboveStandardStreams(fds[0]);
  fds[1] = AboveStandardStreams(fds[1]);
  if (fds[0] < 0 || fds[1] < 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return Win32FromProcessErrno(error);
  }
  if (middle == 0) {
    ::close(fds[0]);
    const pid_t service = ::_Fork();
    if (service == 0)
      BecomeService(fds[1], program.c_str(), argv.data(), envp.data(),
                    folder.empty() ? nullptr : folder.c_str());
    if (service < 0) {
      WriteRecord(fds[1], StartRecord{'E', errno, 0, 0});
      ::_exit(1);
    }
    // Until this process exits nobody can reap the service, so its id cannot have been
    // reused yet: the start time read now is the service's own.
    StartRecord record{'P', 0, static_cast<DWORD>(service), 0};
    char state = 0;
    if (!ReadProcessStat(record.pid, &state, &record.startTime)) record.startTime = 0;
    WriteRecord(fds[1], record);
    ::_exit(0);
  }
  ::close(fds[1]);
  StartRecord identity{};
  int execError = 0;
  for (;;) {
    StartRecord record{};
    const ssize_t r = ::read(fds[0], &record, sizeof record);
    if (r < 0 && errno == EINTR) continue;
    if (r != static_cast<ssize_t>(sizeof record)) break;
    if (record.tag == 'P') identity = record;
    if (record.tag == 'E') execError = record.error ? record.error : EINVAL;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (execError) return Win32FromProcessErrno(execError);
  if (identity.tag != 'P' || identity.startTime == 0) return ERROR_NOT_ENOUGH_MEMORY;
  *started = ServiceProcessId{identity.pid, identity.startTime};
  return ERROR_SUCCESS;
}

bool IsServiceProcessAlive(const ServiceProcessId& id) {
  if (id.pid == 0) return false;
  char state = 0;
  std::uint64_t startTime = 0;
  if (!ReadProcessStat(id.pid, &state, &startTime)) return false;
  return startTime == id.startTime && state != 'Z' && state != 'X' && state != 'x';
}

DWORD StopServiceProcess(const ServiceProcessId& id, DWORD killAfterMs) {
  if (id.pid == 0) return ERROR_INVALID_HANDLE;
  // The descriptor pins the process: once it is open and the start time still matches,
  // every signal below reaches this process and no other.
  int pidfd = PidfdOpen(id.pid);
  if (pidfd < 0) return errno == ENOSYS ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE;
  pidfd = AboveStandardStreams(pidfd);
  if (pidfd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (!IsServiceProcessAlive(id)) {
    ::close(pidfd);
    return ERROR_INVALID_HANDLE;
  }
  DWORD result = ERROR_SUCCESS;
  if (!PidfdSignal(pidfd, SIGTERM)) {
    result = errno == ESRCH ? ERROR_INVALID_HANDLE : Win32FromProcessErrno(errno);
  } else if (!ForkOrphan([&] { Watch(pidfd, killAfterMs); })) {
    // No watchdog: the service would never be forced; do it now rather than never.
    PidfdSignal(pidfd, SIGKILL);
  }
  ::close(pidfd);
  return result;
}

ServiceProcessId CurrentServiceProcessId() {
  ServiceProcessId id{static_cast<DWORD>(::getpid()), 0};
  char state = 0;
  ReadProcessStat(id.pid, &state, &id.startTime);
  return id;
}

std::uint64_t SystemClockMs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace Kavrel::Platform
