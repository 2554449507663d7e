// The "service" kind: a Windows service, named by the entry text, that should run.
// The service manager and the service are opened with all rights, so both operations
// need an elevated process; without one every entry fails.
#pragma once

#include <cstdint>

#include "engine/ICheckFix.h"

namespace Kavrel::Assistant {

class CheckFixService : public ICheckFix {
 public:
  // 2 when the service is running; -2 when it is not (starting counts as not yet), or
  // cannot be opened or queried.
  CheckResult CheckEntry(const ConfigEntry& entry) override;
  // Starts the service and waits for it: 2 when it runs or was already starting,
  // else -2.
  CheckResult FixEntry(const ConfigEntry& entry) override;
  // Each service that does not run, started.
  CheckResult PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) override;
};

}  // namespace Kavrel::Assistant
