/*
 * Checks that a named Windows service is running and starts it when it is not. Each operation
 * opens the service manager and then the service, and a ScopedService closes each handle on
 * return. CheckEntry reads the service's state, and FixEntry starts it and waits. PlanFix reuses
 * the state an earlier check recorded. The calls share no state.
 */
#include "engine/CheckFixService.h"

#include "engine/ServiceStart.h"
#include "platform/kernel/Text.h"
#include "platform/services/Services.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

// Owns one service-manager handle and closes it once on destruction; a null handle is allowed and
// not closed. Copying is deleted so no second owner closes it again.
class ScopedService {
 public:
  explicit ScopedService(SC_HANDLE handle) : handle_(handle) {}
  ~ScopedService() {
    if (handle_) CloseServiceHandle(handle_);
  }
  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;
  SC_HANDLE Get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

// Null unless both the manager and the service could be opened with all rights.
SC_HANDLE OpenEntryService(const ConfigEntry& entry, const ScopedService& manager) {
  // When the manager failed to open, this returns null without calling OpenServiceW, and both
  // callers then report kCheckFailed.
  if (!manager.Get()) return nullptr;
  return OpenServiceW(manager.Get(), Utf8ToUtf16(entry.text).c_str(), SERVICE_ALL_ACCESS);
}

}  // namespace

CheckResult CheckFixService::CheckEntry(const ConfigEntry& entry) {
  const ScopedService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  // The service is declared after the manager, so it is destroyed first and its handle closes
  // before the manager's.
  const ScopedService service(OpenEntryService(entry, manager));
  if (!service.Get()) return kCheckFailed;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed))
    return kCheckFailed;
  // Only SERVICE_RUNNING passes; stopped, paused and pending states all give kCheckFailed.
  return status.dwCurrentState == SERVICE_RUNNING ? kCheckInOrder : kCheckFailed;
}

CheckResult CheckFixService::PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) {
  for (std::size_t i = 0; i < count; ++i) {
    // Relies on the state recorded by an earlier CheckEntry; the service is not opened again here.
    if (first[i].state == kCheckInOrder) continue;
    PlannedChange change;
    change.place = ChangePlace::kService;
    change.location = first[i].text;
    // The after-state records SERVICE_RUNNING, the state CheckEntry requires.
    change.after = PlaceState{true, SERVICE_RUNNING, {}};
    plan.push_back(std::move(change));
  }
  // Planning always reports success, even when no entry needs a change.
  return kCheckInOrder;
}

CheckResult CheckFixService::FixEntry(const ConfigEntry& entry) {
  const ScopedService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  const ScopedService service(OpenEntryService(entry, manager));
  if (!service.Get()) return kCheckFailed;
  // The helper's result is tested as an HRESULT.
  return SUCCEEDED(StartServiceAndWait(service.Get())) ? kCheckInOrder : kCheckFailed;
}

}  // namespace Kavrel::Assistant
