#include "engine/ItemInstaller.h"

#include <utility>

namespace Kavrel::Assistant {
namespace {

// Empty until the wiring step plugs in InstallItem and UninstallItem
// (engine/InstallItem.h); while empty a repair installs nothing and an uninstall only
// checks the item again.
ItemInstaller& Installer() {
  static ItemInstaller installer;
  return installer;
}

}  // namespace

void SetItemInstaller(ItemInstaller installer) { Installer() = std::move(installer); }

const ItemInstaller& GetItemInstaller() { return Installer(); }

}  // namespace Kavrel::Assistant
