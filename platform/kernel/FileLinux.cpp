// The machine's real file system: Win32 file semantics over host files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/File.h"
#include "platform/kernel/FileSharingLinux.h"
#include "platform/kernel/PendingFileRenames.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Platform {
namespace fs = std::filesystem;

namespace {

// HIDDEN, SYSTEM and ARCHIVE have no Linux counterpart; they live in this attribute.
constexpr const char* kAttributeXattr = "user.kavrel.attributes";
// These three bits are the only ones kept in the extended attribute, because every read and write
// masks with them. READONLY and DIRECTORY therefore never reach the xattr; they come from the mode
// bits instead.
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Maps a host errno to the nearest Win32 error. Any errno not listed becomes ERROR_ACCESS_DENIED,
// so EROFS from a read-only mount, for example, surfaces as access denied.
DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
      return ERROR_BUSY;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_ACCESS_DENIED;  // EACCES, EPERM, EROFS, EISDIR, ...
  }
}

// Sets the thread's last error and returns FALSE_, so each failure path can be a single return
// statement.
BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE_;
}

// Reads errno at the moment of the call, so nothing may run between the failing system call and
// this.
BOOL FailErrno() { return FailWith(ErrorFromErrno(errno)); }

// Windows tells a missing file (2) from a missing folder on the way (3).
DWORD MissingError(const fs::path& host) {
  struct stat st;
  const fs::path parent = host.parent_path();
  // Example: for /a/b/c.txt, an existing folder /a/b gives ERROR_FILE_NOT_FOUND; a missing /a/b,
  // or a regular file there, gives ERROR_PATH_NOT_FOUND.
  return (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND
                                                                   : ERROR_PATH_NOT_FOUND;
}

// Only the owner's write bit counts: modes 0444 and 0555 are read-only and 0644 is not, whatever
// the group and other bits say.
bool IsReadOnly(const struct stat& st) { return !(st.st_mode & S_IWUSR); }

// Writes a folder's entries (a rename or an unlink in it) to the disk.
bool FlushFolder(const fs::path& folder) {
  // An empty parent path (a bare file name) stands for the current folder, so "." is synced.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // The result is kept rather than returned at once, so the descriptor is closed after both
  // success and failure.
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

// MOVEFILE_WRITE_THROUGH: the moved file's new name, and its old name's removal, on disk.
BOOL FlushMoveFolders(const fs::path& from, const fs::path& to) {
  // The destination folder is always flushed. The source folder is flushed only when it differs,
  // since one fsync covers both entries when the rename stayed in one folder.
  if (!FlushFolder(to.parent_path())) return FailErrno();
  if (from.parent_path() != to.parent_path() && !FlushFolder(from.parent_path())) return FailErrno();
  return TRUE_;
}

DWORD StoredAttributes(const fs::path& host) {
  char text[16] = {};
  // Reads at most 15 bytes, so the zeroed buffer keeps a terminating NUL for strtoul.
  ssize_t n = ::getxattr(host.c_str(), kAttributeXattr, text, sizeof text - 1);
  // A missing attribute, a file system without xattrs and an empty value all read as no stored
  // bits.
  if (n <= 0) return 0;
  // The value is decimal text; masking drops any bits outside the three that are kept.
  return static_cast<DWORD>(std::strtoul(text, nullptr, 10)) & kStoredAttributes;
}

bool StoreAttributes(const fs::path& host, DWORD attributes) {
  // Masking first means READONLY|HIDDEN, for example, stores only HIDDEN.
  attributes &= kStoredAttributes;
  if (attributes == 0) {
    // With no bits left, the attribute is removed rather than written as "0". An absent attribute
    // (ENODATA) or a file system without xattrs (ENOTSUP) still counts as success.
    if (::removexattr(host.c_str(), kAttributeXattr) != 0 && errno != ENODATA && errno != ENOTSUP)
      return false;
    return true;
  }
  const std::string text = std::to_string(attributes);
  // Example: HIDDEN|ARCHIVE (0x2|0x20) is written as the text "34", without a terminator.
  return ::setxattr(host.c_str(), kAttributeXattr, text.data(), text.size(), 0) == 0;
}

// Reduces Win32 rights to the three bits ShareRecord compares. GENERIC_ALL gives all three,
// GENERIC_EXECUTE counts as read, and rights outside these sets give 0, which Acquire treats as
// attribute-only access.
DWORD AccessToShareBits(DWORD access) {
  DWORD bits = 0;
  if (access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA)) bits |= kShareAccessRead;
  if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) bits |= kShareAccessWrite;
  if (access & (GENERIC_ALL | DELETE)) bits |= kShareAccessDelete;
  return bits;
}

// --- An open file ------------------------------------------------------------------

class HostFile final : public FileObject {
 public:
  // Takes ownership of the descriptor and the sharing record; the destructor releases both.
  HostFile(int fd, DWORD accessBits, std::unique_ptr<ShareRecord> record, bool deleteOnClose)
      : fd_(fd), access_(accessBits), record_(std::move(record)), deleteOnClose_(deleteOnClose) {}

  ~HostFile() override {
    if (deleteOnClose_) {
      // The guard keeps other opens, deletes and renames out between finding the current name and
      // unlinking it.
      SharingGuard guard;
      // The file this handle opened, under whatever name it has now.
      std::error_code ec;
      const fs::path current = fs::read_symlink("/proc/self/fd/" + std::to_string(fd_), ec);
      struct stat opened, now;
      // Unlinks only while the name still refers to the opened device and inode, so a different
      // file moved onto that name is left alone. lstat keeps a symlink at that name from matching.
      if (!ec && ::fstat(fd_, &opened) == 0 && ::lstat(current.c_str(), &now) == 0 &&
          opened.st_dev == now.st_dev && opened.st_ino == now.st_ino)
        ::unlink(current.c_str());
    }
    ::close(fd_);
    record_.reset();  // after the descriptor, so the next opener sees the final content
  }

  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    if (read) *read = 0;
    // Checked against the handle's sharing bits rather than the descriptor's mode, so an
    // attribute-only handle fails here without touching the descriptor.
    if (!(access_ & kShareAccessRead)) return FailWith(ERROR_ACCESS_DENIED);
    DWORD total = 0;
    // Loops because read may return fewer bytes than asked for. Example: asking for 100 bytes with
    // 40 left returns TRUE_ with *read set to 40.
    while (total < toRead) {
      ssize_t n = ::read(fd_, static_cast<char*>(buffer) + total, toRead - total);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FailErrno();
      if (n == 0) break;  // end of file: success with fewer bytes
      total += static_cast<DWORD>(n);
    }
    if (read) *read = total;
    return TRUE_;
  }

  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    if (written) *written = 0;
    if (!(access_ & kShareAccessWrite)) return FailWith(ERROR_ACCESS_DENIED);
    DWORD total = 0;
    // Loops until every byte is written, since write may be partial. On failure, *written still
    // reports the bytes written before the error.
    while (total < toWrite) {
      ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + total, toWrite - total);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (written) *written = total;
        return FailErrno();
      }
      total += static_cast<DWORD>(n);
    }
    if (written) *written = total;
    return TRUE_;
  }

  // Computes the target itself, from the current position or the size, so a negative result is
  // refused before lseek. Example: FILE_END with size 10 and distance -4 gives 6; distance -11
  // gives ERROR_NEGATIVE_SEEK.
  BOOL Seek(std::int64_t distance, DWORD moveMethod, std::int64_t* newPosition) override {
    std::int64_t base = 0;
    if (moveMethod == FILE_CURRENT) {
      base = ::lseek(fd_, 0, SEEK_CUR);
    } else if (moveMethod == FILE_END) {
      struct stat st;
      if (::fstat(fd_, &st) != 0) return FailErrno();
      base = st.st_size;
    } else if (moveMethod != FILE_BEGIN) {
      return FailWith(ERROR_INVALID_PARAMETER);
    }
    const std::int64_t target = base + distance;
    if (target < 0) return FailWith(ERROR_NEGATIVE_SEEK);
    if (::lseek(fd_, target, SEEK_SET) < 0) return FailErrno();
    if (newPosition) *newPosition = target;
    return TRUE_;
  }

  // Reports the size from fstat, so the current position has no effect on it.
  BOOL GetSize(std::int64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return FailErrno();
    *size = st.st_size;
    return TRUE_;
  }

  BOOL Flush() override {
    if (!(access_ & kShareAccessWrite)) return FailWith(ERROR_ACCESS_DENIED);
    // fdatasync writes the data and the metadata needed to read it back, not timestamps.
    return ::fdatasync(fd_) == 0 ? TRUE_ : FailErrno();
  }

  BOOL SetEndOfFile() override {
    if (!(access_ & kShareAccessWrite)) return FailWith(ERROR_ACCESS_DENIED);
    off_t position = ::lseek(fd_, 0, SEEK_CUR);
    // Cuts the file at the current position; a position past the end extends the file with zeros
    // instead.
    return (position >= 0 && ::ftruncate(fd_, position) == 0) ? TRUE_ : FailErrno();
  }

 private:
  int fd_;
  // The kShareAccess bits computed at open. Read, Write, Flush and SetEndOfFile check these
  // instead of the open mode.
  DWORD access_;
  // Lives as long as the handle, so other opens keep seeing this handle's access and share mode.
  std::unique_ptr<ShareRecord> record_;
  bool deleteOnClose_;
};

// --- The file system -----------------------------------------------------------------

class LinuxFileSystem final : public IFileSystem {
 public:
  // The order matters: validate, map the path, then under one guard check the existing file, open
  // it, take the sharing record and only then truncate. A sharing violation therefore never
  // destroys content.
  HANDLE CreateFile(WStringView path, DWORD access, DWORD shareMode, DWORD disposition,
                    DWORD flagsAndAttributes) override {
    // Relies on the dispositions being numbered consecutively from CREATE_NEW to
    // TRUNCATE_EXISTING.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return Invalid(ERROR_INVALID_PARAMETER);
    DWORD accessBits = AccessToShareBits(access);
    if (disposition == TRUNCATE_EXISTING && !(accessBits & kShareAccessWrite))
      return Invalid(ERROR_INVALID_PARAMETER);
    const bool deleteOnClose = flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
    // Delete-on-close counts as delete access, so an open handle that does not share delete blocks
    // this open.
    if (deleteOnClose) accessBits |= kShareAccessDelete;

    const fs::path host = ToHostPath(path);
    if (host.empty()) return INVALID_HANDLE_VALUE;

    // One guard spans the existence check, the open, the sharing record and the truncation.
    // Another opener therefore cannot slip in between these steps.
    SharingGuard guard;
    struct stat st;
    // stat follows symlinks, so a link to an existing file counts as existing.
    const bool existed = ::stat(host.c_str(), &st) == 0;
    if (existed) {
      if (S_ISDIR(st.st_mode)) return Invalid(ERROR_ACCESS_DENIED);
      if (disposition == CREATE_NEW) return Invalid(ERROR_FILE_EXISTS);
      const bool replaces = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
      // A read-only file opens only without write access and without replacement, even for its
      // owner.
      if (IsReadOnly(st) && ((accessBits & kShareAccessWrite) || replaces))
        return Invalid(ERROR_ACCESS_DENIED);
      // Overwriting a hidden or system file must restate those attributes.
      const DWORD hiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
      // Example: recreating a stored-HIDDEN file with CREATE_ALWAYS is refused unless
      // flagsAndAttributes also carries FILE_ATTRIBUTE_HIDDEN.
      if (disposition == CREATE_ALWAYS && (StoredAttributes(host) & hiddenSystem & ~flagsAndAttributes))
        return Invalid(ERROR_ACCESS_DENIED);
    } else {
      // A stat failure other than absence, such as EACCES on a folder on the way, is reported as
      // its own error.
      if (errno != ENOENT) return Invalid(ErrorFromErrno(errno));
      if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
        return Invalid(MissingError(host));
    }

    int flags = O_CLOEXEC;
    // The open mode follows the sharing bits, so DELETE-only or attribute-only access opens
    // read-only.
    if ((accessBits & kShareAccessRead) && (accessBits & kShareAccessWrite))
      flags |= O_RDWR;
    else if (accessBits & kShareAccessWrite)
      flags |= O_WRONLY;
    else
      flags |= O_RDONLY;
    // Append-only access (FILE_APPEND_DATA without a plain write right) becomes O_APPEND, so every
    // write lands at the end.
    if ((access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)))
      flags |= O_APPEND;
    // O_EXCL makes the create fail if the file appeared after the stat, instead of silently
    // opening it.
    if (!existed) flags |= O_CREAT | O_EXCL;
    int fd = ::open(host.c_str(), flags, 0666);
    if (fd < 0 && !existed && errno == ENOENT) return Invalid(ERROR_PATH_NOT_FOUND);
    // When no read right was asked for and the read-only open failed, an O_PATH descriptor still
    // serves fstat. Read and Write stay blocked by the access bits.
    if (fd < 0 && (flags & O_ACCMODE) == O_RDONLY && !(accessBits & kShareAccessRead))
      fd = ::open(host.c_str(), O_PATH | O_CLOEXEC);  // attribute-only access to an unreadable file
    if (fd < 0) return Invalid(ErrorFromErrno(errno));

    struct stat opened;
    ::fstat(fd, &opened);
    // Keyed by the opened descriptor's device and inode rather than the path, so the record
    // describes the file actually opened.
    auto record = ShareRecord::Acquire(opened.st_dev, opened.st_ino, accessBits, shareMode);
    if (!record) {
      ::close(fd);
      return INVALID_HANDLE_VALUE;  // ERROR_SHARING_VIOLATION is set
    }

    // Truncation waits until Acquire has succeeded.
    if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
      if (::ftruncate(fd, 0) != 0) {
        const DWORD error = ErrorFromErrno(errno);
        ::close(fd);
        return Invalid(error);
      }
    }
    // A new file stores attributes only when a kept bit is requested. CREATE_ALWAYS over an
    // existing file merges the requested bits with those already stored, so a stored ARCHIVE
    // survives a recreate that passes HIDDEN.
    if ((!existed && (flagsAndAttributes & kStoredAttributes)) || (existed && disposition == CREATE_ALWAYS))
      StoreAttributes(host, flagsAndAttributes | (existed ? StoredAttributes(host) : 0));
    if (!existed || disposition == CREATE_ALWAYS) {
      // A new read-only file is still writable through the handle that created it.
      if (flagsAndAttributes & FILE_ATTRIBUTE_READONLY)
        ::fchmod(fd, opened.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    }

    auto file = std::make_shared<HostFile>(fd, accessBits, std::move(record), deleteOnClose);
    HANDLE handle = AddHandle(std::move(file));
    // A successful open of an existing file with OPEN_ALWAYS or CREATE_ALWAYS leaves
    // ERROR_ALREADY_EXISTS as the last error; every other success sets ERROR_SUCCESS.
    SetLastError(existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return handle;
  }

  BOOL DeleteFile(WStringView path) override {
    const fs::path host = ToHostPath(path);
    if (host.empty()) return FALSE_;
    SharingGuard guard;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0)
      return FailWith(errno == ENOENT ? MissingError(host) : ErrorFromErrno(errno));
    if (S_ISDIR(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
    if (!S_ISLNK(st.st_mode) && IsReadOnly(st)) return FailWith(ERROR_ACCESS_DENIED);
    // Only a handle that does not share delete blocks the delete; handles that do share it keep
    // reading the unlinked file.
    if (ShareRecord::DeleteDenied(st.st_dev, st.st_ino)) return FailWith(ERROR_SHARING_VIOLATION);
    if (::unlink(host.c_str()) != 0) return FailErrno();
    return TRUE_;
  }

  BOOL MoveFileEx(WStringView existing, WStringView newName, DWORD flags) override {
    // Delayed moves are only recorded, need an elevated process and cannot be combined with
    // MOVEFILE_COPY_ALLOWED.
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
      if (flags & MOVEFILE_COPY_ALLOWED) return FailWith(ERROR_INVALID_PARAMETER);
      if (!IsProcessElevated()) return FailWith(ERROR_ACCESS_DENIED);
      const DWORD error = RecordPendingFileRename(existing, newName, flags & MOVEFILE_REPLACE_EXISTING);
      return error == ERROR_SUCCESS ? TRUE_ : FailWith(error);
    }
    if (newName.empty()) return FailWith(ERROR_INVALID_PARAMETER);

    const fs::path from = ToHostPath(existing);
    if (from.empty()) return FALSE_;
    fs::path to = ToHostPath(newName);
    if (to.empty()) return FALSE_;

    SharingGuard guard;
    struct stat source;
    if (::lstat(from.c_str(), &source) != 0)
      return FailWith(errno == ENOENT ? MissingError(from) : ErrorFromErrno(errno));
    // Renaming counts as deleting the old name, so it is refused while any handle withholds delete
    // sharing.
    if (ShareRecord::DeleteDenied(source.st_dev, source.st_ino)) return FailWith(ERROR_SHARING_VIOLATION);

    struct stat target;
    if (::lstat(to.c_str(), &target) == 0) {
      if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
        // The same file under another spelling: a change of case only.
        const WString full = GetFullPathName(newName);
        // The last component of newName's full Windows path keeps the caller's spelling. Example:
        // C:\dir\Foo.TXT renames the file to Foo.TXT inside the existing host folder.
        to = to.parent_path() / Utf16ToUtf8(full.substr(full.rfind(u'\\') + 1));
      } else {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return FailWith(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(target.st_mode) || S_ISDIR(source.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
        // Replacing a target requires it to be writable and not open through any handle, whatever
        // that handle's share mode.
        if (IsReadOnly(target) || ShareRecord::InUse(target.st_dev, target.st_ino))
          return FailWith(ERROR_ACCESS_DENIED);
      }
    } else if (errno == ENOENT) {
      struct stat parent;
      // With no target, its parent must be an existing folder, or the move fails with
      // ERROR_PATH_NOT_FOUND.
      if (::stat(to.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
        return FailWith(ERROR_PATH_NOT_FOUND);
    }

    const bool writeThrough = flags & MOVEFILE_WRITE_THROUGH;
    if (::rename(from.c_str(), to.c_str()) == 0) return writeThrough ? FlushMoveFolders(from, to) : TRUE_;
    if (errno != EXDEV) return FailErrno();
    // The cross-device fallback applies only with MOVEFILE_COPY_ALLOWED and only to files, never
    // folders.
    if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(source.st_mode)) return FailWith(ERROR_NOT_SAME_DEVICE);
    // Another file system: copy, then remove the source.
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return FailWith(ErrorFromErrno(ec.value()));
    // The stored HIDDEN, SYSTEM and ARCHIVE bits follow the data to the new file system.
    StoreAttributes(to, StoredAttributes(from));
    if (writeThrough) {
      // The copy's content before the source goes.
      const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
      const bool flushed = fd >= 0 && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
      // If the copy cannot be made durable, the source stays and the move fails.
      if (!flushed || !FlushFolder(to.parent_path())) return FailErrno();
    }
    ::unlink(from.c_str());
    return writeThrough ? FlushMoveFolders(from, to) : TRUE_;
  }

  BOOL CopyFile(WStringView existing, WStringView newName, BOOL failIfExists) override {
    // The source is opened sharing read and delete, so other readers and deleters are not blocked.
    // The target below shares nothing, so no one else writes to it mid-copy.
    HANDLE in = CreateFile(existing, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
    if (in == INVALID_HANDLE_VALUE) return FALSE_;
    const DWORD attributes = GetFileAttributes(existing);
    HANDLE out = CreateFile(newName, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                            attributes & kStoredAttributes);
    if (out == INVALID_HANDLE_VALUE) {
      // Saved before CloseHandle, which may change the last error.
      const DWORD error = GetLastError();
      CloseHandle(in);
      return FailWith(error);
    }
    auto reader = LookupHandleAs<FileObject>(in);
    auto writer = LookupHandleAs<FileObject>(out);
    char buffer[64 * 1024];
    DWORD error = ERROR_SUCCESS;
    for (;;) {
      DWORD got = 0;
      if (!reader->Read(buffer, sizeof buffer, &got)) {
        error = GetLastError();
        break;
      }
      // Read fills the whole buffer unless it reaches the end of the file, so a count of 0 means
      // the end.
      if (got == 0) break;
      if (!writer->Write(buffer, got, nullptr)) {
        error = GetLastError();
        break;
      }
    }
    // The local references are dropped first, so closing the handles is not kept from destroying
    // the file objects.
    reader.reset();
    writer.reset();
    CloseHandle(in);
    CloseHandle(out);
    if (error != ERROR_SUCCESS) {
      // A partial copy is removed, and the loop's error is restored afterwards.
      DeleteFile(newName);
      return FailWith(error);
    }
    // The copy keeps the source's last-write time, as on Windows.
    std::error_code ec;
    const fs::path from = ToHostPath(existing), to = ToHostPath(newName);
    fs::last_write_time(to, fs::last_write_time(from, ec), ec);
    // READONLY is applied last because the target was created without it and written through its
    // handle.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributes(newName, attributes);
    return TRUE_;
  }

  DWORD GetFileAttributes(WStringView path) override {
    const fs::path host = ToHostPath(path);
    if (host.empty()) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
      SetLastError(errno == ENOENT ? MissingError(host) : ErrorFromErrno(errno));
      return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = StoredAttributes(host);
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (IsReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
    // Example: a writable file with no stored bits gives FILE_ATTRIBUTE_NORMAL; a 0444 hidden file
    // gives HIDDEN|READONLY.
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  }

  BOOL SetFileAttributes(WStringView path, DWORD attributes) override {
    const fs::path host = ToHostPath(path);
    if (host.empty()) return FALSE_;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0)
      return FailWith(errno == ENOENT ? MissingError(host) : ErrorFromErrno(errno));
    if (!StoreAttributes(host, attributes)) return FailErrno();
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY)
      mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
    else
      mode |= S_IWUSR;
    // chmod runs only when the mode actually changes.
    if (mode != (st.st_mode & 07777) && ::chmod(host.c_str(), mode) != 0) return FailErrno();
    return TRUE_;
  }

  BOOL CreateDirectory(WStringView path) override {
    const fs::path host = ToHostPath(path);
    if (host.empty()) return FALSE_;
    if (::mkdir(host.c_str(), 0777) == 0) return TRUE_;
    // A missing parent, or a file in the path, gives ERROR_PATH_NOT_FOUND; EEXIST becomes
    // ERROR_ALREADY_EXISTS through ErrorFromErrno.
    if (errno == ENOENT || errno == ENOTDIR) return FailWith(ERROR_PATH_NOT_FOUND);
    return FailErrno();
  }

  BOOL RemoveDirectory(WStringView path) override {
    const fs::path host = ToHostPath(path);
    if (host.empty()) return FALSE_;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0)
      return FailWith(errno == ENOENT ? MissingError(host) : ErrorFromErrno(errno));
    // lstat makes a symlink to a folder count as a non-folder, so it fails with ERROR_DIRECTORY.
    if (!S_ISDIR(st.st_mode)) return FailWith(ERROR_DIRECTORY);
    if (::rmdir(host.c_str()) != 0)
      return FailWith(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
    return TRUE_;
  }

 private:
  static HANDLE Invalid(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
};

}  // namespace

// The class has no fields, so each instance is interchangeable; shared sharing state lives in the
// lock files.
std::shared_ptr<IFileSystem> MakeHostFileSystem() { return std::make_shared<LinuxFileSystem>(); }

}  // namespace Kavrel::Platform
