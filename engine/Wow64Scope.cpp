/*
 * Decides from an entry's "bit" attribute and the WOW64 status whether to use the 64-bit registry
 * view and to suspend file-system redirection.
 */
#include "engine/Wow64Scope.h"

#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Assistant {

using namespace Kavrel::Platform;

bool UsesWow64View(const ConfigEntry& entry) {
  return entry.GetAttribute("bit") == "64" && Machine()->IsWow64Process();
}

REGSAM Wow64RegistryView(const ConfigEntry& entry) { return UsesWow64View(entry) ? KEY_WOW64_64KEY : 0; }

Wow64Scope::Wow64Scope(bool wanted) {
  if (!wanted || !Machine()->IsWow64Process()) return;
  // If the call fails, active_ stays false and the destructor restores nothing.
  active_ = Wow64DisableWow64FsRedirection(&previous_) != FALSE_;
}

Wow64Scope::~Wow64Scope() {
  if (active_) Wow64RevertWow64FsRedirection(previous_);
}

}  // namespace Kavrel::Assistant
