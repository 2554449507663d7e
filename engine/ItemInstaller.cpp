#include "engine/ItemInstaller.h"

#include <utility>

namespace Kavrel::Assistant {
namespace {

// FIXME: the "install" and "uninstall" kinds (package download, digest check, running
// the installer, uninstaller commands) are not written yet. Until they are, this hook
// is empty: a repair installs nothing and an uninstall only checks the item again.
// When they exist, their InstallItem and UninstallItem become the members here.
ItemInstaller& Installer() {
  static ItemInstaller installer;
  return installer;
}

}  // namespace

void SetItemInstaller(ItemInstaller installer) { Installer() = std::move(installer); }

const ItemInstaller& GetItemInstaller() { return Installer(); }

}  // namespace Kavrel::Assistant
