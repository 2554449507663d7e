// The Win32 file functions, forwarding to the process's file system.
#include "platform/kernel/File.h"

#include "platform/kernel/DeviceIoControl.h"
#include "platform/kernel/ServiceHolder.h"
#include "platform/kernel/Text.h"
#include "platform/storage/StorageDevices.h"

namespace Kavrel::Platform {

// Defined with the host implementation and used as the holder's factory.
std::shared_ptr<IFileSystem> MakeHostFileSystem();  // FileLinux.cpp

namespace {

ServiceHolder<IFileSystem>& Holder() {
  // Created on first use and never destroyed, so FileSystem() stays usable during static teardown.
  static auto* holder = new ServiceHolder<IFileSystem>(&MakeHostFileSystem);
  return *holder;
}

// Handles whose object is not a FileObject fail here with ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> FileFor(HANDLE file) {
  auto object = LookupHandleAs<FileObject>(file);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

std::shared_ptr<IFileSystem> FileSystem() { return Holder().Get(); }

void SetFileSystem(std::shared_ptr<IFileSystem> fileSystem) { Holder().Substitute(std::move(fileSystem)); }

HANDLE CreateFileW(const WCHAR* fileName, DWORD desiredAccess, DWORD shareMode, const void*,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Device paths bypass the file system, so a substituted file system never sees them.
  if (IsDeviceNamespacePath(fileName)) return OpenStorageDevice(fileName, desiredAccess);
  return FileSystem()->CreateFile(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, const void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Converts from code page 936 and reuses CreateFileW, so device paths work through both forms.
  const WString wide = Cp936ToUtf16(fileName);
  return CreateFileW(wide.c_str(), desiredAccess, shareMode, securityAttributes, creationDisposition,
                     flagsAndAttributes, templateFile);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped) {
  // Checked before the handle, so an overlapped call fails with ERROR_NOT_SUPPORTED even on a bad
  // handle.
  if (overlapped != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE_;
  }
  auto object = FileFor(file);
  if (!object) return FALSE_;
  return object->Read(buffer, toRead, read);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped) {
  if (overlapped != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE_;
  }
  auto object = FileFor(file);
  if (!object) return FALSE_;
  return object->Write(buffer, toWrite, written);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  auto object = FileFor(file);
  if (!object) return INVALID_SET_FILE_POINTER;
  // Without a high part the distance is a signed 32-bit number.
  const std::int64_t move =
      distanceHigh ? static_cast<std::int64_t>(
                         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                         static_cast<std::uint32_t>(distance))
                   : static_cast<std::int64_t>(distance);
  // Distance 0x10 with high part 1 moves by 0x100000010, and -1 without a high part stays -1. The
  // current position is saved so that an out-of-range target can be undone.
  std::int64_t current = 0;
  if (!object->Seek(0, FILE_CURRENT, &current)) return INVALID_SET_FILE_POINTER;
  std::int64_t target = 0;
  if (!object->Seek(move, moveMethod, &target)) return INVALID_SET_FILE_POINTER;
  // Without a high part the low DWORD is the whole answer, and 0xFFFFFFFF would read as failure,
  // so targets above 0xFFFFFFFE are refused.
  if (!distanceHigh && target > 0xFFFFFFFE) {
    // The new position does not fit the result: stay where we were.
    object->Seek(current, FILE_BEGIN, nullptr);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  // Cleared so that a caller with a high part can tell a real low part of 0xFFFFFFFF from failure.
  SetLastError(ERROR_SUCCESS);
  // For example, target 0x100000010 returns 0x10, with 1 stored in the high part.
  return static_cast<DWORD>(target & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
  auto object = FileFor(file);
  if (!object) return FALSE_;
  std::int64_t target = 0;
  if (!object->Seek(distance.QuadPart, moveMethod, &target)) return FALSE_;
  if (newPosition) newPosition->QuadPart = target;
  return TRUE_;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  auto object = FileFor(file);
  std::int64_t size = 0;
  // A bad handle or a failed query gives INVALID_FILE_SIZE, with the error set by FileFor or
  // GetSize.
  if (!object || !object->GetSize(&size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(size) >> 32);
  // Cleared so that a size whose low part is 0xFFFFFFFF can be told from failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto object = FileFor(file);
  if (!object) return FALSE_;
  // The handle is checked first, so a bad handle with a null size reports ERROR_INVALID_HANDLE.
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  return object->GetSize(&size->QuadPart);
}

BOOL FlushFileBuffers(HANDLE file) {
  auto object = FileFor(file);
  return object ? object->Flush() : FALSE_;
}

BOOL SetEndOfFile(HANDLE file) {
  auto object = FileFor(file);
  return object ? object->SetEndOfFile() : FALSE_;
}

BOOL DeleteFileW(const WCHAR* fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  return FileSystem()->DeleteFile(fileName);
}

BOOL MoveFileExW(const WCHAR* existingFileName, const WCHAR* newFileName, DWORD flags) {
  if (existingFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  // A null new name is passed as an empty view, which the file system cannot tell from an empty
  // string.
  return FileSystem()->MoveFileEx(existingFileName, newFileName ? WStringView(newFileName) : WStringView(),
                                 flags);
}

BOOL MoveFileW(const WCHAR* existingFileName, const WCHAR* newFileName) {
  // Passes only MOVEFILE_COPY_ALLOWED, without MOVEFILE_REPLACE_EXISTING.
  return MoveFileExW(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileW(const WCHAR* existingFileName, const WCHAR* newFileName, BOOL failIfExists) {
  // Unlike MoveFileExW, a null target is refused here.
  if (existingFileName == nullptr || newFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  return FileSystem()->CopyFile(existingFileName, newFileName, failIfExists);
}

}  // namespace Kavrel::Platform
