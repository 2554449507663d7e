#include "platform/kernel/PendingFileRenames.h"

#include <atomic>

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
// Carrying it out again is harmless: a source that is gone was moved or deleted already
// (by an earlier, interrupted restart) or was never there, and there is nothing to do.
void Apply(const PendingFileRename& operation) {
  const WString source = StripNtPrefix(operation.source);
  const DWORD attributes = FileSystem()->GetFileAttributes(source);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (operation.target.empty()) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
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
  // On disk before the operation leaves the list.
  FileSystem()->MoveFileEx(source, StripNtPrefix(target), flags | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
}

LSTATUS WriteOperations(HKEY key, const std::vector<PendingFileRename>& operations) {
  if (operations.empty()) {
    const LSTATUS status = RegDeleteValueW(key, kValueName);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
  }
  const WString data = FormatPendingFileRenames(operations);
  return RegSetValueExW(key, kValueName, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size() * sizeof(WCHAR)));
}

std::atomic<PendingRenameStepHook> g_stepHook{nullptr};

void Step(std::size_t index, bool removed) {
  if (PendingRenameStepHook hook = g_stepHook.load()) hook(index, removed);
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

void SetPendingRenameStepHookForTesting(PendingRenameStepHook hook) { g_stepHook.store(hook); }

DWORD ApplyPendingFileRenames() {
  // Only what was recorded before the restart: operations appended meanwhile wait for the
  // next one. Appends go to the end, so the list's head is always the next to carry out.
  std::size_t count = 0;
  {
    SharingGuard guard;
    SessionManagerKey key;
    if (key.Status() != ERROR_SUCCESS) return static_cast<DWORD>(key.Status());
    std::vector<PendingFileRename> operations;
    if (LSTATUS status = ReadOperations(key.Get(), operations); status != ERROR_SUCCESS)
      return static_cast<DWORD>(status);
    count = operations.size();
  }
  if (count == 0) return ERROR_SUCCESS;

  // The recorded paths are already the native ones.
  void* redirection = nullptr;
  const bool disabled = Wow64DisableWow64FsRedirection(&redirection);
  DWORD result = ERROR_SUCCESS;
  for (std::size_t index = 0; index < count && result == ERROR_SUCCESS; ++index) {
    // Each operation leaves the list only once it is carried out: an interrupted restart
    // carries out the head again (harmless, see Apply) and never one that left the list.
    SharingGuard guard;
    SessionManagerKey key;
    std::vector<PendingFileRename> operations;
    LSTATUS status = key.Status();
    if (status == ERROR_SUCCESS) status = ReadOperations(key.Get(), operations);
    if (status != ERROR_SUCCESS) {
      result = static_cast<DWORD>(status);
      break;
    }
    if (operations.empty()) break;  // another restart carried them out
    const PendingFileRename done = operations.front();
    Apply(done);
    Step(index, false);
    // Read again rather than write back the copy: what this thread recorded meanwhile
    // (the guard only keeps other threads and processes out) stays recorded.
    if (status = ReadOperations(key.Get(), operations); status == ERROR_SUCCESS && !operations.empty() &&
                                                        operations.front().source == done.source &&
                                                        operations.front().target == done.target) {
      operations.erase(operations.begin());
      status = WriteOperations(key.Get(), operations);
    }
    if (status != ERROR_SUCCESS) {
      result = static_cast<DWORD>(status);
      break;
    }
    Step(index, true);
  }
  if (disabled) Wow64RevertWow64FsRedirection(redirection);
  return result;
}

}  // namespace Kavrel::Platform
