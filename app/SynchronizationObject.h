// A kernel synchronisation object held by one handle: the base of the application's
// single-instance Mutex. It closes its handle when cleared or destroyed.
#pragma once

#include <atomic>

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

class SynchronizationObject {
 public:
  SynchronizationObject() = default;
  virtual ~SynchronizationObject();
  SynchronizationObject(const SynchronizationObject&) = delete;
  SynchronizationObject& operator=(const SynchronizationObject&) = delete;

  // The handle, or null when empty.
  Platform::HANDLE Handle() const { return m_handle.load(); }
  bool IsEmpty() const { return Handle() == nullptr; }
  // Closes the handle (if any). Safe to call from any thread, and more than once.
  void Clear();

 protected:
  // Takes `handle`, closing the one held before.
  void Attach(Platform::HANDLE handle);

 private:
  std::atomic<Platform::HANDLE> m_handle{nullptr};
};

}  // namespace Kavrel
