#include "system/AddOnModule.h"

#include <string>

#include "common/LogFile.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel {

using namespace Platform;

CAddOnModule::CAddOnModule() { Load(); }

CAddOnModule::~CAddOnModule() { Free(); }

WString CAddOnModule::ModulePath() {
  WCHAR path[MAX_PATH] = {};
  const DWORD needed = ExpandEnvironmentStringsW(kAddOnModuleFolder, path, MAX_PATH);
  if (needed == 0 || needed > MAX_PATH) return {};
  if (!PathAppendW(path, kTrojanScanModule)) return {};
  return path;
}

bool CAddOnModule::Load() {
  if (module_) return true;
  const WString path = ModulePath();
  module_ = path.empty() ? nullptr : LoadCodeModuleW(path.c_str());
  if (module_) {
    KAVREL_TRACE(system, "add-on module %s loaded", Utf16ToUtf8(path).c_str());
    return true;
  }
  const DWORD error = GetLastError();
  KAVREL_TRACE(system, "add-on module %s not loaded: %u", Utf16ToUtf8(path).c_str(), error);
  // Not installed is the usual case; a module that is there but does not load is worth
  // a line for support.
  if (error != ERROR_MOD_NOT_FOUND) {
    const std::string line = "安全组件：无法加载" + Utf16ToCp936(path) + ",Error:" + std::to_string(error);
    WriteLog(line.c_str());
  }
  return false;
}

void CAddOnModule::Free() {
  if (!module_) return;
  FreeCodeModule(module_);
  module_ = nullptr;
  KAVREL_TRACE(system, "add-on module freed");
}

}  // namespace Kavrel
