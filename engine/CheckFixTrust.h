// The "trust" kind: each listed site lies in the Trusted sites zone; a repair adds it
// there (moving it out of another zone).
#pragma once

#include "engine/ICheckFix.h"

namespace Kavrel::Assistant {

class CheckFixTrust : public ICheckFix {
 public:
  CheckResult CheckEntry(const ConfigEntry& entry) override;
  CheckResult FixEntry(const ConfigEntry& entry) override;
  // Each site not yet trusted, mapped to the trusted-sites zone.
  CheckResult PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) override;
};

}  // namespace Kavrel::Assistant
