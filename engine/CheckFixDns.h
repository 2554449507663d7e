// The "dns" kind: each listed host name resolves only to the addresses of its "ip"
// attribute ("|"-separated). Nothing can be repaired.
#pragma once

#include "engine/ICheckFix.h"

namespace Kavrel::Assistant {

class CheckFixDns : public ICheckFix {
 public:
  // -1 while the browser's connection uses a proxy; -2 when the name does not resolve
  // or resolves to an address not listed; else 2. Listed addresses that do not come
  // back are no deviation.
  CheckResult CheckEntry(const ConfigEntry& entry) override;
  CheckResult FixEntry(const ConfigEntry& entry) override { return CannotCheckOrFix(entry); }
};

}  // namespace Kavrel::Assistant
