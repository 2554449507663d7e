// Result codes of checks and repairs: every check-item operation returns one of these.
#pragma once

#include <cstdint>

namespace Kavrel::Assistant {

constexpr std::int32_t kCheckInOrder = 2;          // in order / done
constexpr std::int32_t kCheckOutdated = 1;         // present, but the version or a digest differs
constexpr std::int32_t kCheckNoHandler = 0;        // no handler for a category's type
constexpr std::int32_t kCheckCannot = -1;          // this kind cannot check or repair the entry
constexpr std::int32_t kCheckFailed = -2;          // deviation, not installed, or the repair failed
constexpr std::int32_t kCheckAddOnDisabled = -3;   // browser add-on installed but switched off
constexpr std::int32_t kCheckRootDeclined = -4;    // the user declined a root certificate
constexpr std::int32_t kCheckUnknownKind = -5;     // an entry names a kind without a handler

}  // namespace Kavrel::Assistant
