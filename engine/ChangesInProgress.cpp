/*
 * Keeps one process-wide count of live ChangeInProgress objects under a mutex. Each constructor
 * raises it and each destructor lowers it and wakes every waiter, so WaitForChanges can block
 * until the count reaches zero or the limit passes.
 */
#include "engine/ChangesInProgress.h"

#include <condition_variable>
#include <mutex>

namespace Kavrel::Assistant {

namespace {

struct Counter {
  std::mutex mutex;
  std::condition_variable changed;
  size_t count = 0;
};

// Never destroyed: a change may still end on another thread while the process exits.
Counter& TheCounter() {
  static auto* counter = new Counter;
  return *counter;
}

}  // namespace

ChangeInProgress::ChangeInProgress() {
  Counter& counter = TheCounter();
  std::lock_guard lock(counter.mutex);
  ++counter.count;
}

ChangeInProgress::~ChangeInProgress() {
  Counter& counter = TheCounter();
  std::lock_guard lock(counter.mutex);
  --counter.count;
  counter.changed.notify_all();
}

size_t ChangesInProgress() {
  Counter& counter = TheCounter();
  std::lock_guard lock(counter.mutex);
  return counter.count;
}

bool WaitForChanges(std::chrono::milliseconds limit) {
  Counter& counter = TheCounter();
  std::unique_lock lock(counter.mutex);
  // The predicate is rechecked under the lock on every wakeup, so a spurious wakeup cannot end the
  // wait early; a count already at zero returns true at once.
  return counter.changed.wait_for(lock, limit, [&] { return counter.count == 0; });
}

}  // namespace Kavrel::Assistant
