#include "platform/kernel/FileSharingLinux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/kernel/MachineRoot.h"

namespace Kavrel::Platform {
namespace fs = std::filesystem;

namespace {

// One byte of the lock file per fact: "some handle has access X" and "some handle
// refuses to share X". Each handle holds read locks on the bytes that describe it; a
// probe for a write lock finds whether any other handle holds one.
constexpr off_t kHasAccess[] = {0, 1, 2};  // read, write, delete
constexpr off_t kDenies[] = {3, 4, 5};     // refuses to share read, write, delete
constexpr DWORD kAccessBits[] = {kShareAccessRead, kShareAccessWrite, kShareAccessDelete};
constexpr DWORD kShareBits[] = {0x1, 0x2, 0x4};  // FILE_SHARE_READ, _WRITE, _DELETE

thread_local int t_guardDepth = 0;

fs::path SharingFolder() { return Machine()->SessionObjects() / "files"; }

fs::path LockFileFor(dev_t device, ino_t inode) {
  char name[64];
  std::snprintf(name, sizeof name, "%llx-%llx", static_cast<unsigned long long>(device),
                static_cast<unsigned long long>(inode));
  return SharingFolder() / name;
}

int SetLock(int fd, short type, off_t start, off_t length, bool wait) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  int rc;
  do {
    rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Whether a handle other than `fd`'s holds a lock on [start, start+length).
bool Held(int fd, off_t start, off_t length) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

int OpenExistingLockFile(dev_t device, ino_t inode) {
  return ::open(LockFileFor(device, inode).c_str(), O_RDWR | O_CLOEXEC);
}

}  // namespace

SharingGuard::SharingGuard() {
  if (t_guardDepth++ > 0) return;
  std::error_code ec;
  const fs::path folder = Machine()->SessionObjects();
  fs::create_directories(folder, ec);
  fd_ = ::open((folder / "file-sharing.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // Without a usable session folder the checks run unserialised rather than failing
  // every file operation.
  if (fd_ >= 0 && SetLock(fd_, F_WRLCK, 0, 1, true) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

SharingGuard::~SharingGuard() {
  --t_guardDepth;
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ShareRecord> ShareRecord::Acquire(dev_t device, ino_t inode, DWORD access, DWORD shareMode) {
  // An open for attributes only takes part in no sharing check, as on Windows.
  if ((access & (kShareAccessRead | kShareAccessWrite | kShareAccessDelete)) == 0)
    return std::unique_ptr<ShareRecord>(new ShareRecord(-1, {}));
  std::error_code ec;
  fs::create_directories(SharingFolder(), ec);
  const fs::path lockFile = LockFileFor(device, inode);
  int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unique_ptr<ShareRecord>(new ShareRecord(-1, {}));  // unenforced

  for (int i = 0; i < 3; ++i) {
    const bool conflict = ((access & kAccessBits[i]) && Held(fd, kDenies[i], 1)) ||
                          (!(shareMode & kShareBits[i]) && Held(fd, kHasAccess[i], 1));
    if (conflict) {
      ::close(fd);
      SetLastError(ERROR_SHARING_VIOLATION);
      return nullptr;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (access & kAccessBits[i]) SetLock(fd, F_RDLCK, kHasAccess[i], 1, false);
    if (!(shareMode & kShareBits[i])) SetLock(fd, F_RDLCK, kDenies[i], 1, false);
  }
  return std::unique_ptr<ShareRecord>(new ShareRecord(fd, lockFile));
}

bool ShareRecord::DeleteDenied(dev_t device, ino_t inode) {
  int fd = OpenExistingLockFile(device, inode);
  if (fd < 0) return false;
  const bool denied = Held(fd, kDenies[2], 1);
  ::close(fd);
  return denied;
}

bool ShareRecord::InUse(dev_t device, ino_t inode) {
  int fd = OpenExistingLockFile(device, inode);
  if (fd < 0) return false;
  const bool used = Held(fd, 0, 6);
  ::close(fd);
  return used;
}

ShareRecord::~ShareRecord() {
  if (fd_ < 0) return;
  SharingGuard guard;
  ::close(fd_);
  // The last handle removes the lock file; a crashed holder leaves an unlocked one
  // behind, which the next close of that file removes.
  int probe = ::open(lockFile_.c_str(), O_RDWR | O_CLOEXEC);
  if (probe < 0) return;
  if (!Held(probe, 0, 6)) ::unlink(lockFile_.c_str());
  ::close(probe);
}

}  // namespace Kavrel::Platform
