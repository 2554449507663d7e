// Thin owners of the three WinHTTP handle kinds. Each operation returns a Win32
// error code: 0 on success, else GetLastError() right after the failing call.
#pragma once

#include "platform/winhttp/WinHttp.h"

namespace Kavrel::Network {

using Platform::DWORD;
using Platform::DWORD_PTR;
using Platform::HINTERNET;
using Platform::INTERNET_PORT;
using Platform::WCHAR;

class CWinHttp {
 public:
  CWinHttp() = default;
  virtual ~CWinHttp();
  CWinHttp(const CWinHttp&) = delete;
  CWinHttp& operator=(const CWinHttp&) = delete;

  HINTERNET Handle() const { return m_handle; }

  // Closes the handle; on failure the handle is kept.
  DWORD Close();
  DWORD QueryOption(DWORD option, void* buffer, DWORD* length);
  DWORD SetOption(DWORD option, const void* buffer, DWORD length);
  DWORD QueryHeaders(DWORD infoLevel, const WCHAR* name, void* buffer, DWORD* length, DWORD* index);
  DWORD QueryDataAvailable(DWORD* count);
  DWORD ReadData(void* buffer, DWORD size, DWORD* read);

 protected:
  HINTERNET m_handle = nullptr;
};

class CWinHttpSession : public CWinHttp {
 public:
  DWORD Open(const WCHAR* agentName, DWORD accessType, const WCHAR* proxy, const WCHAR* bypassList, DWORD flags);
  DWORD GetProxyForUrl(const WCHAR* url, Platform::WINHTTP_AUTOPROXY_OPTIONS* options,
                       Platform::WINHTTP_PROXY_INFO* proxyInfo);
};

class CWinHttpConnect : public CWinHttp {
 public:
  DWORD Connect(const CWinHttpSession& session, const WCHAR* host, INTERNET_PORT port);
};

class CWinHttpRequest : public CWinHttp {
 public:
  DWORD OpenRequest(const CWinHttpConnect& connection, const WCHAR* objectName, DWORD flags, const WCHAR* verb,
                    const WCHAR* version, const WCHAR* referrer, const WCHAR* const* acceptTypes);
  DWORD SendRequest(const WCHAR* headers, DWORD headersLength, const void* body, DWORD bodyLength,
                    DWORD totalLength, DWORD_PTR context);
  DWORD ReceiveResponse();
};

// WinHttpCrackUrl and WinHttpGetIEProxyConfigForCurrentUser, returning the error.
DWORD CrackUrl(const WCHAR* url, DWORD length, DWORD flags, Platform::URL_COMPONENTS* components);
DWORD GetIEProxyConfigForCurrentUser(Platform::WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config);

}  // namespace Kavrel::Network
