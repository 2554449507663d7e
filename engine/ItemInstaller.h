// Where the executor hands an item over for installation and removal: the downloader
// and installer of the bank's packages plugs in here.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/CheckResult.h"
#include "engine/ConfigDocument.h"
#include "net/Download.h"

namespace Kavrel::Assistant {

// Installs the item's packages, reporting download progress to observer (with context
// as the observer's context), and repairs its detect entries that still fail; returns a
// check result code.
using InstallItemFunction = std::function<CheckResult(
    ConfigItem& item, Network::DownloadNotifyFunction observer, std::int32_t context)>;
// Runs the item's uninstaller entries; false when it has none or cannot run them.
using UninstallItemFunction = std::function<bool(ConfigItem& item)>;

struct ItemInstaller {
  InstallItemFunction install;
  UninstallItemFunction uninstall;
};

// Replaces the process-wide installer (empty members: nothing is installed or removed).
void SetItemInstaller(ItemInstaller installer);
const ItemInstaller& GetItemInstaller();

}  // namespace Kavrel::Assistant
