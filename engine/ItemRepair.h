// The two repairs of an item by index: switching its browser add-ons back on, and
// installing its packages for this Windows. Download progress goes to the page through
// RepairProgressObserver.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/CheckResult.h"
#include "engine/ConfigDocument.h"

namespace Kavrel::Assistant {

// Checks the item's add-ons (its "clsid" detect entries, by class id alone) and
// repairs them once when one is switched off; when the item still checks as -3 its
// packages are installed, all of them.
void ReenableAddOns(ConfigItem& item);

// Installs the item's packages: all of them on 64-bit Windows; elsewhere only those
// whose "bit" is not "64", and without its detect entries, so that 64-bit-only entries
// are not repaired after the packages ran. The installer's result, or nullopt when no
// installer is plugged in.
std::optional<CheckResult> InstallItemForThisWindows(ConfigItem& item);

}  // namespace Kavrel::Assistant
