// The "compatibility" kind: each listed site is in the browser's Compatibility View
// list (or every site is shown in Compatibility View); a repair adds it to the list.
#pragma once

#include "engine/ICheckFix.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

class CheckFixCompatibilityView : public ICheckFix {
 public:
  // Reads "AllSitesCompatibilityMode" (user, else machine). Always 2.
  CheckResult BeginCheck() override;
  // 2 in all-sites mode or when the list holds the site; else -2.
  CheckResult CheckEntry(const ConfigEntry& entry) override;
  // 2 in all-sites mode (nothing written) or when the site is added; else -2.
  CheckResult FixEntry(const ConfigEntry& entry) override;
  // The user's list as the repairs leave it, once every missing site is added in turn.
  CheckResult PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) override;

 private:
  bool allSites_ = false;
};

// Whether the list (the user's value, else the machine's) holds the site.
bool CompatibilityViewContains(Platform::WStringView site);
// Adds the site to the user's list unless it holds it. A list that cannot be read
// whole (larger than 65,536 bytes, or malformed) is left as it is: false.
bool CompatibilityViewAdd(Platform::WStringView site);

}  // namespace Kavrel::Assistant
