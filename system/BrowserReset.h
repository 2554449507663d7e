// The browser-reset hooks: where a separately installed component may reset a browser
// and set its trusted start page. The program itself installs none, so by default both
// resets complete without effect. A provider sets all four hooks at once.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

using ResetBrowserHook = int (*)();
using SetTrustUrlHook = int (*)(const Platform::WCHAR* url);

struct BrowserResetHooks {
  ResetBrowserHook resetChrome = nullptr;
  SetTrustUrlHook setChromeTrustUrl = nullptr;
  ResetBrowserHook resetFirefox = nullptr;
  SetTrustUrlHook setFirefoxTrustUrl = nullptr;
};

// Replaces the hooks (all unset: the default).
void SetBrowserResetHooks(const BrowserResetHooks& hooks);

// Calls the browser's reset hook, then its trusted-page hook with `trustUrl`. A hook that
// is not set counts as the result 1; the results are not used.
void ResetChrome(Platform::WStringView trustUrl);
void ResetFirefox(Platform::WStringView trustUrl);

}  // namespace Kavrel
