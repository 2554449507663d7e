/*
 * Runs a category, or an item's detect entries, through the kinds in the handler table and folds
 * their codes into one result. On 32-bit Windows, entries whose "bit" attribute is "64" are left
 * out of an item's check.
 */
#include "engine/ItemChecks.h"

#include "engine/CheckResult.h"
#include "engine/Executor.h"
#include "engine/HandlerTable.h"
#include "platform/kernel/MachineRoot.h"

namespace Kavrel::Assistant {

bool RunsOn64BitWindows() { return Platform::Machine()->IsWow64Process(); }

std::vector<ConfigEntry> EntriesNotFor64Bit(const std::vector<ConfigEntry>& entries) {
  std::vector<ConfigEntry> kept;
  for (const ConfigEntry& entry : entries)
    if (entry.GetAttribute("bit") != "64") kept.push_back(entry);
  return kept;
}

CheckResult CheckCategory(ConfigCategory& category, bool stopOnFailure) {
  ICheckFix* handler = FindHandler(category.type);
  // An unregistered category kind returns before any entry's state is touched.
  if (!handler) return kCheckNoHandler;
  return handler->CheckAll(category.entries.data(), category.entries.size(), stopOnFailure);
}

CheckResult FixCategory(ConfigCategory& category) {
  ICheckFix* handler = FindHandler(category.type);
  if (!handler) return kCheckNoHandler;
  return handler->FixAll(category.entries.data(), category.entries.size());
}

CheckResult CheckItemEntries(ConfigItem& item, bool stopOnFailure) {
  CheckResult result = kCheckInOrder;
  bool outdated = false;
  for (ConfigEntry& entry : item.detects) {
    ICheckFix* handler = FindHandler(entry.GetAttribute("dtype"));
    if (!handler) {
      // A kind this program does not know makes the whole item unknown, whatever the
      // other entries would say.
      result = kCheckUnknownKind;
      break;
    }
    // Each entry is checked alone, so its own state receives its code. A failure outranks
    // outdated, so codes 1 then -2 give -2, and without stopOnFailure the last failure wins.
    const CheckResult code = handler->CheckAll(&entry, 1, true);
    if (code == kCheckOutdated) {
      outdated = true;
    } else if (code != kCheckInOrder) {
      result = code;
      if (stopOnFailure) break;
    }
  }
  if (result != kCheckInOrder) return result;
  return outdated ? kCheckOutdated : kCheckInOrder;
}

CheckResult CheckItem(ConfigItem& item) {
  if (RunsOn64BitWindows()) return CheckItemEntries(item, false);
  // On 32-bit Windows the 64-bit-only entries do not apply: the check runs over copies
  // of the others.
  ConfigItem applicable;
  // The codes land in these copies, so the item's own entries keep their earlier states.
  applicable.detects = EntriesNotFor64Bit(item.detects);
  return CheckItemEntries(applicable, false);
}

}  // namespace Kavrel::Assistant
