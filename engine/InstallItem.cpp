/*
 * Installs an item through the install kind, journalling each package before it runs, then checks
 * each detect entry and repairs those that fail; uninstalling hands each uninstaller entry to the
 * uninstall kind.
 */
#include "engine/InstallItem.h"

#include "engine/ChangesInProgress.h"
#include "engine/HandlerTable.h"
#include "engine/RepairJournal.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Assistant {
namespace {

// How the user removes what an installer put there, for the journal: undo cannot.
std::string UninstallerNote(const ConfigItem& item) {
  // Yields, for example, "\"Name\": its uninstaller is u.exe (msi)", with one " text (type)" added
  // per uninstaller entry.
  std::string note = "\"" + item.GetAttribute("name") + "\": ";
  if (item.uninstallers.empty()) return note + "the item has no uninstaller";
  note += "its uninstaller is";
  for (const ConfigEntry& entry : item.uninstallers)
    note += " " + entry.text + (entry.GetAttribute("type").empty() ? "" : " (" + entry.GetAttribute("type") + ")");
  return note;
}

}  // namespace

CheckResult InstallItem(ConfigItem& item, Network::DownloadNotifyFunction observer, std::int32_t context) {
  const ChangeInProgress change;
  // With no install kind registered or no installers, only the detect entries are run.
  if (ICheckFix* install = FindHandler("install"); install && !item.installers.empty()) {
    for (ConfigEntry& entry : item.installers) {
      if (install->CheckEntry(entry) != kCheckInOrder) continue;
      entry.downloadObserver = observer;
      entry.observerContext = context;
      // A failed package is logged by the kind; the next one may still do the work.
      if (!JournalBeforeRepair(*install, &entry, 1, UninstallerNote(item))) continue;
      install->FixEntry(entry);
    }
  }

  for (ConfigEntry& entry : item.detects) {
    // A detect entry of an unregistered kind is passed over here, whereas CheckItemEntries makes
    // the whole item unknown.
    ICheckFix* handler = FindHandler(entry.GetAttribute("dtype"));
    if (!handler) continue;
    // CheckAll stores the code in the entry's state, and FixAll reads that state to decide whether
    // to repair.
    CheckResult result = handler->CheckAll(&entry, 1, true);
    if (result == kCheckInOrder) continue;
    if (entry.GetAttribute("dtype") == "file") {
      entry.downloadObserver = observer;
      entry.observerContext = context;
    }
    result = handler->FixAll(&entry, 1);
    if (result != kCheckInOrder) {
      KAVREL_TRACE(engine, "install: detect entry %s still fails after its repair (%d)", entry.text.c_str(),
                   static_cast<int>(result));
      // Detect entries after this one are neither checked nor repaired.
      return result;
    }
  }
  return kCheckInOrder;
}

bool UninstallItem(ConfigItem& item) {
  // Both early returns come before ChangeInProgress is constructed, so no change counts as in
  // progress.
  if (item.uninstallers.empty()) return false;
  ICheckFix* uninstall = FindHandler("uninstall");
  if (!uninstall) return false;
  const ChangeInProgress change;
  for (ConfigEntry& entry : item.uninstallers) {
    if (uninstall->CheckEntry(entry) == kCheckInOrder) uninstall->FixEntry(entry);
  }
  return true;
}

}  // namespace Kavrel::Assistant
