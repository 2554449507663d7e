// The "uninstall" kind: one way to remove an item's software. "type" "cmd": the entry
// text is the uninstaller's command line (environment variables written %NAME%);
// "type" "regid": the text names the program's key under
// SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall, whose "UninstallString" is the
// command, looked up under HKEY_LOCAL_MACHINE and then HKEY_CURRENT_USER. "bit" 64 takes
// the key and the command from the 64-bit view on 64-bit Windows.
#pragma once

#include "engine/ICheckFix.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

class ItemUninstall : public ICheckFix {
 public:
  // Always 2: whether the item is still there is for its detect entries to say.
  CheckResult CheckEntry(const ConfigEntry& entry) override;
  // Runs the command with " /S" (silent) appended and waits for it without a time
  // limit. 2 once it has run, whatever it did; -2 when there is no command or it
  // cannot be started (the reason is logged).
  CheckResult FixEntry(const ConfigEntry& entry) override;
};

// The uninstall command the entry names, before " /S" is appended; empty when there is
// none (unknown type, no key, no value, or a text too long). Reads the registry in the
// entry's view; the caller sets the file-system view.
Platform::WString UninstallCommand(const ConfigEntry& entry);

}  // namespace Kavrel::Assistant
