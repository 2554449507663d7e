// WinHTTP's proxy configuration calls: the current user's LAN setting and the proxy
// for a URL.
#include "platform/kernel/GlobalMemory.h"
#include "platform/kernel/Trace.h"
#include "platform/winhttp/ProxySettings.h"
#include "platform/winhttp/WinHttpObjectsLinux.h"
#include "platform/winhttp/WinHttpUrl.h"

namespace Kavrel::Platform {

using namespace WinHttpInternal;

BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
  // Every output field is reset before the settings are read, so no field keeps what the caller
  // had in it.
  if (!config) return Fail(ERROR_INVALID_PARAMETER);
  config->fAutoDetect = FALSE_;
  config->lpszAutoConfigUrl = config->lpszProxy = config->lpszProxyBypass = nullptr;
  const auto settings = ReadUserConnectionSettings();
  if (!settings) {
    // Never configured: Windows' default LAN setting is "detect automatically".
    config->fAutoDetect = TRUE_;
    return Succeed();
  }
  // Each WINHTTP field is filled only when its flag is set in the stored settings. The others stay
  // null.
  config->fAutoDetect = (settings->flags & PROXY_TYPE_AUTO_DETECT) ? TRUE_ : FALSE_;
  if (settings->flags & PROXY_TYPE_AUTO_PROXY_URL)
    config->lpszAutoConfigUrl = GlobalAllocString(settings->autoConfigUrl);
  // The bypass list is returned only together with a manual proxy.
  if (settings->flags & PROXY_TYPE_PROXY) {
    config->lpszProxy = GlobalAllocString(settings->proxyServer);
    config->lpszProxyBypass = GlobalAllocString(settings->proxyBypass);
  }
  return Succeed();
}

BOOL WinHttpGetProxyForUrl(HINTERNET sessionHandle, const WCHAR* url, WINHTTP_AUTOPROXY_OPTIONS* options,
                           WINHTTP_PROXY_INFO* proxyInfo) {
  // The session handle is checked before the other arguments, so a bad handle reports its own
  // error first.
  auto session = Lookup<SessionObject>(sessionHandle, WINHTTP_HANDLE_TYPE_SESSION);
  if (!session) return FALSE_;
  if (!url || !options || !proxyInfo) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD known = WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL;
  // At least one of the two method flags must be set. Any other bits are ignored.
  if (!(options->dwFlags & known)) return Fail(ERROR_INVALID_PARAMETER);
  CrackedUrl target;
  // The target URL is checked first, so a malformed URL fails with CrackUrl's error whichever
  // method was asked for.
  if (DWORD error = CrackUrl(url, 0, &target)) return Fail(error);
  if (options->dwFlags & WINHTTP_AUTOPROXY_CONFIG_URL) {
    if (!options->lpszAutoConfigUrl) return Fail(ERROR_INVALID_PARAMETER);
    CrackedUrl script;
    if (DWORD error = CrackUrl(options->lpszAutoConfigUrl, 0, &script)) return Fail(error);
    // Running the auto-configuration script needs a script engine.
    KAVREL_FIXME(http, "proxy auto-configuration scripts are not run: no proxy from the script");
    return Fail(ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT);
  }
  KAVREL_FIXME(http, "proxy auto-detection (WPAD) is not built: no proxy detected");
  return Fail(ERROR_WINHTTP_AUTODETECTION_FAILED);
}

}  // namespace Kavrel::Platform
