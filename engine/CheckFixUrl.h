// The "url" kind: each listed URL can be reached (a connection to its host and port
// opens). Nothing can be repaired.
#pragma once

#include "engine/ICheckFix.h"

namespace Kavrel::Assistant {

class CheckFixUrl : public ICheckFix {
 public:
  CheckResult CheckEntry(const ConfigEntry& entry) override;
  CheckResult FixEntry(const ConfigEntry& entry) override { return CannotCheckOrFix(entry); }
};

}  // namespace Kavrel::Assistant
