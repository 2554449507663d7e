#include "engine/ReplaceFile.h"

#include "platform/kernel/File.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

}  // namespace

HRESULT ReplaceFileByDownload(WStringView downloadPath, WStringView target) {
  const WString download(downloadPath);
  const WString targetPath(target);
  if (!FileExists(download)) return E_FAIL;

  if (FileExists(targetPath) && !DeleteFileW(targetPath.c_str())) {
    // In use: a running program's file cannot be deleted, but usually renamed.
    const WString old = targetPath + u".old";
    DeleteFileW(old.c_str());
    if (!MoveFileExW(targetPath.c_str(), old.c_str(), 0)) {
      // The target still holds its name at the restart, so the delayed move must be
      // allowed to replace it, or it would be skipped then.
      if (!MoveFileExW(download.c_str(), targetPath.c_str(),
                       MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
        return LastErrorResult();
      return S_FALSE;
    }
    // The renamed file may still be in use; it goes at the restart. A failure only
    // leaves the ".old" file behind.
    MoveFileExW(old.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }

  if (!MoveFileExW(download.c_str(), targetPath.c_str(), MOVEFILE_COPY_ALLOWED)) return LastErrorResult();
  return S_OK;
}

}  // namespace Kavrel::Assistant
