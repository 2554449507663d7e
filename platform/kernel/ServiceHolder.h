// The holder of a process-wide platform service (the registry, the file system, the
// shell, ...). Each caller gets a shared_ptr to the instance in use and keeps it for
// its call, so a replacement meanwhile (a test's substitute, a change of machine root
// that reopens the registry) never frees an instance that another thread still uses:
//     Registry()->QueryValueEx(...);   // the instance lives to the end of the call
// The default instance is made on first use, and made again when the holder's
// generation function says that what it was made from (the machine root) changed.
// Each service keeps its holder in a function-local static that is never destroyed,
// so that code running while the program exits can still reach the service.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace Kavrel::Platform {

template <class Interface>
class ServiceHolder {
 public:
  using Factory = std::shared_ptr<Interface> (*)();
  using Generation = unsigned (*)();

  explicit ServiceHolder(Factory makeDefault, Generation generation = nullptr)
      : makeDefault_(makeDefault), generation_(generation) {}
  ServiceHolder(const ServiceHolder&) = delete;
  ServiceHolder& operator=(const ServiceHolder&) = delete;

  // The substitute when there is one, else the default instance (never null unless
  // the factory failed).
  std::shared_ptr<Interface> Get() {
    std::lock_guard<std::mutex> guard(lock_);
    if (substitute_) return substitute_;
    const unsigned generation = generation_ ? generation_() : 0;
    if (!default_ || generation != defaultGeneration_) {
      default_.reset();  // the old instance lets go of what it holds before the new one opens it
      default_ = makeDefault_();
      defaultGeneration_ = generation;
    }
    return default_;
  }

  // Replaces the instance for every later call (nullptr: back to the default). Calls
  // already running keep theirs.
  void Substitute(std::shared_ptr<Interface> substitute) {
    std::shared_ptr<Interface> previous;
    {
      std::lock_guard<std::mutex> guard(lock_);
      previous = std::exchange(substitute_, std::move(substitute));
    }
    // `previous` goes here, outside the lock: its destructor may call back into us.
  }

 private:
  std::mutex lock_;
  Factory makeDefault_;
  Generation generation_;
  std::shared_ptr<Interface> substitute_;
  std::shared_ptr<Interface> default_;
  unsigned defaultGeneration_ = 0;
};

}  // namespace Kavrel::Platform
