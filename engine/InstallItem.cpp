#include "engine/InstallItem.h"

#include <condition_variable>
#include <mutex>

#include "engine/HandlerTable.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Assistant {
namespace {

struct RunningInstalls {
  std::mutex lock;
  std::condition_variable idle;
  int count = 0;
};

RunningInstalls& Running() {
  static RunningInstalls running;
  return running;
}

// Marks an install or removal as running for as long as it lives.
class RunningScope {
 public:
  RunningScope() {
    std::lock_guard<std::mutex> guard(Running().lock);
    ++Running().count;
  }
  ~RunningScope() {
    std::lock_guard<std::mutex> guard(Running().lock);
    if (--Running().count == 0) Running().idle.notify_all();
  }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
};

}  // namespace

CheckResult InstallItem(ConfigItem& item, Network::DownloadNotifyFunction observer, std::int32_t context) {
  const RunningScope running;
  if (ICheckFix* install = FindHandler("install"); install && !item.installers.empty()) {
    for (ConfigEntry& entry : item.installers) {
      if (install->CheckEntry(entry) != kCheckInOrder) continue;
      entry.downloadObserver = observer;
      entry.observerContext = context;
      // A failed package is logged by the kind; the next one may still do the work.
      install->FixEntry(entry);
    }
  }

  for (ConfigEntry& entry : item.detects) {
    ICheckFix* handler = FindHandler(entry.GetAttribute("dtype"));
    if (!handler) continue;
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
      return result;
    }
  }
  return kCheckInOrder;
}

bool UninstallItem(ConfigItem& item) {
  if (item.uninstallers.empty()) return false;
  ICheckFix* uninstall = FindHandler("uninstall");
  if (!uninstall) return false;
  const RunningScope running;
  for (ConfigEntry& entry : item.uninstallers) {
    if (uninstall->CheckEntry(entry) == kCheckInOrder) uninstall->FixEntry(entry);
  }
  return true;
}

bool IsInstallRunning() {
  std::lock_guard<std::mutex> guard(Running().lock);
  return Running().count > 0;
}

bool WaitUntilNoInstallRuns(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(Running().lock);
  return Running().idle.wait_for(guard, limit, [] { return Running().count == 0; });
}

}  // namespace Kavrel::Assistant
