// The server-wide stop signal; waits (stalls, throttling) end early when it is raised.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace AssistantServer {

class StopFlag {
 public:
  void Raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  bool Raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
  }
  // Waits up to `duration`; false when the flag was raised meanwhile.
  template <class Duration>
  bool WaitFor(Duration duration) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, duration, [this] { return raised_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

}  // namespace AssistantServer
