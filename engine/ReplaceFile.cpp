#include "engine/ReplaceFile.h"

#include <atomic>
#include <vector>

#include "platform/kernel/File.h"
#include "platform/kernel/Handles.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

std::atomic<ReplaceStepHook> g_stepHook{nullptr};

void Step(ReplaceStep step) {
  if (ReplaceStepHook hook = g_stepHook.load()) hook(step);
}

HRESULT ResultOf(DWORD error) { return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error); }
HRESULT LastErrorResult() { return ResultOf(GetLastError()); }

// Closes the handle, keeping the last error of what failed before.
void Close(HANDLE file) {
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
}

// Writes the file's content to disk.
bool FlushFile(const WString& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file);
  Close(file);
  return flushed;
}

// Copies `from` into a new `to` and writes it to disk; false with the last error set.
bool CopyFlushed(const WString& from, const WString& to) {
  HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    Close(in);
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  bool copied = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      copied = false;
      break;
    }
    if (got == 0) break;
    DWORD written = 0;
    if (!WriteFile(out, buffer.data(), got, &written, nullptr)) {
      copied = false;
      break;
    }
    Step(ReplaceStep::kCopying);
  }
  if (copied) {
    Step(ReplaceStep::kStaged);
    copied = FlushFileBuffers(out);
  }
  Close(in);
  Close(out);
  return copied;
}

bool IsInTheFolderOf(const WString& path, const WString& other) {
  return ToHostPath(path).parent_path() == ToHostPath(other).parent_path();
}

// The in-use path: the target cannot be replaced in one step (held open, read-only).
HRESULT ReplaceInUse(const WString& staged, const WString& targetPath) {
  // A running program's file cannot be deleted, but usually renamed.
  const WString old = targetPath + u".old";
  DeleteFileW(old.c_str());
  if (!MoveFileExW(targetPath.c_str(), old.c_str(), MOVEFILE_WRITE_THROUGH)) {
    // The target still holds its name at the restart, so the delayed move must be
    // allowed to replace it, or it would be skipped then.
    if (!MoveFileExW(staged.c_str(), targetPath.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
      return LastErrorResult();
    return S_FALSE;
  }
  Step(ReplaceStep::kMovedAside);
  if (!MoveFileExW(staged.c_str(), targetPath.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const HRESULT result = LastErrorResult();
    // The old file goes back rather than leave the target missing.
    MoveFileExW(old.c_str(), targetPath.c_str(), MOVEFILE_WRITE_THROUGH);
    return result;
  }
  Step(ReplaceStep::kReplaced);
  // The renamed file may still be in use; it goes at the restart. A failure only
  // leaves the ".old" file behind.
  MoveFileExW(old.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return S_OK;
}

}  // namespace

void SetReplaceStepHookForTesting(ReplaceStepHook hook) { g_stepHook.store(hook); }

HRESULT ReplaceFileByDownload(WStringView downloadPath, WStringView target) {
  const WString download(downloadPath);
  const WString targetPath(target);
  // A replacement stopped between moving a target aside and renaming the new file in
  // left the old file whole as ".old": it takes its name back first.
  if (const WString old = targetPath + u".old"; !FileExists(targetPath) && FileExists(old)) {
    KAVREL_TRACE(engine, "an interrupted replacement of %s is undone", Platform::Utf16ToUtf8(targetPath).c_str());
    MoveFileExW(old.c_str(), targetPath.c_str(), MOVEFILE_WRITE_THROUGH);
  }
  if (!FileExists(download)) return E_FAIL;

  // The new content beside the target, on disk, before the target is touched: a rename
  // within one folder is one step, and a crash then finds the whole new file.
  const bool copy = !IsInTheFolderOf(download, targetPath);
  const WString staged = copy ? targetPath + u".partial" : download;
  if (copy) {
    if (!CopyFlushed(download, staged)) {
      const HRESULT result = LastErrorResult();
      DeleteFileW(staged.c_str());
      return result;
    }
  } else {
    Step(ReplaceStep::kStaged);
    if (!FlushFile(staged)) return LastErrorResult();
  }
  Step(ReplaceStep::kFlushed);

  HRESULT result = S_OK;
  if (MoveFileExW(staged.c_str(), targetPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Step(ReplaceStep::kReplaced);
  } else {
    const DWORD error = GetLastError();
    const bool inUse = (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && FileExists(targetPath);
    result = inUse ? ReplaceInUse(staged, targetPath) : ResultOf(error);
  }
  if (copy) {
    // The ".partial" file is never left behind; the delayed move still needs it.
    if (FAILED(result)) DeleteFileW(staged.c_str());
    if (result == S_OK) DeleteFileW(download.c_str());
  }
  if (result == S_OK) Step(ReplaceStep::kDone);
  return result;
}

}  // namespace Kavrel::Assistant
