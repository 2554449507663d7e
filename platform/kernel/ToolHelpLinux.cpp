#include "platform/kernel/ToolHelp.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/Handles.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Platform {
namespace {

struct ProcessRecord {
  DWORD id = 0;
  DWORD parentId = 0;
  DWORD threads = 0;
  WString exeFile;
};

class Snapshot final : public KernelObject {
 public:
  explicit Snapshot(std::vector<ProcessRecord> records) : records_(std::move(records)) {}

  // The record at the cursor, moved on by one; null at the end.
  const ProcessRecord* Next(bool first) {
    std::lock_guard<std::mutex> guard(lock_);
    if (first) next_ = 0;
    return next_ < records_.size() ? &records_[next_++] : nullptr;
  }

 private:
  std::mutex lock_;
  std::vector<ProcessRecord> records_;
  std::size_t next_ = 0;
};

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  std::getline(in, text, '\0');
  return text;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The kernel names a process after the file it executed (comm), cut to 15 bytes; the
// link to the executable has the whole name of an ELF program but names a script's
// interpreter. Take the link's name when comm is a start of it, else comm.
std::string ExecutedFileName(const std::string& procDir, const std::string& comm) {
  char link[4096];
  const ssize_t n = readlink((procDir + "/exe").c_str(), link, sizeof link - 1);
  if (n > 0) {
    std::string exe = BaseName(std::string(link, static_cast<std::size_t>(n)));
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    if (!comm.empty() && exe.starts_with(comm)) return exe;
  }
  return comm;
}

// Parent id and thread count from /proc/<id>/stat; the name in parentheses may hold
// anything, so fields are counted after its last ')'.
bool ReadStat(const std::string& procDir, ProcessRecord* record, std::string* comm) {
  const std::string stat = ReadSmallFile(procDir + "/stat");
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  *comm = stat.substr(open + 1, close - open - 1);
  std::vector<std::string_view> fields;
  std::string_view rest(stat);
  rest.remove_prefix(close + 1);
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  // fields[0] is the state, [1] the parent, [17] the thread count.
  if (fields.size() < 18) return false;
  std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), record->parentId);
  std::from_chars(fields[17].data(), fields[17].data() + fields[17].size(), record->threads);
  return true;
}

std::vector<ProcessRecord> ReadProcessTable() {
  std::vector<ProcessRecord> records;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) return records;
  while (const dirent* entry = readdir(dir.get())) {
    DWORD id = 0;
    const std::string_view name(entry->d_name);
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (ec != std::errc() || end != name.data() + name.size() || id == 0) continue;
    const std::string procDir = "/proc/" + std::string(name);
    ProcessRecord record;
    record.id = id;
    std::string comm;
    // A process that ended while we looked is simply not in the snapshot.
    if (!ReadStat(procDir, &record, &comm)) continue;
    record.exeFile = Utf8ToUtf16(ExecutedFileName(procDir, comm));
    records.push_back(std::move(record));
  }
  std::sort(records.begin(), records.end(),
            [](const ProcessRecord& a, const ProcessRecord& b) { return a.id < b.id; });
  return records;
}

BOOL FillEntry(HANDLE snapshot, PROCESSENTRY32W* entry, bool first) {
  auto object = LookupHandleAs<Snapshot>(snapshot);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  if (!entry || entry->dwSize != sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE_;
  }
  const ProcessRecord* record = object->Next(first);
  if (!record) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE_;
  }
  const DWORD size = entry->dwSize;
  *entry = PROCESSENTRY32W{};
  entry->dwSize = size;
  entry->cntUsage = 0;
  entry->th32ProcessID = record->id;
  entry->th32ParentProcessID = record->parentId;
  entry->cntThreads = record->threads;
  const std::size_t count = std::min(record->exeFile.size(), std::size(entry->szExeFile) - 1);
  std::copy_n(record->exeFile.begin(), count, entry->szExeFile);
  return TRUE_;
}

// A process that is not our child, held by a pidfd so that a reused id never reaches a
// stranger.
class OpenedProcess final : public ProcessObject {
 public:
  OpenedProcess(int pidfd, DWORD id) : pidfd_(pidfd), id_(id) {}
  ~OpenedProcess() override { close(pidfd_); }

  DWORD ProcessId() const override { return id_; }
  DWORD ExitCode() override {
    // A pidfd polls readable once the process has ended; its code belongs to its parent.
    return Ended() ? static_cast<DWORD>(0) : STILL_ACTIVE;
  }
  BOOL Terminate(UINT exitCode) override {
    if (syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0) return TRUE_;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE_;
  }
  DWORD Wait(DWORD milliseconds) override;

 private:
  bool Ended() const;
  int pidfd_;
  DWORD id_;
};

bool OpenedProcess::Ended() const {
  pollfd p{pidfd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

DWORD OpenedProcess::Wait(DWORD milliseconds) {
  pollfd p{pidfd_, POLLIN, 0};
  const int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, 0x7FFFFFFF));
  int r;
  while ((r = poll(&p, 1, timeout)) == -1 && errno == EINTR) {
  }
  if (r < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return r == 1 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  if (flags != TH32CS_SNAPPROCESS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto records = ReadProcessTable();
  KAVREL_TRACE(kernel, "CreateToolhelp32Snapshot: %zu processes", records.size());
  return AddHandle(std::make_shared<Snapshot>(std::move(records)));
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) { return FillEntry(snapshot, entry, true); }
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) { return FillEntry(snapshot, entry, false); }

HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId) {
  const int pidfd = processId == 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
  if (pidfd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Terminating needs the right to signal it; ask the kernel with signal 0.
  if ((desiredAccess & PROCESS_TERMINATE) && syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0) {
    close(pidfd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return AddHandle(std::make_shared<OpenedProcess>(pidfd, processId));
}

}  // namespace Kavrel::Platform
