// An item's state as the check screen shows it.
#pragma once

#include <cstdint>

#include "engine/CheckResult.h"
#include "engine/ConfigDocument.h"

namespace Kavrel::Assistant {

constexpr std::int32_t kStatusInstalled = 0;         // item check 2
constexpr std::int32_t kStatusDisabled = 1;          // item check -3: add-on switched off
constexpr std::int32_t kStatusUpgradeAvailable = 2;  // item check 1
constexpr std::int32_t kStatusNotInstalled = 3;      // any other item check

std::int32_t PageStatusFromCheck(CheckResult itemCheck);

// CheckItem of the item as a page status. A "safe" or "sign" item that is not installed
// counts as upgrade available while the older product it replaces is present.
std::int32_t ItemPageStatus(ConfigItem& item);

}  // namespace Kavrel::Assistant
