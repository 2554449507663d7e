// The one table type behind every kind of handle (kernel objects, registry keys,
// service handles, WinHTTP handles, windows, menus, icons, modules): a handle value
// maps to a shared object. Values start at a kind's own base and grow by a step
// (multiples of 4, as Windows' handles), so handles of different kinds never meet and
// a value is not reused while the process runs. Safe to use from any thread; a lookup
// hands out a shared_ptr, so a handle closed on another thread meanwhile never frees
// an object still in use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Kavrel::Platform {

template <class Object>
class HandleTable {
 public:
  explicit HandleTable(std::uintptr_t first, std::uintptr_t step = 4) : next_(first), step_(step) {}
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Enters the object and returns its new handle.
  template <class Handle>
  Handle Add(std::shared_ptr<Object> object) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::uintptr_t value = next_;
    next_ += step_;
    objects_.emplace(value, std::move(object));
    return reinterpret_cast<Handle>(value);
  }

  // The object behind the handle, or null for an unknown or closed one.
  template <class Handle>
  std::shared_ptr<Object> Lookup(Handle handle) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = objects_.find(Value(handle));
    return it == objects_.end() ? nullptr : it->second;
  }

  // Removes the handle and returns its object (null for an unknown handle). The caller
  // lets go of it outside the table's lock, so its destructor may use the table.
  template <class Handle>
  std::shared_ptr<Object> Remove(Handle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = objects_.find(Value(handle));
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<Object> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

  // Every entry at this moment, for walks that may call back into the table.
  std::vector<std::pair<std::uintptr_t, std::shared_ptr<Object>>> Snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return {objects_.begin(), objects_.end()};
  }

 private:
  template <class Handle>
  static std::uintptr_t Value(Handle handle) {
    if constexpr (std::is_integral_v<Handle>) {
      return static_cast<std::uintptr_t>(handle);
    } else {
      return reinterpret_cast<std::uintptr_t>(handle);
    }
  }

  mutable std::mutex lock_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects_;
  std::uintptr_t next_;
  std::uintptr_t step_;
};

}  // namespace Kavrel::Platform
