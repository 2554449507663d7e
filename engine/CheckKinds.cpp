/*
 * Fills the handler table with one new instance of each kind, keyed by the name the check list
 * uses. Nothing is registered until the application calls this.
 */
#include "engine/CheckKinds.h"

#include <memory>

#include "engine/CheckFixCFCA.h"
#include "engine/CheckFixCOM.h"
#include "engine/CheckFixCompatibilityView.h"
#include "engine/CheckFixDns.h"
#include "engine/CheckFixFile.h"
#include "engine/CheckFixHost.h"
#include "engine/CheckFixIEHomepage.h"
#include "engine/CheckFixRegistry.h"
#include "engine/CheckFixService.h"
#include "engine/CheckFixTrust.h"
#include "engine/CheckFixUrl.h"
#include "engine/HandlerTable.h"
#include "engine/ItemInstall.h"
#include "engine/ItemUninstall.h"

namespace Kavrel::Assistant {

// In the order the kinds are created.
void RegisterCheckKinds() {
  // Each call builds fresh instances under the same keys, replacing the earlier ones.
  RegisterHandler("registry", std::make_unique<CheckFixRegistry>());
  RegisterHandler("clsid", std::make_unique<CheckFixCOM>());
  RegisterHandler("file", std::make_unique<CheckFixFile>());
  RegisterHandler("host", std::make_unique<CheckFixHost>());
  RegisterHandler("dns", std::make_unique<CheckFixDns>());
  RegisterHandler("trust", std::make_unique<CheckFixTrust>());
  RegisterHandler("cfca", std::make_unique<CheckFixCFCA>());
  RegisterHandler("url", std::make_unique<CheckFixUrl>());
  RegisterHandler("iehomepage", std::make_unique<CheckFixIEHomepage>());
  RegisterHandler("compatibility", std::make_unique<CheckFixCompatibilityView>());
  RegisterHandler("service", std::make_unique<CheckFixService>());
  // Install and uninstall items share the table with the check-and-repair kinds.
  RegisterHandler("install", std::make_unique<ItemInstall>());
  RegisterHandler("uninstall", std::make_unique<ItemUninstall>());
}

}  // namespace Kavrel::Assistant
