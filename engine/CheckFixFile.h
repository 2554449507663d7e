// The "file" kind: one file of a product. The entry text is its path, which may hold
// environment variables written %NAME%; "bit" 64 means the real system folder on
// 64-bit Windows. A check verifies the file (the entry's "version" and digests); a
// repair downloads it again from "remote" and puts it in place, even while the old
// file is in use.
#pragma once

#include <cstdint>

#include "engine/ICheckFix.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

class CheckFixFile : public ICheckFix {
 public:
  // 2 in order; 1 present but outdated; -2 missing.
  CheckResult CheckEntry(const ConfigEntry& entry) override;
  // 2 when the downloaded file is in place or replaces the old one at the next
  // restart; -1 without a "remote" address; -2 when the source is not trusted (plain
  // http without a digest), the download fails or does not match its digests, or the
  // file cannot be replaced.
  CheckResult FixEntry(const ConfigEntry& entry) override;
  // Each file replaced by its download, with the digest it must match.
  CheckResult PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) override;
};

// The entry text (UTF-8) with its environment variables expanded, as long as the
// result fits into MAX_PATH units with its terminator; otherwise empty, which names no
// file.
Platform::WString ExpandEntryPath(const ConfigEntry& entry);

}  // namespace Kavrel::Assistant
