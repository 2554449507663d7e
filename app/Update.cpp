/*
 * The program's self-update is checked and applied here. IsUpdateNeeded runs the application
 * record's detection. RunUpdate installs that record from the shared document snapshot, with
 * UpdateProgressObserver forwarding thinned-out download progress to the page, and then restarts
 * the program. The last reported percent is the only state kept between calls.
 */
#include "app/Update.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "app/AssistantApp.h"
#include "app/PageRecords.h"
#include "common/LogFile.h"
#include "engine/CheckResult.h"
#include "engine/Executor.h"
#include "engine/InstallItem.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"

namespace Kavrel {
namespace {

// The page shows index -1 as the program's own update.
constexpr std::int32_t kUpdateProgressIndex = -1;

// Atomic, so the observer and LastUpdatePercent can read and write it from different threads.
std::atomic<std::int32_t> g_lastPercent{0};

}  // namespace

bool IsMandatoryUpdate(std::string_view imperative) {
  std::string lower(imperative);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "true" || lower == "1";
}

bool IsUpdateNeeded(Assistant::ConfigItem& record, bool* mandatory) {
  const Assistant::CheckResult result = Assistant::CheckItemEntries(record, true);
  if (mandatory) *mandatory = IsMandatoryUpdate(record.GetAttribute("imperative"));
  KAVREL_TRACE(app, "update detection: %d", result);
  return result != Assistant::kCheckInOrder;
}

std::int32_t LastUpdatePercent() { return g_lastPercent.load(); }

bool UpdateProgressObserver(const Network::DownloadProgress* progress) {
  if (!progress) return true;
  const std::int32_t percent = progress->percent;
  // With 10 as the last value, 11 is skipped, while 12 is reported and becomes the last value; 0
  // is always reported.
  if (std::abs(percent - g_lastPercent.load()) > 1 || percent == 0) {
    ReportRepairProgress(percent, kUpdateProgressIndex, progress->ok);
    g_lastPercent.store(percent);
  }
  return true;
}

void RunUpdate() {
  // The snapshot stays with this thread for the whole install, whatever reloads meanwhile.
  const std::shared_ptr<Assistant::ConfigDocument> document = Assistant::TheConfigDocument();
  WriteLog(Platform::Utf8ToCp936("更新：开始更新").c_str());
  const Assistant::CheckResult result =
      document ? Assistant::InstallItem(document->GetApplicationRecord(), &UpdateProgressObserver, 0)
               : Assistant::kCheckFailed;
  KAVREL_TRACE(app, "update installed: %d; restarting", result);
  WriteLog(Platform::Utf8ToCp936(result == Assistant::kCheckInOrder ? "更新：更新完成，重新启动"
                                                                    : "更新：更新未完成，重新启动")
               .c_str());
  RestartApp();
}

}  // namespace Kavrel
