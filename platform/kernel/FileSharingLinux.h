// Windows' sharing rules between open files, kept as open-file-description locks
// (F_OFD_SETLK) on a small lock file per host file (device and inode) below the
// machine's session folder. The kernel drops the locks with the last descriptor, so a
// process that dies never leaves a file locked.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// What an open handle may do with the file (the Windows access rights it holds).
constexpr DWORD kShareAccessRead = 0x1;
constexpr DWORD kShareAccessWrite = 0x2;
constexpr DWORD kShareAccessDelete = 0x4;

// Serialises the sharing checks and the operations they protect (open, delete,
// rename) across threads and processes of the machine. Nested guards on one thread
// are allowed.
class SharingGuard {
 public:
  SharingGuard();
  ~SharingGuard();
  SharingGuard(const SharingGuard&) = delete;
  SharingGuard& operator=(const SharingGuard&) = delete;

 private:
  int fd_ = -1;
};

// The sharing record of one open handle: its access and its share mode.
class ShareRecord {
 public:
  // Under a SharingGuard: the record for a new open of the file, or null with
  // ERROR_SHARING_VIOLATION when an open handle's share mode or access conflicts.
  static std::unique_ptr<ShareRecord> Acquire(dev_t device, ino_t inode, DWORD access, DWORD shareMode);
  // Under a SharingGuard: whether some open handle does not share delete (so the file
  // can be neither deleted nor renamed), and whether any handle is open at all.
  static bool DeleteDenied(dev_t device, ino_t inode);
  static bool InUse(dev_t device, ino_t inode);

  ~ShareRecord();
  ShareRecord(const ShareRecord&) = delete;
  ShareRecord& operator=(const ShareRecord&) = delete;

 private:
  ShareRecord(int fd, std::filesystem::path lockFile) : fd_(fd), lockFile_(std::move(lockFile)) {}
  int fd_;
  std::filesystem::path lockFile_;
};

}  // namespace Kavrel::Platform
