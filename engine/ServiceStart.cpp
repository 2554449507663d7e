#include "engine/ServiceStart.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;
using Clock = std::chrono::steady_clock;

// The HRESULT of the call that just failed; never success, even when the failing call
// left no error behind.
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

HRESULT ReadStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status), sizeof *status,
                            &needed))
    return LastErrorResult();
  return S_OK;
}

enum class WaitEnd { Left, NoProgress };

// Waits while the service stays in `pending`, rereading its status after each pause.
// Ends when it leaves that state, or when its wait hint passes without the check point
// advancing; a failed read ends the wait with its HRESULT in `failure`.
WaitEnd WaitWhilePending(SC_HANDLE service, DWORD pending, SERVICE_STATUS_PROCESS* status, HRESULT* failure) {
  Clock::time_point since = Clock::now();
  DWORD checkPoint = status->dwCheckPoint;
  while (status->dwCurrentState == pending) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ServicePollInterval(status->dwWaitHint)));
    if (const HRESULT hr = ReadStatus(service, status); FAILED(hr)) {
      *failure = hr;
      return WaitEnd::Left;
    }
    if (status->dwCheckPoint > checkPoint) {
      since = Clock::now();
      checkPoint = status->dwCheckPoint;
    } else if (Clock::now() - since > std::chrono::milliseconds(status->dwWaitHint)) {
      return status->dwCurrentState == pending ? WaitEnd::NoProgress : WaitEnd::Left;
    }
  }
  return WaitEnd::Left;
}

}  // namespace

DWORD ServicePollInterval(DWORD waitHintMs) {
  return std::clamp<DWORD>(waitHintMs / 10, kServiceMinPollMs, kServiceMaxPollMs);
}

HRESULT StartServiceAndWait(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  if (const HRESULT hr = ReadStatus(service, &status); FAILED(hr)) return hr;
  if (status.dwCurrentState != SERVICE_STOPPED && status.dwCurrentState != SERVICE_STOP_PENDING)
    return S_FALSE;

  HRESULT failure = S_OK;
  if (WaitWhilePending(service, SERVICE_STOP_PENDING, &status, &failure) == WaitEnd::NoProgress)
    return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  if (FAILED(failure)) return failure;

  if (!StartServiceW(service, 0, nullptr)) return LastErrorResult();

  if (const HRESULT hr = ReadStatus(service, &status); FAILED(hr)) return hr;
  WaitWhilePending(service, SERVICE_START_PENDING, &status, &failure);
  if (FAILED(failure)) return failure;
  return status.dwCurrentState == SERVICE_RUNNING ? S_OK : E_FAIL;
}

}  // namespace Kavrel::Assistant
