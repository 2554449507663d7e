// Repairs, installs and uninstalls that are changing the computer right now, so that
// quitting can let them finish instead of stopping one half done.
#pragma once

#include <chrono>
#include <cstddef>

namespace Kavrel::Assistant {

// Counts as a change in progress for as long as it lives.
class ChangeInProgress {
 public:
  ChangeInProgress();
  ~ChangeInProgress();
  ChangeInProgress(const ChangeInProgress&) = delete;
  ChangeInProgress& operator=(const ChangeInProgress&) = delete;
};

size_t ChangesInProgress();

// Waits until no change is in progress; false when `limit` passed first.
bool WaitForChanges(std::chrono::milliseconds limit);

}  // namespace Kavrel::Assistant
