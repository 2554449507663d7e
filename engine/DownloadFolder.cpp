#include "engine/DownloadFolder.h"

#include "common/FeatureSwitches.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Assistant {

using namespace Kavrel::Platform;

WString DownloadFolder() {
  WString folder = GetFeatureSwitch(kSwitchDownloadFolder) != 0
                       ? PathCanonicalize(ModuleFileName() + u"\\..\\Download")
                       : TempPath();
  while (folder.size() > 3 && folder.back() == u'\\') folder.pop_back();
  if (DirectoryExists(folder)) return folder;
  const int created = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // A folder created meanwhile by another caller (ERROR_ALREADY_EXISTS) still counts as usable.
  return created == ERROR_SUCCESS || created == ERROR_ALREADY_EXISTS ? folder : WString();
}

}  // namespace Kavrel::Assistant
