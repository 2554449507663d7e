// The disk serial number of the device report: four ways of asking the drives, in a
// fixed order, each over drives 0 to 15; the first drive whose serial begins or ends
// (its first or twentieth character) with a letter or digit gives the value. Every
// call asks anew and keeps nothing between calls.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// The serial of a 512-byte identify block: words 10 to 19, each word high byte first,
// trailing blanks removed.
std::string IdentifyBlockSerial(const Platform::BYTE* block);

// Whether a serial qualifies: its first or its twentieth character is a letter or digit.
bool SerialQualifies(std::string_view serial);

// The storage query's serial text decoded: hexadecimal digit pairs (a blank counts as
// 0) that decode to printable characters give the decoded text, else printable text
// stays as it is, else nothing; with swapPairs (Windows 7 and earlier) every two
// adjacent characters change places; white space is trimmed at both ends.
std::string DecodeStorageSerial(std::string_view raw, bool swapPairs);

// SMART identify, SCSI miniport identify, storage query, SMART identify (second form).
std::string ReadDiskSerial();

}  // namespace Kavrel
