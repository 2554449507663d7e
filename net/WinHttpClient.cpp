/*
 * Carries out the page's http_request over raw WinHTTP handles. HttpRequest builds a
 * WinHttpClient, gives it the UTF-8 body and the header block from HttpRequestHeaders, and calls
 * SendHttpRequest. That call opens a session once, cracks the URL, opens one connection and
 * request, and calls Attempt up to kAttempts times until one gives a whole answer. Attempt sends,
 * falls back to the user's proxy through ReadProxyFallback when the send fails, then fills the
 * header, charset, status, raw body and text members that the getters return. A static proxy found
 * by the fallback stays in m_proxy and is set on each later attempt.
 */
#include "net/WinHttpClient.h"

#include <algorithm>
#include <regex>

#include "common/Deployment.h"
#include "platform/kernel/GlobalMemory.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Network {

namespace P = Platform;
using P::DWORD;
using P::WCHAR;

namespace {

// Every attempt reuses the same request handle rather than opening a new one.
constexpr int kAttempts = 3;
// Buffer sizes, in WCHARs, for the cracked host, path and extra info.
constexpr DWORD kHostLimit = 260;
constexpr DWORD kPathLimit = 1300;
// Proxy strings longer than this are cut by Cut.
constexpr size_t kProxyLimit = 260;
// Starting body capacity; Attempt grows it beyond this as needed.
constexpr size_t kFirstBodyBuffer = 10240;
// The header block is cut to one less than this.
constexpr size_t kHeaderBlockLimit = 2600;

void FreeProxyConfig(P::WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config) {
  P::GlobalFree(config.lpszAutoConfigUrl);
  P::GlobalFree(config.lpszProxy);
  P::GlobalFree(config.lpszProxyBypass);
}

// Null gives an empty string; a 300-character proxy list with limit 260 keeps its first 260.
P::WString Cut(const WCHAR* text, size_t limit) {
  P::WString value = text ? P::WString(text) : P::WString();
  if (value.size() > limit) value.resize(limit);
  return value;
}

}  // namespace

WinHttpClient::WinHttpClient(P::WString url) : m_url(std::move(url)) {}

WinHttpClient::~WinHttpClient() {
  // Only the session is a member; the connection and request are closed inside SendHttpRequest.
  if (m_session) P::WinHttpCloseHandle(m_session);
}

// The user's proxy: the automatic configuration's answer for this URL, set on the
// request at once (true: send again now), or the static proxy of the settings for the
// next attempt.
bool WinHttpClient::ReadProxyFallback(P::HINTERNET request) {
  P::WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!P::WinHttpGetIEProxyConfigForCurrentUser(&config)) return false;
  bool retryNow = false;
  // An auto-config URL takes precedence: its answer is set on this request, which is then sent
  // again at once. A static proxy only lands in m_proxy for the next attempt, so that branch
  // returns false.
  if (config.lpszAutoConfigUrl && *config.lpszAutoConfigUrl) {
    P::WINHTTP_AUTOPROXY_OPTIONS options{3, 1, config.lpszAutoConfigUrl, nullptr, 0, P::TRUE_};
    P::WINHTTP_PROXY_INFO info{};
    if (P::WinHttpGetProxyForUrl(m_session, m_url.c_str(), &options, &info)) {
      // retryNow is true only when setting the option worked.
      retryNow = P::WinHttpSetOption(request, P::WINHTTP_OPTION_PROXY, &info, sizeof info);
      P::GlobalFree(info.lpszProxy);
      P::GlobalFree(info.lpszProxyBypass);
    }
  } else if (config.lpszProxy && *config.lpszProxy) {
    m_proxy = Cut(config.lpszProxy, kProxyLimit);
    m_proxyBypass = Cut(config.lpszProxyBypass, kProxyLimit);
  }
  FreeProxyConfig(config);
  return retryNow;
}

// One exchange on an open request; true when the answer is whole.
bool WinHttpClient::Attempt(P::HINTERNET request, bool isPost, bool followRedirects) {
  // WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON joins a value to an existing header of the same
  // name instead of adding a second line.
  if (!m_headers.empty())
    P::WinHttpAddRequestHeaders(request, m_headers.c_str(), static_cast<DWORD>(m_headers.size()),
                                P::WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON);
  if (!m_proxy.empty()) {
    P::WINHTTP_PROXY_INFO info{P::WINHTTP_ACCESS_TYPE_NAMED_PROXY, m_proxy.data(),
                               m_proxyBypass.empty() ? nullptr : m_proxyBypass.data()};
    P::WinHttpSetOption(request, P::WINHTTP_OPTION_PROXY, &info, sizeof info);
  }
  // A POST never follows redirects, whatever followRedirects says.
  if (isPost) {
    const DWORD feature = P::WINHTTP_DISABLE_REDIRECTS;
    P::WinHttpSetOption(request, P::WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
  }
  // The whole body is announced as the total length and written afterwards with WinHttpWriteData
  // instead of being passed to the send call.
  const DWORD total = static_cast<DWORD>(m_data.size());
  bool sent = P::WinHttpSendRequest(request, nullptr, 0, nullptr, 0, total, 0);
  if (!sent) {
    m_lastError = P::GetLastError();
    if (ReadProxyFallback(request)) sent = P::WinHttpSendRequest(request, nullptr, 0, nullptr, 0, total, 0);
  }
  if (!sent) {
    m_lastError = P::GetLastError();
    return false;
  }
  if (!m_data.empty()) {
    DWORD written = 0;
    if (!P::WinHttpWriteData(request, m_data.data(), total, &written)) {
      m_lastError = P::GetLastError();
      return false;
    }
  }
  if (!P::WinHttpReceiveResponse(request, nullptr)) {
    m_lastError = P::GetLastError();
    return false;
  }

  DWORD length = 0;
  // The first call, with a null buffer, asks only for the size in bytes. One extra WCHAR is
  // allocated and then cut: 200 bytes gives 101 WCHARs, of which 100 are kept.
  P::WinHttpQueryHeaders(request, P::WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr, &length, nullptr);
  m_responseHeader.assign(length / sizeof(WCHAR) + 1, u'\0');
  if (!P::WinHttpQueryHeaders(request, P::WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, m_responseHeader.data(), &length,
                              nullptr))
    length = 0;
  m_responseHeader.resize(length / sizeof(WCHAR));
  // Takes the first charset= anywhere in the raw headers: "text/html; charset=UTF-8" gives
  // "UTF-8", and no match gives an empty charset.
  static const std::regex kCharset("charset=([A-Za-z0-9\\-_]+)");
  std::smatch match;
  const std::string headers = P::Utf16ToUtf8(m_responseHeader);
  m_charset = std::regex_search(headers, match, kCharset) ? P::Utf8ToUtf16(match[1].str()) : P::WString();
  WCHAR status[16] = {};
  DWORD statusLength = sizeof status;
  // The status is read as text, and statusLength is in bytes, hence the division.
  m_statusCode = P::WinHttpQueryHeaders(request, P::WINHTTP_QUERY_STATUS_CODE, nullptr, status, &statusLength, nullptr)
                     ? P::WString(status, statusLength / sizeof(WCHAR))
                     : P::WString();

  // The body, in a buffer that doubles whenever the next piece would not fit.
  m_body.clear();
  m_body.reserve(kFirstBodyBuffer);
  for (;;) {
    DWORD available = 0;
    if (!P::WinHttpQueryDataAvailable(request, &available) || available == 0) break;
    // Capacity doubles, or grows straight to the needed size when that is larger: capacity 10240,
    // size 10000 and 500 available give 20480.
    if (m_body.size() + available > m_body.capacity())
      m_body.reserve(std::max(m_body.capacity() * 2, m_body.size() + available));
    const size_t used = m_body.size();
    m_body.resize(used + available);
    DWORD read = 0;
    // A failed read counts as zero bytes, which trims the unfilled space and ends the loop.
    if (!P::WinHttpReadData(request, m_body.data() + used, available, &read)) read = 0;
    m_body.resize(used + read);
    if (read == 0) break;
  }
  // Only a charset beginning with "utf-8" in any case decodes as UTF-8: "UTF-8" qualifies and
  // "utf8" does not.
  const bool utf8 = m_charset.size() >= 5 && P::EqualsNoCase(P::WStringView(m_charset).substr(0, 5), u"utf-8");
  m_responseText = utf8 ? P::Utf8ToUtf16(m_body) : P::WString();
  // An empty UTF-8 result, or any other charset, falls back to reading the bytes through
  // Cp936ToUtf16.
  if (m_responseText.empty()) m_responseText = P::Cp936ToUtf16(m_body);

  // A page cut short is asked for again (only a GET that follows redirects checks).
  if (!isPost && followRedirects && m_responseText.find(u"<html>") != P::WString::npos &&
      m_responseText.find(u"</html>") == P::WString::npos) {
    m_lastError = 13;  // ERROR_INVALID_DATA
    return false;
  }
  return true;
}

bool WinHttpClient::SendHttpRequest(P::WStringView method, bool disableAutoRedirect) {
  // The method matches in any case here, unlike HttpRequest, which treats only an exact "GET" as
  // GET.
  const bool isGet = P::EqualsNoCase(method, u"GET");
  const bool isPost = P::EqualsNoCase(method, u"POST");
  if (!isGet && !isPost) {
    m_lastError = 87;  // ERROR_INVALID_PARAMETER
    return false;
  }
  if (m_url.empty()) {
    m_lastError = 3;  // ERROR_PATH_NOT_FOUND
    return false;
  }
  if (!m_session) {
    // The session is opened on the first send and kept, with its millisecond timeouts, for every
    // later send on this client.
    m_session = P::WinHttpOpen(m_userAgent.c_str(), 0, nullptr, nullptr, 0);
    if (!m_session) {
      m_lastError = P::GetLastError();
      return false;
    }
    P::WinHttpSetTimeouts(m_session, m_resolveTimeout, m_connectTimeout, m_sendTimeout, m_receiveTimeout);
  }
  WCHAR host[kHostLimit] = {};
  WCHAR path[kPathLimit] = {};
  WCHAR extra[kPathLimit] = {};
  P::URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = kHostLimit;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = kPathLimit;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = kPathLimit;
  // A crack failure ends the call with WinHTTP's error before any connection is made.
  if (!P::WinHttpCrackUrl(m_url.c_str(), static_cast<DWORD>(m_url.size()), 0, &parts)) {
    m_lastError = P::GetLastError();
    return false;
  }
  // Path and query together form the object name, as in "/a/b" + "?x=1".
  const P::WString object = P::WString(path) + extra;
  // A null connection skips OpenRequest, so either handle's failure reaches m_lastError through
  // the same branch.
  P::HINTERNET connection = P::WinHttpConnect(m_session, host, parts.nPort, 0);
  P::HINTERNET request =
      connection ? P::WinHttpOpenRequest(connection, isGet ? u"GET" : u"POST", object.c_str(), nullptr, nullptr,
                                         nullptr, parts.nScheme == P::INTERNET_SCHEME_HTTPS ? P::WINHTTP_FLAG_SECURE : 0)
                 : nullptr;
  bool complete = false;
  if (!request) {
    m_lastError = P::GetLastError();
  } else {
    // Stops at the first whole answer; the members then hold that attempt's results, or whatever
    // the last failing attempt left.
    for (int attempt = 0; attempt < kAttempts && !complete; ++attempt)
      complete = Attempt(request, isPost, !disableAutoRedirect);
  }
  if (request) P::WinHttpCloseHandle(request);
  if (connection) P::WinHttpCloseHandle(connection);
  KAVREL_TRACE(http, "http_request: %s", complete ? "answered" : "no whole answer");
  return complete;
}

P::WString HttpRequestHeaders(P::WStringView urlHost, size_t dataLength) {
  // The deployment's request_host, when set, replaces the URL's host on the Host line.
  const std::string& configured = Deployment().requestHost;
  const P::WString host = configured.empty() ? P::WString(urlHost) : P::Utf8ToUtf16(configured);
  P::WString block =
      u"Accept: application/x-ms-application, image/jpeg, application/xaml+xml, image/gif, image/pjpeg, "
      u"application/x-ms-xbap, */*\r\n"
      u"User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; WOW64; Trident/7.0; SLCC2; .NET CLR "
      u"2.0.50727; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; .NET4.0C; .NET4.0E)\r\n"
      u"Content-Type: application/x-www-form-urlencoded\r\n"
      u"Host: " + host + u"\r\n"
      u"Content-Length: " + P::Utf8ToUtf16(std::to_string(dataLength)) + u"\r\nConnection: Keep-Alive\r\nPragma: no-cache\r\n";
  // A block of 2600 characters or more is cut to 2599.
  if (block.size() >= kHeaderBlockLimit) block.resize(kHeaderBlockLimit - 1);
  return block;
}

P::WString HttpRequest(P::WStringView url, P::WStringView data, P::WStringView method) {
  WinHttpClient client{P::WString(url)};
  // The body is sent as UTF-8, and Content-Length counts its bytes, not UTF-16 characters.
  std::string bytes = P::Utf16ToUtf8(data);
  const size_t length = bytes.size();
  if (!bytes.empty()) client.SetAdditionalDataToSend(std::move(bytes));
  // The Host line's default: the URL's own host and port.
  P::WString host;
  if (const size_t start = url.find(u"://"); start != P::WStringView::npos) {
    const P::WStringView rest = url.substr(start + 3);
    host = P::WString(rest.substr(0, rest.find_first_of(u"/?#")));
  }
  client.SetAdditionalRequestHeaders(HttpRequestHeaders(host, length));
  // Only "GET" in these capitals is a GET; a POST never follows a redirect.
  const bool get = method == u"GET";
  // SendHttpRequest's result is not used: the text returned is whatever the last decoding attempt
  // left.
  client.SendHttpRequest(get ? u"GET" : u"POST", !get);
  return client.GetResponseContent();
}

}  // namespace Kavrel::Network
