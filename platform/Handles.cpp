#include "platform/Handles.h"

#include <mutex>
#include <unordered_map>

namespace Kavrel::Platform {
namespace {

thread_local DWORD t_lastError = 0;

std::mutex g_lock;
std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> g_table;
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
  std::lock_guard<std::mutex> lock(g_lock);
  const std::uintptr_t value = g_next;
  g_next += 4;
  g_table.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_table.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == g_table.end() ? nullptr : it->second;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_table.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == g_table.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE_;
    }
    object = std::move(it->second);
    g_table.erase(it);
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
