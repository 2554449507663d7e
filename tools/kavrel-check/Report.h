// What kavrel-check tells: a summary of one line per check for people, and the JSON
// report for a support desk (docs/report-schema.json describes it).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "CheckRun.h"
#include "ListSource.h"

namespace Kavrel::CheckTool {

inline constexpr int kReportSchemaVersion = 1;

// The emulated computer's facts that a report carries.
struct MachineFacts {
  std::string windows;  // product name and build, e.g. "Windows 10 Pro (build 19045)"
  std::string architecture;  // "x64" or "x86"
};
MachineFacts ReadMachineFacts();

// True when nothing counted failed.
bool AllPassed(const std::vector<CheckOutcome>& outcomes);

void PrintSummary(const std::vector<CheckOutcome>& outcomes, std::ostream& out);

std::string ReportJson(const LoadedList& list, const MachineFacts& machine, const std::string& mode,
                       const std::vector<CheckOutcome>& outcomes);

}  // namespace Kavrel::CheckTool
