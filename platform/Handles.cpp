#include "platform/Handles.h"

#include <mutex>
#include <unordered_map>

namespace Kavrel::Platform {
namespace {

thread_local DWORD t_lastError = 0;

// Made on first use and never destroyed, so objects with static storage (the log,
// say) may open and close handles while the program starts and exits.
struct Table {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}
// Handle values are multiples of 4, as on Windows, starting well above zero.
std::uintptr_t g_next = 0x100;

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD KernelObject::Wait(DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  const std::uintptr_t value = g_next;
  g_next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;  // destroyed outside the lock
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE_;
    }
    object = std::move(it->second);
    t.objects.erase(it);
  }
  return TRUE_;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = LookupHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds);
}

}  // namespace Kavrel::Platform
