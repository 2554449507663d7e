#include "engine/ICheckFix.h"

#include "engine/RepairJournal.h"

namespace Kavrel::Assistant {

CheckResult ICheckFix::CheckAll(ConfigEntry* first, std::size_t count, bool stopOnFailure) {
  const CheckResult begin = BeginCheck();
  if (begin != kCheckInOrder) return begin;

  // Every entry of the run starts from "not checked", so a run that stops early leaves
  // the entries after the failure at 0 rather than at an older code.
  for (std::size_t i = 0; i < count; ++i) first[i].state = 0;

  bool outdated = false;
  CheckResult result = kCheckInOrder;
  for (std::size_t i = 0; i < count; ++i) {
    const CheckResult code = CheckEntry(first[i]);
    first[i].state = code;
    if (code == kCheckOutdated) {
      outdated = true;
    } else if (code != kCheckInOrder) {
      if (stopOnFailure) return code;
      result = code;
    }
  }
  if (!stopOnFailure && result != kCheckInOrder) return result;

  const CheckResult end = EndCheck();
  if (end != kCheckInOrder) return end;
  return outdated ? kCheckOutdated : kCheckInOrder;
}

CheckResult ICheckFix::FixAll(ConfigEntry* first, std::size_t count) {
  // What the repair will replace is on disk before anything is written.
  if (!JournalBeforeRepair(*this, first, count)) return kCheckFailed;
  const CheckResult begin = BeginFix();
  if (begin != kCheckInOrder) return begin;

  for (std::size_t i = 0; i < count; ++i) {
    ConfigEntry& entry = first[i];
    // What the last check found in order is not touched again.
    if (entry.state == kCheckInOrder) continue;
    const CheckResult code = FixEntry(entry);
    entry.state = code;
    if (code != kCheckInOrder) return code;
  }
  return EndFix();
}

CheckResult CannotCheckOrFix(const ConfigEntry& /*entry*/) { return kCheckCannot; }

}  // namespace Kavrel::Assistant
