// The "iehomepage" kind: the browser's home page is not locked by the user's policy
// value "Homepage" (under Software\Policies\Microsoft\Internet Explorer\Control
// Panel); a repair removes the value. It works on no entry.
#pragma once

#include "engine/ICheckFix.h"

namespace Kavrel::Assistant {

class CheckFixIEHomepage : public ICheckFix {
 public:
  // 2 when the key or the value is missing or the value is 0; else -2.
  CheckResult BeginCheck() override;
  CheckResult CheckEntry(const ConfigEntry& entry) override { return CannotCheckOrFix(entry); }
  // 2 when nothing is locked or the value is deleted; -2 when it stays.
  CheckResult BeginFix() override;
  // The policy value's removal, when it locks the home page.
  CheckResult PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) override;
  CheckResult FixEntry(const ConfigEntry& entry) override { return CannotCheckOrFix(entry); }
};

}  // namespace Kavrel::Assistant
