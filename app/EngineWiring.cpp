#include "app/EngineWiring.h"

#include "engine/BuiltInCertificates.h"
#include "engine/CheckKinds.h"
#include "engine/InstallItem.h"
#include "engine/ItemInstaller.h"
#include "engine/NamedChecks.h"
#include "engine/RepairJournal.h"
#include "engine/ZoneOperations.h"
#include "net/Connectivity.h"
#include "platform/kernel/Trace.h"
#include "system/SecurityProbes.h"

namespace Kavrel {

void WireEngineModules() {
  // The kinds of the check list's categories.
  Assistant::RegisterCheckKinds();

  // The check list's "cfca" category checks and installs the built-in certificates.
  Assistant::RegisterBuiltInCertificateCheck(&Assistant::RunBuiltInCertificates);
  Assistant::RegisterBuiltInCertificatePlan(&Assistant::PlanBuiltInCertificates);

  // Items' packages are installed and removed by the "install" and "uninstall" kinds.
  Assistant::SetItemInstaller({&Assistant::InstallItem, &Assistant::UninstallItem});

  // Every repair first writes what it replaces to the repair journal.
  Assistant::SetRepairJournalEnabled(true);

  // The security levels of the browser's zones.
  Assistant::RegisterNamedCheck("level", &Assistant::CheckSecurityLevels);
  Assistant::RegisterNamedCheckPlan("level", &Assistant::PlanSecurityLevels);

  // A deployment binds the PIN handlers of its key types here
  // (System::RegisterPinHandler with the key type's keyid text); this program binds none,
  // so verifypwd and changepwd answer nothing.

  // The computer's protection: the same answer when checking and when repairing.
  Assistant::RegisterNamedCheck("firewall", [](bool) { return FirewallCheck(); });
  Assistant::RegisterNamedCheck("antivirus", [](bool) { return AntiVirusCheck(); });
  Assistant::RegisterNamedCheck("winupdate", [](bool) { return WinUpdateCheck(); });

  // The network: online or not; the engine runs the cache's cleaning only to repair.
  Assistant::RegisterNamedCheck("connection", [](bool) { return ConnectionState(); });
  Assistant::RegisterNamedCheck("cache", [](bool) {
    CleanBrowserCache();
    return true;
  });

  KAVREL_TRACE(app, "wired: check kinds, built-in certificates, installer, named checks");
}

}  // namespace Kavrel
