// Installing and removing an item's software: the item-level operations over the
// "install" and "uninstall" kinds, which the application plugs into the executor's
// installer hook (engine/ItemInstaller.h) in its wiring step. They run on the thread
// that asks (the bridge's serial worker) and block it while packages download and
// installers run; whether one is running can be asked from any thread.
#pragma once

#include <cstdint>

#include "engine/CheckResult.h"
#include "engine/ConfigDocument.h"
#include "net/Download.h"

namespace Kavrel::Assistant {

// Runs every installer entry of the item in order (download, verify, run, wait), with
// observer and context set on each for its download; an entry that fails is logged and
// the next one is tried. Then repairs each detect entry that still fails (a "file"
// entry's download reporting to observer as well) and returns the first code of a
// repair that does not succeed; 2 when everything ended in order.
CheckResult InstallItem(ConfigItem& item, Network::DownloadNotifyFunction observer, std::int32_t context);

// Runs every uninstaller entry of the item in order. False when the item has none or
// the "uninstall" kind is not registered; true otherwise, whatever the uninstallers did.
bool UninstallItem(ConfigItem& item);
// Both count as a change in progress (ChangesInProgress.h) while they run.

}  // namespace Kavrel::Assistant
