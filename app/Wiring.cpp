#include "app/Wiring.h"

#include "app/PageRecords.h"
#include "engine/BuiltInCertificates.h"
#include "engine/CheckKinds.h"
#include "engine/Executor.h"
#include "engine/NamedChecks.h"
#include "platform/kernel/Trace.h"

namespace Kavrel {

void WireModules() {
  // The kinds of the check list's categories.
  Assistant::RegisterCheckKinds();

  // The check list's "cfca" category checks and installs the built-in certificates.
  Assistant::RegisterBuiltInCertificateCheck(&Assistant::RunBuiltInCertificates);

  // Repairs report their downloads to the page's setProgress.
  Assistant::SetProgressSink(&ReportRepairProgress);

  // Named checks ("level", "cache", "firewall", "antivirus", "winupdate",
  // "connection"), the installer of the bank's packages and the built-in authority
  // certificates come with their modules; until then the engine answers as for an
  // unregistered check and says so on the "engine" trace channel.
  KAVREL_TRACE(app, "wired: check kinds, repair progress");
}

}  // namespace Kavrel
