/*
 * Carries out HTTP GETs over WinHTTP with one session for the agent's lifetime and one connection,
 * reopened only when a URL names another host or port. Each request first runs AnalyzeUrl, which
 * cracks an absolute URL, reconnects through Connect, and records the base path and secure flag
 * that later relative URLs and OpenRequest rely on. The request is then opened on m_connection,
 * given the per-URL auto-proxy, sent and received. ForEachChunk is the one body reader: Get
 * collects into memory under an optional size cap, and GetContentToFile streams into a file.
 * m_requestLock is recursive, so Get and httpGetFile can hold it while AnalyzeUrl takes it again.
 */
#include "net/WinHttpAgent.h"

#include <vector>

#include "platform/kernel/File.h"
#include "platform/kernel/GlobalMemory.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Network {
namespace P = Platform;

namespace {

bool StartsWithNoCase(WStringView text, WStringView prefix) {
  return text.size() >= prefix.size() && P::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Reads the body in the chunks WinHTTP reports as available, handing each to `take`
// until the body ends or `take` returns false. False when the body broke off (a
// failed query or read) rather than ended or was stopped.
template <class Take>
bool ForEachChunk(CWinHttpRequest& request, Take take) {
  // One buffer serves the whole body and is resized to each reported chunk; the pointer handed to
  // take is only good until the next resize.
  std::vector<char> buffer;
  bool clean = true;
  for (;;) {
    DWORD available = 0;
    // A failed query marks the body as broken but leaves available at 0, so the loop ends at the
    // next check instead of spinning.
    if (request.QueryDataAvailable(&available) != 0) clean = false;
    if (available == 0) break;
    buffer.resize(available);
    DWORD read = 0;
    if (request.ReadData(buffer.data(), available, &read) != 0) clean = false;
    // take gets read, not available, so a short read hands over only the bytes that actually
    // arrived.
    if (!take(buffer.data(), read)) break;
  }
  return clean;
}

}  // namespace

CWinHttpAgent::CWinHttpAgent(const WCHAR* agentName) {
  // A failure here throws before any hook or proxy setting runs, so an agent never exists without
  // an open session.
  if (m_session.Open(agentName, P::WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, P::WINHTTP_NO_PROXY_NAME,
                     P::WINHTTP_NO_PROXY_BYPASS, 0) != 0)
    throw 1;
  // Subclasses see the session right after Open and before the user's proxy settings, so a proxy
  // they set here can be replaced by the SetProxy call below.
  OnSessionOpened(m_session);
  P::WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  // 0 means success under the ResultOf convention. An auto-config URL is only stored here and is
  // applied per request by SetRequestProxyInfo, while a static proxy list goes onto the session at
  // once.
  if (GetIEProxyConfigForCurrentUser(&config) == 0) {
    if (config.lpszAutoConfigUrl) m_strAutoConfigUrl = config.lpszAutoConfigUrl;
    if (config.lpszProxy) SetProxy(config.lpszProxy, config.lpszProxyBypass, nullptr, nullptr);
  }
  // The strings WinHTTP filled in belong to the caller, and m_strAutoConfigUrl holds its own copy,
  // so they are freed whichever branch ran.
  P::GlobalFree(config.lpszAutoConfigUrl);
  P::GlobalFree(config.lpszProxy);
  P::GlobalFree(config.lpszProxyBypass);
}

CWinHttpAgent::~CWinHttpAgent() {
  // The connection is closed before the session it was opened on.
  m_connection.Close();
  m_session.Close();
}

void CWinHttpAgent::OnSessionOpened(CWinHttpSession&) {}
void CWinHttpAgent::OnConnected(CWinHttpConnect&) {}
void CWinHttpAgent::OnRequestOpened(CWinHttpRequest&) {}
bool CWinHttpAgent::OnReceiveResponse(CWinHttpRequest&, DWORD) { return true; }

void CWinHttpAgent::SetProxy(const WCHAR* proxyList, const WCHAR* bypassList, const WCHAR* userName,
                             const WCHAR* password) {
  P::WINHTTP_PROXY_INFO info{P::WINHTTP_ACCESS_TYPE_NAMED_PROXY, const_cast<WCHAR*>(proxyList),
                             const_cast<WCHAR*>(bypassList)};
  m_session.SetOption(P::WINHTTP_OPTION_PROXY, &info, sizeof(info));
  // The lengths given are character counts from char_traits, not byte counts.
  if (userName)
    m_session.SetOption(P::WINHTTP_OPTION_PROXY_USERNAME, userName,
                        static_cast<DWORD>(std::char_traits<WCHAR>::length(userName)));
  if (password)
    m_session.SetOption(P::WINHTTP_OPTION_PROXY_PASSWORD, password,
                        static_cast<DWORD>(std::char_traits<WCHAR>::length(password)));
}

bool CWinHttpAgent::Connect(const WString& host, INTERNET_PORT port) {
  // Reuse needs a live handle and the same host and port. For example, a second https URL on the
  // same host keeps the connection, but AnalyzeUrl still replaces the base path and flags.
  if (m_connection.Handle() && m_strHost == host && m_nPort == port) return true;
  m_connection.Close();
  // Cleared before connecting, so relative URLs never build on another host's path; AnalyzeUrl
  // sets it again only after a successful connect.
  m_strBasePath.clear();
  if (m_connection.Connect(m_session, host.c_str(), port) != 0) {
    // Forgetting host and port after a failure makes the next call reconnect, even to the same
    // host.
    m_strHost.clear();
    m_nPort = 0;
    return false;
  }
  OnConnected(m_connection);
  m_strHost = host;
  m_nPort = port;
  return true;
}

WString CWinHttpAgent::AnalyzeUrl(WStringView url) {
  // The lock is recursive because Get and httpGetFile already hold it when they call here.
  std::lock_guard<std::recursive_mutex> lock(m_requestLock);
  // A relative url is appended to the last base path with no change of connection: base "/api/"
  // and "list" give "/api/list".
  if (!StartsWithNoCase(url, u"http://") && !StartsWithNoCase(url, u"https://"))
    return m_strBasePath + WString(url);

  // The cracked parts go into fixed buffers, and each length field is set to its buffer's capacity
  // in WCHARs.
  WCHAR scheme[10] = {}, host[100] = {}, path[512] = {}, extra[512] = {};
  P::URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszScheme = scheme;
  parts.dwSchemeLength = std::size(scheme);
  parts.lpszHostName = host;
  parts.dwHostNameLength = std::size(host);
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = std::size(path);
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = std::size(extra);
  const WString text(url);
  // A URL that does not crack names no host: the connection step then fails and so
  // does the request, instead of going to the previous host.
  if (CrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts) != 0) {
    host[0] = 0;
    parts.nPort = 0;
  }

  // Base path and scheme flag change only after a successful connect. An HTTPS scheme sets
  // WINHTTP_FLAG_SECURE for every later OpenRequest until another absolute URL changes it.
  if (Connect(host, parts.nPort)) {
    m_strBasePath = path;
    m_dwRequestFlags = parts.nScheme == P::INTERNET_SCHEME_HTTPS ? P::WINHTTP_FLAG_SECURE : 0;
  }

  if (text.find(u'?') != WString::npos) {
    // Path without its leading '/', then the query. The scheme prefix is the URL's
    // own, whatever its case and whatever URLs the query carries.
    const std::size_t prefix = text.find(u"://") + 3;
    const std::size_t slash = text.find(u'/', prefix);
    if (slash != WString::npos && slash + 1 < text.size()) return text.substr(slash + 1);
  }
  // With no query, or nothing after the host's slash, the cracked path is used as it is, leading
  // '/' included.
  return path;
}

void CWinHttpAgent::SetRequestProxyInfo(CWinHttpRequest& request, WStringView url) {
  // Only a user with an auto-configuration script gets a per-request proxy; otherwise the
  // session-level setting from the constructor stays in force.
  if (m_strAutoConfigUrl.empty()) return;
  const WString target(url);
  P::WINHTTP_AUTOPROXY_OPTIONS options{P::WINHTTP_AUTOPROXY_CONFIG_URL, 0, m_strAutoConfigUrl.c_str(), nullptr, 0,
                                       P::TRUE_};
  P::WINHTTP_PROXY_INFO info{};
  // 0 means success. The proxy strings WinHTTP returned are the caller's, and they are freed once
  // SetOption has been called with them.
  if (m_session.GetProxyForUrl(target.c_str(), &options, &info) == 0) {
    request.SetOption(P::WINHTTP_OPTION_PROXY, &info, sizeof(info));
    P::GlobalFree(info.lpszProxy);
    P::GlobalFree(info.lpszProxyBypass);
  }
}

// value starts at 0 and the query's result is ignored, so a missing header reads as 0; an
// announced length of 0 and no length look the same.
DWORD CWinHttpAgent::QueryNumberHeader(CWinHttpRequest& request, DWORD infoLevel) {
  DWORD value = 0;
  DWORD length = sizeof(value);
  request.QueryHeaders(infoLevel | P::WINHTTP_QUERY_FLAG_NUMBER, P::WINHTTP_HEADER_NAME_BY_INDEX, &value, &length,
                       P::WINHTTP_NO_HEADER_INDEX);
  return value;
}

std::string CWinHttpAgent::ReadResponseBody(CWinHttpRequest& request, bool* complete) {
  std::string body;
  // The callback always goes on, so reading ends only when WinHTTP reports no more data or a
  // failure.
  const bool clean = ForEachChunk(request, [&](const char* data, DWORD size) {
    body.append(data, size);
    return true;
  });
  if (complete) *complete = clean;
  return body;
}

HRESULT CWinHttpAgent::GetContentToFile(CWinHttpRequest& request, WStringView filePath, DownloadCallback callback,
                                        void* context) {
  // This is 0 when no length was announced, and the final check then accepts any byte count.
  const DWORD length = QueryNumberHeader(request, P::WINHTTP_QUERY_CONTENT_LENGTH);
  std::int64_t received = 0;
  HRESULT result = P::S_OK;
  bool clean = true;
  const WString path(filePath);
  // CREATE_ALWAYS with no sharing truncates an existing file and keeps other handles from opening
  // it during the download.
  P::HANDLE file = P::CreateFileW(path.c_str(), P::GENERIC_WRITE, 0, nullptr, P::CREATE_ALWAYS,
                                  P::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == P::INVALID_HANDLE_VALUE) {
    result = P::HRESULT_FROM_WIN32(P::GetLastError());
  } else {
    clean = ForEachChunk(request, [&](const char* data, DWORD size) {
      // received counts bytes read from the network, and both progress reports and the length
      // check use it.
      received += size;
      // The bytes read (never more than were read); a failed write (a full disk)
      // ends the download as a failure instead of leaving a silent gap.
      DWORD written = 0;
      if (!P::WriteFile(file, data, size, &written, nullptr) || written != size) {
        result = P::HRESULT_FROM_WIN32(P::GetLastError() ? P::GetLastError() : P::ERROR_DISK_FULL);
        return false;
      }
      // A callback returning false stops reading while ForEachChunk still reports clean, so the
      // outcome then rests on received matching the announced length.
      return !callback || callback(context, DOWNLOAD_PROGRESS, received, length);
    });
    P::CloseHandle(file);
    // Example: length 1000, received 1000 and clean gives S_OK; received 600 gives E_FAIL; length
    // 0 with a clean read accepts any count.
    if (P::SUCCEEDED(result))
      result = (length == 0 || length == received) && clean ? P::S_OK : P::E_FAIL;
  }
  // There is exactly one final callback: DOWNLOAD_FAILED carries the HRESULT as its value, and
  // DOWNLOAD_FINISHED carries the byte count.
  if (callback) {
    if (P::FAILED(result)) {
      callback(context, DOWNLOAD_FAILED, result, length);
    } else {
      callback(context, DOWNLOAD_FINISHED, received, length);
    }
  }
  return result;
}

HRESULT CWinHttpAgent::httpGet(WStringView url, std::string_view queryText, std::string& body) {
  // Here an error status is not a failure, and there is no size limit.
  return Get(url, queryText, false, 0, body);
}

HRESULT CWinHttpAgent::httpGetDocument(WStringView url, std::size_t maxBytes, std::string& body) {
  // No query text; an error status fails and maxBytes caps the body.
  return Get(url, "", true, maxBytes, body);
}

HRESULT CWinHttpAgent::Get(WStringView url, std::string_view queryText, bool errorStatusFails, std::size_t maxBytes,
                           std::string& body) {
  std::lock_guard<std::recursive_mutex> lock(m_requestLock);
  HRESULT result = P::E_FAIL;
  WString objectName = AnalyzeUrl(url);
  // The query text goes through Cp936ToUtf16 before '?' joins it to the object name.
  if (!queryText.empty()) objectName += u"?" + P::Cp936ToUtf16(queryText);
  CWinHttpRequest request;
  // A null verb makes WinHTTP use GET.
  request.OpenRequest(m_connection, objectName.c_str(), m_dwRequestFlags, nullptr, nullptr, nullptr, nullptr);
  // The proxy lookup gets the original url, not the object name, so the script sees the full
  // address.
  SetRequestProxyInfo(request, url);
  OnRequestOpened(request);
  result = P::HRESULT_FROM_WIN32(request.SendRequest(P::WINHTTP_NO_ADDITIONAL_HEADERS, 0, P::WINHTTP_NO_REQUEST_DATA,
                                                     0, 0, 0));
  if (P::FAILED(result)) return result;
  result = P::HRESULT_FROM_WIN32(request.ReceiveResponse());
  if (P::FAILED(result)) return result;
  const DWORD status = QueryNumberHeader(request, P::WINHTTP_QUERY_STATUS_CODE);
  // A hook returning false, or a status of 400 or more, skips the body and leaves body unchanged.
  if (OnReceiveResponse(request, status) && status < 400) {
    // A length announced beyond the limit is refused before a byte is read.
    if (maxBytes > 0 && QueryNumberHeader(request, P::WINHTTP_QUERY_CONTENT_LENGTH) > maxBytes) return P::E_FAIL;
    std::string received;
    bool tooLarge = false;
    const bool complete = ForEachChunk(request, [&](const char* data, DWORD size) {
      // The test is written as a subtraction so no sum can overflow, and received never exceeds
      // maxBytes, so it cannot wrap. Example: limit 100, 80 held, a 30-byte chunk: 30 > 20, so
      // reading stops.
      if (maxBytes > 0 && size > maxBytes - received.size()) {
        tooLarge = true;
        return false;
      }
      received.append(data, size);
      return true;
    });
    // A body that broke off is a failed transfer, not a document: body stays as it
    // was, for the second transport to fill.
    if (!complete || tooLarge) return P::E_FAIL;
    body = std::move(received);
    return P::S_OK;
  }
  // Reached when the hook refused or the status is 400 or more. httpGet returns the receive result
  // in both cases, while httpGetDocument fails only on 400 or more.
  if (errorStatusFails && status >= 400) return P::E_FAIL;
  return result;
}

HRESULT CWinHttpAgent::httpGetFile(WStringView url, WStringView filePath, DownloadCallback callback, void* context) {
  std::lock_guard<std::recursive_mutex> lock(m_requestLock);
  HRESULT result = P::E_FAIL;
  const WString objectName = AnalyzeUrl(url);
  CWinHttpRequest request;
  request.OpenRequest(m_connection, objectName.c_str(), m_dwRequestFlags, nullptr, nullptr, nullptr, nullptr);
  SetRequestProxyInfo(request, url);
  OnRequestOpened(request);
  // Asking for no encoding lets Content-Length be compared with the bytes written to the file. A
  // length of -1 has WinHTTP measure the null-terminated header itself.
  P::WinHttpAddRequestHeaders(request.Handle(), u"Accept-Encoding: none", static_cast<DWORD>(-1),
                              P::WINHTTP_ADDREQ_FLAG_ADD | P::WINHTTP_ADDREQ_FLAG_REPLACE);
  result = P::HRESULT_FROM_WIN32(request.SendRequest(P::WINHTTP_NO_ADDITIONAL_HEADERS, 0, P::WINHTTP_NO_REQUEST_DATA,
                                                     0, 0, 0));
  if (P::FAILED(result)) return result;
  result = P::HRESULT_FROM_WIN32(request.ReceiveResponse());
  if (P::FAILED(result)) return result;
  const DWORD status = QueryNumberHeader(request, P::WINHTTP_QUERY_STATUS_CODE);
  // A refusing hook ends the call with the receive result, with no file and no callback.
  if (!OnReceiveResponse(request, status)) return result;
  if (status < 400) return GetContentToFile(request, filePath, callback, context);
  // The HTTP status goes to the callback as its value, and no file is created.
  if (callback) callback(context, DOWNLOAD_HTTP_ERROR, status, 0);
  return P::E_FAIL;
}

}  // namespace Kavrel::Network
