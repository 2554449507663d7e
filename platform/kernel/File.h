// Files of the emulated computer with the Win32 file functions: open/create with
// Windows' dispositions and sharing rules, read, write, seek, delete, move, copy, and
// moves delayed until the next restart.
//
// Sharing is enforced across threads and processes: an open without FILE_SHARE_WRITE
// keeps every other open for writing out (and an open for writing keeps out a later
// open that does not share writing), the same for reading; an open without
// FILE_SHARE_DELETE keeps the file from being deleted, renamed or replaced. The
// records live in locks that the kernel drops when the holding process ends, so a
// crash never leaves a file locked. They are kept per machine root: processes on
// another machine root do not see them.
//
// Differences from Windows: a file deleted while open (with FILE_SHARE_DELETE) loses
// its name at once instead of when the last handle closes; last-access and creation
// times are the host's.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kernel/Handles.h"
#include "platform/kernel/WinPath.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// Access rights.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr DWORD DELETE = 0x00010000;

// Share modes.
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Creation dispositions.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// Flags (combined with the FILE_ATTRIBUTE_* values of WinPath.h). Others are ignored.
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;

// Seek origins.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// MoveFileEx flags.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

struct LARGE_INTEGER {
  std::int64_t QuadPart = 0;
};

// An open file behind a HANDLE. Substitute file systems return their own.
class FileObject : public KernelObject {
 public:
  virtual BOOL Read(void* buffer, DWORD toRead, DWORD* read) = 0;
  virtual BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) = 0;
  // Moves the file pointer; ERROR_NEGATIVE_SEEK before the start.
  virtual BOOL Seek(std::int64_t distance, DWORD moveMethod, std::int64_t* newPosition) = 0;
  virtual BOOL GetSize(std::int64_t* size) = 0;
  virtual BOOL Flush() = 0;
  virtual BOOL SetEndOfFile() = 0;
};

// The file system of the process; tests may substitute one (a failing disk, say).
// Paths are Windows paths; failures set the last error and return FALSE /
// INVALID_HANDLE_VALUE / INVALID_FILE_ATTRIBUTES as the Win32 functions do.
class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  virtual HANDLE CreateFile(WStringView path, DWORD access, DWORD shareMode, DWORD disposition,
                            DWORD flagsAndAttributes) = 0;
  virtual BOOL DeleteFile(WStringView path) = 0;
  virtual BOOL MoveFileEx(WStringView existing, WStringView newName, DWORD flags) = 0;
  virtual BOOL CopyFile(WStringView existing, WStringView newName, BOOL failIfExists) = 0;
  virtual DWORD GetFileAttributes(WStringView path) = 0;
  virtual BOOL SetFileAttributes(WStringView path, DWORD attributes) = 0;
  virtual BOOL CreateDirectory(WStringView path) = 0;
  virtual BOOL RemoveDirectory(WStringView path) = 0;
};

// The machine's real file system (host files under the machine root and /).
std::shared_ptr<IFileSystem> FileSystem();
// Tests substitute a file system (nullptr: back to the real one).
void SetFileSystem(std::shared_ptr<IFileSystem> fileSystem);

// --- Win32 names, forwarding to FileSystem() ----------------------------------------

// Missing file: ERROR_FILE_NOT_FOUND; missing folder: ERROR_PATH_NOT_FOUND; CREATE_NEW on
// an existing file: ERROR_FILE_EXISTS; a directory: ERROR_ACCESS_DENIED; writing a
// read-only file: ERROR_ACCESS_DENIED; a sharing conflict: ERROR_SHARING_VIOLATION.
// On success the last error is ERROR_ALREADY_EXISTS when OPEN_ALWAYS or CREATE_ALWAYS
// found the file, else ERROR_SUCCESS.
HANDLE CreateFileW(const WCHAR* fileName, DWORD desiredAccess, DWORD shareMode,
                   const void* securityAttributes, DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE templateFile);
// CreateFileW with a name in the ANSI code page. Device names ("\\.\PhysicalDrive0",
// "\\.\Scsi0:") open the device (platform/storage/StorageDevices.h).
HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, const void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Overlapped I/O is not supported (overlapped must be null).
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped);
// Returns the new position's low part; INVALID_SET_FILE_POINTER with the last error set on
// failure (ERROR_SUCCESS when that is the real low part).
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL FlushFileBuffers(HANDLE file);
BOOL SetEndOfFile(HANDLE file);

// ERROR_ACCESS_DENIED for a read-only file or a directory; ERROR_SHARING_VIOLATION while
// an open handle does not share delete.
BOOL DeleteFileW(const WCHAR* fileName);
// Files and directories. MOVEFILE_DELAY_UNTIL_REBOOT records the move (newName null: a
// delete) in the value PendingFileRenameOperations of
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager and needs an elevated process
// (else ERROR_ACCESS_DENIED). MOVEFILE_WRITE_THROUGH returns only once the move is on
// disk (the folders of both names are flushed; a copy to another volume is flushed
// before its source is deleted). A rename within one folder replaces the target in one
// step: the target name holds the old file or the new one, never neither.
BOOL MoveFileExW(const WCHAR* existingFileName, const WCHAR* newFileName, DWORD flags);
// MoveFileExW with MOVEFILE_COPY_ALLOWED.
BOOL MoveFileW(const WCHAR* existingFileName, const WCHAR* newFileName);
// Copies content and attributes; failIfExists: ERROR_FILE_EXISTS when the target exists.
BOOL CopyFileW(const WCHAR* existingFileName, const WCHAR* newFileName, BOOL failIfExists);

// The restart of the emulated computer: carries out the recorded delayed moves and
// deletes in order, each leaving the value once it is done (moves written through to
// disk first) and the value going with the last, so a restart that is interrupted
// continues at the next one where it stopped and does no operation twice. An operation
// whose source is gone counts as done; a move that fails is skipped, as Windows' session
// manager does. Operations recorded meanwhile wait for the next restart. ERROR_SUCCESS,
// or the registry error when the value cannot be read or written.
DWORD ApplyPendingFileRenames();

}  // namespace Kavrel::Platform
