#include "platform/kernel/PendingFileRenames.h"

#include "platform/kernel/File.h"
#include "platform/kernel/FileSharingLinux.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Platform {
namespace {

constexpr const WCHAR* kSessionManager = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const WCHAR* kValueName = u"PendingFileRenameOperations";
constexpr WStringView kNtPrefix = u"\\??\\";

class SessionManagerKey {
 public:
  SessionManagerKey() {
    status_ = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key_, nullptr);
  }
  ~SessionManagerKey() {
    if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
  }
  LSTATUS Status() const { return status_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS status_;
};

// The value's operations; ERROR_SUCCESS with none when the value is absent.
LSTATUS ReadOperations(HKEY key, std::vector<PendingFileRename>& operations) {
  operations.clear();
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, kValueName, nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  WString data(size / sizeof(WCHAR), u'\0');
  status = RegQueryValueExW(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (status != ERROR_SUCCESS) return status;
  if (type == REG_MULTI_SZ)
    operations = ParsePendingFileRenames(WStringView(data).substr(0, size / sizeof(WCHAR)));
  return ERROR_SUCCESS;
}

WString NtPath(WStringView path) {
  WString full = GetFullPathName(path);
  if (full.empty()) return {};
  return WString(kNtPrefix) + ApplyWow64Redirection(full);
}

WString StripNtPrefix(WStringView path) {
  if (path.substr(0, kNtPrefix.size()) == kNtPrefix) path.remove_prefix(kNtPrefix.size());
  return WString(path);
}

// Carries out one operation as the session manager does, on native (unredirected) paths.
void Apply(const PendingFileRename& operation) {
  const WString source = StripNtPrefix(operation.source);
  if (operation.target.empty()) {
    if (FileSystem()->GetFileAttributes(source) & FILE_ATTRIBUTE_DIRECTORY) {
      FileSystem()->RemoveDirectory(source);
    } else {
      FileSystem()->DeleteFile(source);
    }
    return;
  }
  WStringView target = operation.target;
  DWORD flags = 0;
  if (!target.empty() && target[0] == u'!') {
    target.remove_prefix(1);
    flags |= MOVEFILE_REPLACE_EXISTING;
  }
  FileSystem()->MoveFileEx(source, StripNtPrefix(target), flags | MOVEFILE_COPY_ALLOWED);
}

}  // namespace

std::vector<PendingFileRename> ParsePendingFileRenames(WStringView data) {
  std::vector<PendingFileRename> operations;
  std::size_t pos = 0;
  auto next = [&]() {
    std::size_t end = data.find(u'\0', pos);
    if (end == WStringView::npos) end = data.size();
    WString s(data.substr(pos, end - pos));
    pos = end + 1;
    return s;
  };
  while (pos < data.size()) {
    WString source = next();
    if (source.empty()) break;  // the list's terminator
    WString target = pos <= data.size() ? next() : WString();
    operations.push_back({std::move(source), std::move(target)});
  }
  return operations;
}

WString FormatPendingFileRenames(const std::vector<PendingFileRename>& operations) {
  WString data;
  for (const PendingFileRename& operation : operations) {
    data += operation.source;
    data.push_back(u'\0');
    data += operation.target;
    data.push_back(u'\0');
  }
  data.push_back(u'\0');
  return data;
}

DWORD RecordPendingFileRename(WStringView existing, WStringView newName, bool replaceExisting) {
  PendingFileRename operation;
  operation.source = NtPath(existing);
  if (operation.source.empty()) return GetLastError();
  if (!newName.empty()) {
    operation.target = NtPath(newName);
    if (operation.target.empty()) return GetLastError();
    if (replaceExisting) operation.target.insert(0, 1, u'!');
  }

  // Other processes append too: read, append and write as one step.
  SharingGuard guard;
  SessionManagerKey key;
  if (key.Status() != ERROR_SUCCESS) return static_cast<DWORD>(key.Status());
  std::vector<PendingFileRename> operations;
  if (LSTATUS status = ReadOperations(key.Get(), operations); status != ERROR_SUCCESS)
    return static_cast<DWORD>(status);
  operations.push_back(std::move(operation));
  const WString data = FormatPendingFileRenames(operations);
  return static_cast<DWORD>(RegSetValueExW(key.Get(), kValueName, 0, REG_MULTI_SZ,
                                           reinterpret_cast<const BYTE*>(data.data()),
                                           static_cast<DWORD>(data.size() * sizeof(WCHAR))));
}

std::vector<PendingFileRename> ReadPendingFileRenames() {
  SessionManagerKey key;
  std::vector<PendingFileRename> operations;
  if (key.Status() == ERROR_SUCCESS) ReadOperations(key.Get(), operations);
  return operations;
}

DWORD ApplyPendingFileRenames() {
  std::vector<PendingFileRename> operations;
  {
    SharingGuard guard;
    SessionManagerKey key;
    if (key.Status() != ERROR_SUCCESS) return static_cast<DWORD>(key.Status());
    if (LSTATUS status = ReadOperations(key.Get(), operations); status != ERROR_SUCCESS)
      return static_cast<DWORD>(status);
    if (operations.empty()) return ERROR_SUCCESS;
    if (LSTATUS status = RegDeleteValueW(key.Get(), kValueName); status != ERROR_SUCCESS)
      return static_cast<DWORD>(status);
  }
  // The recorded paths are already the native ones.
  void* redirection = nullptr;
  const bool disabled = Wow64DisableWow64FsRedirection(&redirection);
  for (const PendingFileRename& operation : operations) Apply(operation);
  if (disabled) Wow64RevertWow64FsRedirection(redirection);
  return ERROR_SUCCESS;
}

}  // namespace Kavrel::Platform
