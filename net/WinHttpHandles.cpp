/*
 * Thin owning wrappers over WinHTTP handles, plus free functions that turn each BOOL result into a
 * DWORD: 0 on success, or the thread's last error. Open, Connect and OpenRequest close any handle
 * the object already holds before storing the new one, so one object can be reused. The destructor
 * closes whatever remains.
 */
#include "net/WinHttpHandles.h"

namespace Kavrel::Network {
namespace {

// GetLastError is read right after the call, so nothing in between can replace it.
DWORD ResultOf(Platform::BOOL ok) { return ok ? 0 : Platform::GetLastError(); }

}  // namespace

CWinHttp::~CWinHttp() { Close(); }

DWORD CWinHttp::Close() {
  // Closing an empty wrapper does nothing and reports success.
  if (!m_handle) return 0;
  // On a failed close the handle is kept and the error returned, so a later Close tries again.
  if (!Platform::WinHttpCloseHandle(m_handle)) return Platform::GetLastError();
  m_handle = nullptr;
  return 0;
}

DWORD CWinHttp::QueryOption(DWORD option, void* buffer, DWORD* length) {
  return ResultOf(Platform::WinHttpQueryOption(m_handle, option, buffer, length));
}

DWORD CWinHttp::SetOption(DWORD option, const void* buffer, DWORD length) {
  return ResultOf(Platform::WinHttpSetOption(m_handle, option, buffer, length));
}

DWORD CWinHttp::QueryHeaders(DWORD infoLevel, const WCHAR* name, void* buffer, DWORD* length, DWORD* index) {
  return ResultOf(Platform::WinHttpQueryHeaders(m_handle, infoLevel, name, buffer, length, index));
}

DWORD CWinHttp::QueryDataAvailable(DWORD* count) {
  return ResultOf(Platform::WinHttpQueryDataAvailable(m_handle, count));
}

DWORD CWinHttp::ReadData(void* buffer, DWORD size, DWORD* read) {
  return ResultOf(Platform::WinHttpReadData(m_handle, buffer, size, read));
}

DWORD CWinHttpSession::Open(const WCHAR* agentName, DWORD accessType, const WCHAR* proxy, const WCHAR* bypassList,
                            DWORD flags) {
  // Any earlier session is closed first, so opening the same object twice does not keep the old
  // handle open.
  Close();
  m_handle = Platform::WinHttpOpen(agentName, accessType, proxy, bypassList, flags);
  if (!m_handle) return Platform::GetLastError();
  // Windows XP predates the option; the emulated computer is never XP, so it is always
  // set. A failure leaves the default protocols in force.
  const DWORD protocols = Platform::WINHTTP_FLAG_SECURE_PROTOCOL_SSL3 | Platform::WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 |
                          Platform::WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  SetOption(Platform::WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
  return 0;
}

DWORD CWinHttpSession::GetProxyForUrl(const WCHAR* url, Platform::WINHTTP_AUTOPROXY_OPTIONS* options,
                                      Platform::WINHTTP_PROXY_INFO* proxyInfo) {
  return ResultOf(Platform::WinHttpGetProxyForUrl(m_handle, url, options, proxyInfo));
}

DWORD CWinHttpConnect::Connect(const CWinHttpSession& session, const WCHAR* host, INTERNET_PORT port) {
  Close();
  m_handle = Platform::WinHttpConnect(session.Handle(), host, port, 0);
  // Handle-returning calls are checked by the handle itself: null gives the last error and leaves
  // the object empty.
  return m_handle ? 0 : Platform::GetLastError();
}

DWORD CWinHttpRequest::OpenRequest(const CWinHttpConnect& connection, const WCHAR* objectName, DWORD flags,
                                   const WCHAR* verb, const WCHAR* version, const WCHAR* referrer,
                                   const WCHAR* const* acceptTypes) {
  Close();
  // The wrapper's argument order differs from WinHttpOpenRequest's: objectName and flags come
  // first here, and the verb follows.
  m_handle = Platform::WinHttpOpenRequest(connection.Handle(), verb, objectName, version, referrer, acceptTypes, flags);
  return m_handle ? 0 : Platform::GetLastError();
}

DWORD CWinHttpRequest::SendRequest(const WCHAR* headers, DWORD headersLength, const void* body, DWORD bodyLength,
                                   DWORD totalLength, DWORD_PTR context) {
  return ResultOf(Platform::WinHttpSendRequest(m_handle, headers, headersLength, body, bodyLength, totalLength, context));
}

DWORD CWinHttpRequest::ReceiveResponse() { return ResultOf(Platform::WinHttpReceiveResponse(m_handle, nullptr)); }

DWORD CrackUrl(const WCHAR* url, DWORD length, DWORD flags, Platform::URL_COMPONENTS* components) {
  return ResultOf(Platform::WinHttpCrackUrl(url, length, flags, components));
}

DWORD GetIEProxyConfigForCurrentUser(Platform::WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
  return ResultOf(Platform::WinHttpGetIEProxyConfigForCurrentUser(config));
}

}  // namespace Kavrel::Network
