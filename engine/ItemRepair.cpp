/*
 * Two repairs that end in the item's installer. Re-enabling checks and fixes a category built from
 * the item's "clsid" detect entries, and installs only if the whole item still checks as switched
 * off; the Windows-specific install picks packages by bitness. Both go through Install, which
 * hands the installer RepairProgressObserver.
 */
#include "engine/ItemRepair.h"

#include <algorithm>

#include "engine/CheckResult.h"
#include "engine/Executor.h"
#include "engine/ItemChecks.h"
#include "engine/ItemInstaller.h"
#include "engine/ProgressObserver.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Assistant {
namespace {

std::optional<CheckResult> Install(ConfigItem& item) {
  const ItemInstaller& installer = GetItemInstaller();
  // With no installer function plugged in the answer is nullopt rather than a result, so a caller
  // can tell "not run" from a failed install.
  if (!installer.install) {
    KAVREL_FIXME(engine, "the installer is not built yet: items are not installed");
    return std::nullopt;
  }
  return installer.install(item, &RepairProgressObserver, 0);
}

}  // namespace

void ReenableAddOns(ConfigItem& item) {
  // Entries with the class id alone: the add-on is looked up in the 32-bit program's
  // view and its file only has to exist.
  ConfigCategory addOns;
  addOns.type = "clsid";
  for (const ConfigEntry& detect : item.detects) {
    if (detect.GetAttribute("dtype") != "clsid") continue;
    ConfigEntry entry;
    entry.text = detect.text;
    addOns.entries.push_back(std::move(entry));
  }

  CheckCategory(addOns, false);
  const bool switchedOff = std::any_of(addOns.entries.begin(), addOns.entries.end(),
                                       [](const ConfigEntry& e) { return e.state == kCheckAddOnDisabled; });
  if (switchedOff) FixCategory(addOns);

  if (CheckItem(item) == kCheckAddOnDisabled) Install(item);
}

std::optional<CheckResult> InstallItemForThisWindows(ConfigItem& item) {
  if (RunsOn64BitWindows()) return Install(item);
  // Only the filtered installers are copied into a fresh item; the original's detects and
  // attributes stay behind.
  ConfigItem packages;
  packages.installers = EntriesNotFor64Bit(item.installers);
  return Install(packages);
}

}  // namespace Kavrel::Assistant
