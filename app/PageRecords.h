// The page functions that native code calls with records of its own: the wrappers
// marshal the values as the page expects them and go through the published dialog.
#pragma once

#include <cstdint>

namespace Kavrel {

// setProgress (percent, index, ok): percent and index as VT_INT, ok as VT_BOOL. Nothing
// happens while no dialog is published.
void ReportRepairProgress(std::int32_t percent, std::int32_t index, bool ok);

}  // namespace Kavrel
