// Result codes of checks and repairs: every check-item operation returns one of these.
// The numbers are the ones the page and the check list's results have always used.
#pragma once

#include <cstdint>

namespace Kavrel::Assistant {

enum CheckResult : std::int32_t {
  kCheckInOrder = 2,         // in order / done
  kCheckOutdated = 1,        // present, but the version or a digest differs
  kCheckNoHandler = 0,       // no handler for a category's type
  kCheckCannot = -1,         // this kind cannot check or repair the entry
  kCheckFailed = -2,         // deviation, not installed, or the repair failed
  kCheckAddOnDisabled = -3,  // browser add-on installed but switched off
  kCheckRootDeclined = -4,   // the user declined a root certificate
  kCheckUnknownKind = -5,    // an entry names a kind without a handler
};

}  // namespace Kavrel::Assistant
