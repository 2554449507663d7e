// The "version" condition of a file entry: an optional operator and up to four decimal
// numbers, e.g. ">=1.0.0.5", compared with a file's version as Windows stores it (two
// 32-bit words, each holding two 16-bit parts).
#pragma once

#include <string_view>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

enum class VersionOperator { Equal, Greater, AtLeast, Less, AtMost };

struct VersionCondition {
  VersionOperator op = VersionOperator::Equal;
  Platform::DWORD versionMS = 0;  // (a << 16) | (b & 0xFFFF)
  Platform::DWORD versionLS = 0;  // (c << 16) | (d & 0xFFFF)
};

// The operator is the text's first character when it is not a digit: ">", ">=", "<",
// "<=", "=" (any other character means "equal"). Characters up to the first digit are
// then skipped; each part is the run of digits that starts it, the next part starts
// after the next "."; missing parts are 0. A text without any digit stands for 0.0.0.0.
VersionCondition ParseVersionCondition(std::string_view text);

// Whether a file of version (fileMS, fileLS) satisfies the condition; unsigned
// comparison, high words first.
bool VersionConditionHolds(const VersionCondition& condition, Platform::DWORD fileMS, Platform::DWORD fileLS);

}  // namespace Kavrel::Assistant
