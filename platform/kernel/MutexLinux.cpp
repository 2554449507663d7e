// Named mutexes on open-file-description locks. Each name has one file in the session
// folder; in it byte 0 marks existence (every process with a handle holds a read lock,
// the creator briefly a write lock to learn that nobody else has the object) and byte 1
// ownership (a write lock while a thread of the holding process owns it). The owner's
// process id is kept at offset 16 while owned, so that the next owner can tell that
// the previous one died holding it (WAIT_ABANDONED). The kernel drops a dead process's
// locks, which is what makes a crash harmless.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/kernel/Handles.h"
#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Platform {
namespace fs = std::filesystem;

namespace {

constexpr off_t kExistenceByte = 0;
constexpr off_t kOwnershipByte = 1;
constexpr off_t kOwnerPidOffset = 16;

DWORD OsThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

bool ThreadAlive(DWORD tid) {
  return ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(tid), 0) == 0 || errno != ESRCH;
}

// F_OFD_SETLK(W) on one byte: true on success.
bool OfdLock(int fd, short type, off_t byte, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether any open file description (ours included) holds a lock on the byte.
bool OfdLocked(int fd, off_t byte) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

DWORD ErrnoToWin32(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

class MutexObject : public KernelObject {
 public:
  MutexObject(WString key, int fd) : key_(std::move(key)), fd_(fd) {}
  ~MutexObject() override;

  DWORD Wait(DWORD milliseconds) override;
  bool Release();
  // The creator takes ownership without waiting (nobody else can hold it yet).
  void TakeInitialOwnership();
  const WString& Key() const { return key_; }

 private:
  bool TryOwnAcrossProcesses(bool* abandoned);
  void LeaveAcrossProcesses();

  WString key_;  // empty for an unnamed mutex
  int fd_;       // -1 for an unnamed mutex
  std::mutex m_;
  std::condition_variable cv_;
  DWORD owner_ = 0;  // owning thread of this process
  unsigned recursion_ = 0;
};

std::mutex g_namedLock;
std::map<WString, std::weak_ptr<MutexObject>> g_named;

bool MutexObject::TryOwnAcrossProcesses(bool* abandoned) {
  *abandoned = false;
  if (fd_ < 0) return true;
  if (!OfdLock(fd_, F_WRLCK, kOwnershipByte, false)) return false;
  std::int32_t pid = 0;
  if (::pread(fd_, &pid, sizeof pid, kOwnerPidOffset) == sizeof pid && pid != 0) *abandoned = true;
  pid = static_cast<std::int32_t>(::getpid());
  (void)::pwrite(fd_, &pid, sizeof pid, kOwnerPidOffset);
  return true;
}

void MutexObject::LeaveAcrossProcesses() {
  if (fd_ < 0) return;
  const std::int32_t none = 0;
  (void)::pwrite(fd_, &none, sizeof none, kOwnerPidOffset);
  OfdLock(fd_, F_UNLCK, kOwnershipByte, false);
}

MutexObject::~MutexObject() {
  {
    std::lock_guard<std::mutex> g(g_namedLock);
    auto it = g_named.find(key_);
    if (!key_.empty() && it != g_named.end() && it->second.expired()) g_named.erase(it);
  }
  // Closing while owned leaves the owner's pid behind: the next owner sees an abandoned
  // mutex, as when a thread ends holding one on Windows.
  if (fd_ >= 0) ::close(fd_);
}

void MutexObject::TakeInitialOwnership() {
  std::lock_guard<std::mutex> l(m_);
  bool abandoned;
  if (owner_ == 0 && TryOwnAcrossProcesses(&abandoned)) {
    owner_ = OsThreadId();
    recursion_ = 1;
  }
}

DWORD MutexObject::Wait(DWORD milliseconds) {
  const DWORD self = OsThreadId();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  const auto expired = [&] { return milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline; };
  std::unique_lock<std::mutex> l(m_);
  if (owner_ == self) {
    ++recursion_;
    return WAIT_OBJECT_0;
  }
  for (;;) {
    bool abandoned = false;
    if (owner_ != 0 && !ThreadAlive(owner_)) {
      // A thread of ours ended owning it: the object passes on, abandoned.
      owner_ = 0;
      recursion_ = 0;
      if (fd_ >= 0) {
        owner_ = self;
        recursion_ = 1;
        return WAIT_ABANDONED;
      }
      abandoned = true;
    }
    if (owner_ == 0) {
      bool crossAbandoned = false;
      if (TryOwnAcrossProcesses(&crossAbandoned)) {
        owner_ = self;
        recursion_ = 1;
        return (abandoned || crossAbandoned) ? WAIT_ABANDONED : WAIT_OBJECT_0;
      }
    }
    if (expired()) return WAIT_TIMEOUT;
    // Another process holds it (no notification crosses processes: poll), or another
    // thread of ours does (woken by Release, or noticed dead at the next look).
    cv_.wait_for(l, std::chrono::milliseconds(owner_ != 0 ? 20 : 5));
  }
}

bool MutexObject::Release() {
  std::lock_guard<std::mutex> l(m_);
  if (owner_ != OsThreadId()) return false;
  if (--recursion_ == 0) {
    owner_ = 0;
    LeaveAcrossProcesses();
    cv_.notify_all();
  }
  return true;
}

// Where a name lives: (folder, file name), or an error.
DWORD ObjectFile(WStringView name, fs::path* folder, std::string* file) {
  if (name.size() > static_cast<size_t>(MAX_PATH)) return ERROR_FILENAME_EXCED_RANGE;
  *folder = Machine()->SessionObjects();
  if (name.substr(0, 7) == u"Global\\") {
    *folder /= "global";
    name.remove_prefix(7);
  } else if (name.substr(0, 6) == u"Local\\") {
    name.remove_prefix(6);
  }
  if (name.find(u'\\') != WStringView::npos) return ERROR_PATH_NOT_FOUND;
  // Names are case-sensitive; the file name keeps them apart on any file system by
  // escaping everything but a few plain characters.
  std::string encoded = "mutex-";
  std::uint64_t hash = 1469598103934665603ull;
  for (char16_t c : name) {
    hash = (hash ^ c) * 1099511628211ull;
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'{' || c == u'}' ||
        c == u'_') {
      encoded.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%%%04X", static_cast<unsigned>(c));
      encoded += buf;
    }
  }
  if (encoded.size() > 200) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "-%016llx", static_cast<unsigned long long>(hash));
    encoded = encoded.substr(0, 150) + buf;
  }
  *file = encoded;
  return ERROR_SUCCESS;
}

// The key of the process-wide table: the namespace folder and the name.
WString TableKey(const fs::path& folder, const std::string& file) {
  return Utf8ToUtf16((folder / file).string());
}

HANDLE NewHandle(std::shared_ptr<MutexObject> object) { return AddHandle(std::move(object)); }

}  // namespace

HANDLE CreateMutexW(const void*, BOOL initialOwner, const WCHAR* name) {
  if (!name) {
    auto object = std::make_shared<MutexObject>(WString(), -1);
    if (initialOwner) object->TakeInitialOwnership();
    SetLastError(ERROR_SUCCESS);
    return NewHandle(object);
  }
  fs::path folder;
  std::string file;
  if (DWORD err = ObjectFile(name, &folder, &file)) {
    SetLastError(err);
    return nullptr;
  }
  const WString key = TableKey(folder, file);
  std::lock_guard<std::mutex> g(g_namedLock);
  if (auto existing = g_named[key].lock()) {
    HANDLE h = NewHandle(existing);
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  const int fd = ::open((folder / file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ErrnoToWin32(errno));
    return nullptr;
  }
  auto object = std::make_shared<MutexObject>(key, fd);
  bool existed;
  if (OfdLock(fd, F_WRLCK, kExistenceByte, false)) {
    // Nobody else has it: a new object, not abandoned by an earlier life of the name.
    existed = false;
    const std::int32_t none = 0;
    (void)::pwrite(fd, &none, sizeof none, kOwnerPidOffset);
    OfdLock(fd, F_RDLCK, kExistenceByte, false);  // converted in place, never unlocked
  } else {
    existed = true;
    OfdLock(fd, F_RDLCK, kExistenceByte, true);
  }
  g_named[key] = object;
  if (initialOwner && !existed) object->TakeInitialOwnership();
  HANDLE h = NewHandle(object);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenMutexW(DWORD, BOOL, const WCHAR* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  fs::path folder;
  std::string file;
  if (DWORD err = ObjectFile(name, &folder, &file)) {
    SetLastError(err);
    return nullptr;
  }
  const WString key = TableKey(folder, file);
  std::lock_guard<std::mutex> g(g_namedLock);
  if (auto existing = g_named[key].lock()) return NewHandle(existing);
  const int fd = ::open((folder / file).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || !OfdLocked(fd, kExistenceByte) || !OfdLock(fd, F_RDLCK, kExistenceByte, true)) {
    if (fd >= 0) ::close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto object = std::make_shared<MutexObject>(key, fd);
  g_named[key] = object;
  return NewHandle(object);
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = LookupHandleAs<MutexObject>(mutex);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  if (!object->Release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE_;
  }
  return TRUE_;
}

}  // namespace Kavrel::Platform
