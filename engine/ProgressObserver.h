// Download progress of repairs, reported to the page's setProgress. The two values kept
// here live as long as the process and are never reset: the first report of a new
// download is made at once only when it differs from the end of the previous one by
// more than 1 or is 0.
#pragma once

#include <cstdint>

#include "net/Download.h"

namespace Kavrel::Assistant {

// The download notification function the repair passes to the installer. Reports the
// record's percent (100 from 99 on; a negative percent after progress counts as 100)
// with the index of the item being repaired and the record's success flag, skipping
// records within 1 point of the last one unless they are 0. Always lets the download
// go on.
bool RepairProgressObserver(const Network::DownloadProgress* progress);

// The index of the item being repaired (initially -1), set by every repair by index.
void SetRepairItemIndex(std::int32_t index);
std::int32_t RepairItemIndex();

}  // namespace Kavrel::Assistant
