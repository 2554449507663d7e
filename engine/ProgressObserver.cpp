#include "engine/ProgressObserver.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "engine/Executor.h"

namespace Kavrel::Assistant {
namespace {

// Repairs run one at a time on the bridge's worker; the values are atomic only so that
// a report from another thread never reads a torn value.
std::atomic<std::int32_t> g_repairItemIndex{-1};
std::atomic<std::int32_t> g_lastReportedPercent{0};

ProgressSink& Sink() {
  static ProgressSink sink;
  return sink;
}

}  // namespace

void SetProgressSink(ProgressSink sink) { Sink() = std::move(sink); }

void SetRepairItemIndex(std::int32_t index) { g_repairItemIndex.store(index); }

std::int32_t RepairItemIndex() { return g_repairItemIndex.load(); }

bool RepairProgressObserver(const Network::DownloadProgress* progress) {
  if (!progress) return true;
  std::int32_t percent = progress->percent;
  const std::int32_t last = g_lastReportedPercent.load();

  // Small steps are not worth a call into the page; a 0 always is (a new download).
  const std::int64_t step = static_cast<std::int64_t>(percent) - last;
  if (std::llabs(step) <= 1 && percent != 0) return true;
  // A failure after progress has been shown ends the bar rather than emptying it.
  if (percent < 0 && last > 0) percent = 100;

  const std::int32_t shown = percent >= 99 ? 100 : percent;
  if (const ProgressSink& sink = Sink()) sink(shown, g_repairItemIndex.load(), progress->ok);
  g_lastReportedPercent.store(percent);
  return true;
}

}  // namespace Kavrel::Assistant
