// Helpers shared by the item-level checks and repairs (the operations themselves are
// declared in engine/Executor.h).
#pragma once

#include <vector>

#include "engine/ConfigEntry.h"

namespace Kavrel::Assistant {

// True when this 32-bit program runs under WOW64, i.e. on 64-bit Windows.
bool RunsOn64BitWindows();

// Copies, in order, of the entries whose attribute "bit" is not "64": what applies on
// 32-bit Windows.
std::vector<ConfigEntry> EntriesNotFor64Bit(const std::vector<ConfigEntry>& entries);

}  // namespace Kavrel::Assistant
