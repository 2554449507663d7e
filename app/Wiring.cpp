#include "app/Wiring.h"

#include "app/PageRecords.h"
#include "engine/BuiltInCertificates.h"
#include "engine/CheckKinds.h"
#include "engine/Executor.h"
#include "engine/InstallItem.h"
#include "engine/ItemInstaller.h"
#include "engine/NamedChecks.h"
#include "engine/RepairJournal.h"
#include "engine/ZoneOperations.h"
#include "platform/kernel/Trace.h"

namespace Kavrel {

void WireModules() {
  // The kinds of the check list's categories.
  Assistant::RegisterCheckKinds();

  // The check list's "cfca" category checks and installs the built-in certificates.
  Assistant::RegisterBuiltInCertificateCheck(&Assistant::RunBuiltInCertificates);

  // Repairs report their downloads to the page's setProgress.
  Assistant::SetProgressSink(&ReportRepairProgress);

  // Items' packages are installed and removed by the "install" and "uninstall" kinds.
  Assistant::SetItemInstaller({&Assistant::InstallItem, &Assistant::UninstallItem});

  // Every repair first writes what it replaces to the repair journal.
  Assistant::SetRepairJournalEnabled(true);

  // The security levels of the browser's zones.
  Assistant::RegisterNamedCheck("level", &Assistant::CheckSecurityLevels);

  // The other named checks ("cache", "firewall", "antivirus", "winupdate",
  // "connection") come with their modules; until then the engine answers as for an
  // unregistered check and says so on the "engine" trace channel.
  KAVREL_TRACE(app, "wired: check kinds, built-in certificates, repair progress, installer, named check level");
}

}  // namespace Kavrel
