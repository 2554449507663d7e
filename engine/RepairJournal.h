// The repair journal: before any repair writes, what it is about to replace (the value
// and type or their absence, the file's content, the zone map, the service's state) is
// appended to the open run's file in the user's application data on the emulated
// computer and flushed. Undo puts a run's places back, newest change first. The last
// kMaxJournalRuns runs are kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ICheckFix.h"
#include "engine/PlannedChange.h"

namespace Kavrel::Assistant {

inline constexpr std::size_t kMaxJournalRuns = 20;

// Whether repairs are journaled (the application switches it on; off, repairs run as
// they always did).
void SetRepairJournalEnabled(bool enabled);

// One repair run: a page command or one kavrel-check --fix. Runs do not nest: an inner
// scope joins the open run. The run's file is made by its first record only.
class RepairRun {
 public:
  explicit RepairRun(std::string_view source);
  ~RepairRun();
  RepairRun(const RepairRun&) = delete;
  RepairRun& operator=(const RepairRun&) = delete;
  // The open run's id, empty until something was recorded.
  static std::string CurrentId();

 private:
  bool owner_ = false;
};

// Records what kind's FixAll over these entries is about to replace. True when journaling
// is off or everything was written and flushed; false when it could not be, and the
// repair must not go ahead.
bool JournalBeforeRepair(ICheckFix& kind, const ConfigEntry* first, std::size_t count, std::string_view note = {});
// The same for a repair that is no kind of the list (a named check, the built-in
// certificates): records what the places of the plan hold now.
bool JournalChanges(ChangePlan plan);

struct JournalRunInfo {
  std::string id;
  std::string source;
  std::size_t changes = 0;
  bool undone = false;
  std::string problem;  // why it cannot be undone, when it cannot
};

// Oldest first.
std::vector<JournalRunInfo> ListJournalRuns();

struct UndoOutcome {
  std::string id;
  std::vector<std::string> restored;      // places put back
  std::vector<std::string> changedSince;  // put back although they changed after the repair
  std::vector<std::string> notRestored;   // and why (a package: its uninstaller)
};

// Undoes the run `id` (empty: the newest run not undone yet). False with `error` when
// the run cannot be undone at all (none, another machine root's, damaged or edited),
// and then nothing is changed.
bool UndoRepairRun(const std::string& id, UndoOutcome& outcome, std::string& error);

}  // namespace Kavrel::Assistant
