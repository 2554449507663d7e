// Starting a Windows service and waiting until it runs, as the service kind repairs a
// stopped service.
#pragma once

#include "platform/kernel/WinTypes.h"
#include "platform/services/Services.h"

namespace Kavrel::Assistant {

// Each wait between two status reads lasts a tenth of the service's wait hint, but
// never less or more than these.
constexpr Platform::DWORD kServiceMinPollMs = 1000;
constexpr Platform::DWORD kServiceMaxPollMs = 10000;

// The pause between two status reads for a wait hint.
Platform::DWORD ServicePollInterval(Platform::DWORD waitHintMs);

// Starts the service (opened with query and start rights) unless it is already running
// or starting, and waits while it is pending as long as its check point keeps advancing
// within its wait hint.
//  1: it was running or starting already;
//  0: it runs now;
//  E_FAIL: started, but not running when the wait ended;
//  HRESULT_FROM_WIN32(ERROR_TIMEOUT): a stop in progress made no progress within its wait
//  hint, so it could not be started;
//  the HRESULT of the Win32 error of a status read or of the start.
Platform::HRESULT StartServiceAndWait(Platform::SC_HANDLE service);

}  // namespace Kavrel::Assistant
