#include "app/Wiring.h"

#include "app/EngineWiring.h"
#include "app/PageRecords.h"
#include "engine/Executor.h"
#include "platform/kernel/Trace.h"

namespace Kavrel {

void WireModules() {
  WireEngineModules();

  // Repairs report their downloads to the page's setProgress.
  Assistant::SetProgressSink(&ReportRepairProgress);

  KAVREL_TRACE(app, "wired: repair progress");
}

}  // namespace Kavrel
