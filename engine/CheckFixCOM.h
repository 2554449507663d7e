// The "clsid" kind: a browser add-on registered as a COM class. The entry text is the
// class identifier in braces. The add-on is in order when its in-process server is
// registered, its file passes verification (the entry's "version" and digests), and
// the browser has not switched it off. A repair can only switch it back on; installing
// it is the installer's business.
#pragma once

#include <cstdint>

#include "engine/ICheckFix.h"

namespace Kavrel::Assistant {

class CheckFixCOM : public ICheckFix {
 public:
  // 2 in order; 1 its file is outdated; -2 not installed or its file is missing;
  // -3 installed but switched off.
  CheckResult CheckEntry(const ConfigEntry& entry) override;
  // Switches a switched-off add-on back on (2); -1 for one that is not installed;
  // otherwise the check's result.
  CheckResult FixEntry(const ConfigEntry& entry) override;
  // The settings key of each switched-off add-on, removed with everything below it, up
  // to the first entry whose repair fails.
  CheckResult PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) override;
};

}  // namespace Kavrel::Assistant
