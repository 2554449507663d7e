// The page's check-all, run from the command line: every fixed check, then every item of
// the loaded check list, without pauses and without changing anything; and the page's
// repair-all over what failed.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Kavrel::CheckTool {

enum class Verdict {
  kPassed,
  kFailed,
  kNotJudged,     // shown, never counted (the proxy, the cache, items the page does not count)
  kNotAvailable,  // a named check this build does not have
};

struct EntryOutcome {
  std::string subject;               // the entry's text
  std::string expected;              // what the check list asks for
  std::optional<std::string> found;  // what is there, where the kind can say
  std::int32_t code = 0;             // the entry's check code
};

struct CheckOutcome {
  std::string name;  // as the page shows it
  std::string kind;  // a category type, "named" or "item"
  std::string type;  // the check's type (fixed checks) or the item's flag
  std::int32_t itemIndex = -1;
  std::int32_t code = 0;  // the check's result code; the page status for an item
  std::string statusText;
  Verdict verdict = Verdict::kPassed;
  std::string why;
  std::vector<EntryOutcome> entries;
};

// Checks everything; trusted sites and the Compatibility View list are only checked
// here (the page adds them when it checks).
std::vector<CheckOutcome> RunChecks();

// Repairs what failed as the page's repair-all does: the fixed checks that have a
// repair, then the items' installs.
void RepairFailures(const std::vector<CheckOutcome>& outcomes);

// Prints, for every check RepairFailures would repair, each place its repair would
// change and what it would hold, from the kinds' own plans; changes nothing.
void PreviewRepairs(const std::vector<CheckOutcome>& outcomes, std::ostream& out);

}  // namespace Kavrel::CheckTool
