// WinINet in the manner Internet Explorer's settings are read and URLs are probed:
// the per-connection options of the LAN connection (from the current user's
// Connections\DefaultConnectionSettings, see platform/winhttp/ProxySettings.h) and
// InternetCheckConnection, which opens a real connection to the URL's host and port.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

using HINTERNET = void*;

// Options.
constexpr DWORD INTERNET_OPTION_PER_CONNECTION_OPTION = 75;
// Per-connection options.
constexpr DWORD INTERNET_PER_CONN_FLAGS = 1;
constexpr DWORD INTERNET_PER_CONN_PROXY_SERVER = 2;
constexpr DWORD INTERNET_PER_CONN_PROXY_BYPASS = 3;
constexpr DWORD INTERNET_PER_CONN_AUTOCONFIG_URL = 4;
constexpr DWORD INTERNET_PER_CONN_AUTODISCOVERY_FLAGS = 5;

constexpr DWORD FLAG_ICC_FORCE_CONNECTION = 0x1;

// Errors.
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;

struct INTERNET_PER_CONN_OPTIONW {
  DWORD dwOption;
  union {
    DWORD dwValue;
    WCHAR* pszValue;  // GlobalAlloc'd; the caller releases it with GlobalFree
  } Value;
};

struct INTERNET_PER_CONN_OPTION_LISTW {
  DWORD dwSize;
  WCHAR* pszConnection;  // null: the LAN connection
  DWORD dwOptionCount;
  DWORD dwOptionError;  // the index of the option that failed
  INTERNET_PER_CONN_OPTIONW* pOptions;
};

// Only INTERNET_OPTION_PER_CONNECTION_OPTION of the LAN connection is answered (a
// named dial-up connection has no settings here: ERROR_INVALID_PARAMETER); other
// options fail with ERROR_INTERNET_INVALID_OPTION. Strings that are not set come back
// null. FALSE with the last error on failure.
BOOL InternetQueryOptionW(HINTERNET internet, DWORD option, void* buffer, DWORD* bufferLength);

// Opens a TCP connection to the URL's host (resolved through the emulated hosts file
// first) and port (the URL's, else 80 for http, 443 for https, 21 for ftp), and closes
// it again. Without FLAG_ICC_FORCE_CONNECTION the same is done. FALSE with
// ERROR_INTERNET_INVALID_URL, ERROR_INTERNET_UNRECOGNIZED_SCHEME,
// ERROR_INTERNET_NAME_NOT_RESOLVED or ERROR_INTERNET_CANNOT_CONNECT (also after 10 s
// without an answer).
BOOL InternetCheckConnectionW(const WCHAR* url, DWORD flags, DWORD reserved);

}  // namespace Kavrel::Platform
