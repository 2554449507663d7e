// The holder of the vendor's trojan-scan module, a component installed on its own below
// the common program-files folder: the program loads it when it starts and frees it
// when it ends, and calls none of its functions; whatever the module does on load and
// unload is its only effect. A missing or unloadable module is only a log line.
#pragma once

#include "platform/kernel/CodeModule.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// "%CommonProgramFiles%\Kavrel\" + this.
inline constexpr Platform::WCHAR kAddOnModuleFolder[] = u"%CommonProgramFiles%\\Kavrel\\";
inline constexpr Platform::WCHAR kTrojanScanModule[] = u"Grelline\\Vexmoor.dll";

class CAddOnModule {
 public:
  // Loads the module (see Load).
  CAddOnModule();
  // Frees it (see Free).
  ~CAddOnModule();
  CAddOnModule(const CAddOnModule&) = delete;
  CAddOnModule& operator=(const CAddOnModule&) = delete;

  // The module's full path: the folder expanded (260 characters), the name appended.
  static Platform::WString ModulePath();

  // Loads the module unless one is held; false when it is missing or cannot be loaded.
  bool Load();
  // Frees the module when one is held.
  void Free();
  bool Loaded() const { return module_ != nullptr; }

 private:
  Platform::HCODEMODULE module_ = nullptr;
};

}  // namespace Kavrel
