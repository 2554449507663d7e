// The "host" kind: the hosts file maps none of the listed host names; a repair removes
// the lines that map them. The check loads the file and the repair works on what the
// check loaded, writing the file once at the end.
//
// A repair that was not preceded by a successful check fails and writes nothing (an
// empty text would otherwise replace the file). The file is replaced in one step: the
// new text goes into a file beside it, is flushed and renamed over it, so the file
// always holds either its old or its new text; a file that another program holds open
// without sharing fails the repair before anything is written over it.
#pragma once

#include <string>

#include "engine/ICheckFix.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

class CheckFixHost : public ICheckFix {
 public:
  // Reads the hosts file: 2, or -2 when it cannot be read or is no text to search.
  CheckResult BeginCheck() override;
  // -2 when a line maps the entry's name, else 2.
  CheckResult CheckEntry(const ConfigEntry& entry) override;
  // Removes the lines that map the name: 2; -2 without a loaded text.
  CheckResult FixEntry(const ConfigEntry& entry) override;
  // Writes the text back: 2, or -2 (and the file as it was).
  CheckResult EndFix() override;
  // The hosts file as EndFix writes it; -2 without a loaded text.
  CheckResult PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) override;

 private:
  bool loaded_ = false;
  bool crLf_ = false;
  std::string text_;
};

// The points of a hosts file's replacement, in order.
enum class HostsWriteStep {
  kCreated,   // the file beside it exists, empty
  kWriting,   // part of the text is in it
  kFlushed,   // all of it is, on disk
  kReplaced,  // it holds the hosts file's name
};
// Tests: called at each point of every replacement (nullptr: nothing).
using HostsWriteHook = void (*)(HostsWriteStep step);
void SetHostsWriteHookForTesting(HostsWriteHook hook);

// The hosts file's Windows path (the environment expanded).
Platform::WString HostsFilePath();

}  // namespace Kavrel::Assistant
