#include "net/HttpQuery.h"

#include <charconv>

#include "net/WinHttpHandles.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Network {

namespace P = Platform;

namespace {

// The modifiers "add, or replace what is there" of the query's extra headers.
constexpr DWORD kAddOrReplace = 0xA0000000;

bool StartsWithNoCase(P::WStringView text, P::WStringView prefix) {
  return text.size() >= prefix.size() && P::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

P::WString RawHeaders(CWinHttpRequest& request) {
  DWORD length = 0;
  request.QueryHeaders(P::WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr, &length, P::WINHTTP_NO_HEADER_INDEX);
  if (length == 0) return {};
  P::WString text(length / sizeof(WCHAR) + 1, u'\0');
  if (request.QueryHeaders(P::WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, text.data(), &length,
                           P::WINHTTP_NO_HEADER_INDEX) != 0)
    return {};
  text.resize(length / sizeof(WCHAR));
  return text;
}

void AddHeader(CWinHttpRequest& request, P::WStringView name, const P::WString& value) {
  if (value.empty()) return;
  const P::WString line = P::WString(name) + value;
  P::WinHttpAddRequestHeaders(request.Handle(), line.c_str(), static_cast<DWORD>(line.size()), kAddOrReplace);
}

}  // namespace

bool ParseQueryUrl(P::WStringView url, HttpQuery* query) {
  P::WStringView rest;
  if (StartsWithNoCase(url, u"https://")) {
    query->secure = true;
    rest = url.substr(8);
  } else if (StartsWithNoCase(url, u"http://")) {
    query->secure = false;
    rest = url.substr(7);
  } else {
    return false;
  }
  const size_t slash = rest.find(u'/');
  if (slash == P::WStringView::npos) return false;
  const P::WStringView authority = rest.substr(0, slash);
  const size_t colon = authority.find(u':');
  query->server = P::WString(authority.substr(0, colon));
  query->port = query->secure ? 443 : 80;
  if (colon != P::WStringView::npos) {
    const std::string digits = P::Utf16ToUtf8(authority.substr(colon + 1));
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc{} || end != digits.data() + digits.size() || port > 65535) return false;
    query->port = static_cast<P::INTERNET_PORT>(port);
  }
  query->pathAndQuery = P::WString(rest.substr(slash));
  return !query->server.empty();
}

bool RunHttpQuery(HttpQuery& query) {
  CWinHttpSession session;
  if (session.Open(u"Tolk", P::WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0) != 0) return false;
  CWinHttpConnect connection;
  if (connection.Connect(session, query.server.c_str(), query.port) != 0) return false;
  CWinHttpRequest request;
  if (request.OpenRequest(connection, query.pathAndQuery.c_str(), query.secure ? P::WINHTTP_FLAG_SECURE : 0,
                          query.method.c_str(), nullptr, nullptr, nullptr) != 0)
    return false;
  AddHeader(request, u"Content-type:", query.contentType);
  AddHeader(request, u"Cookie:", query.cookie);
  const DWORD length = static_cast<DWORD>(query.body.size());
  if (request.SendRequest(nullptr, 0, query.body.empty() ? nullptr : query.body.data(), length, length, 0) != 0 ||
      request.ReceiveResponse() != 0)
    return false;

  DWORD status = 0;
  DWORD size = sizeof status;
  if (request.QueryHeaders(P::WINHTTP_QUERY_STATUS_CODE | P::WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size,
                           P::WINHTTP_NO_HEADER_INDEX) != 0)
    return false;
  query.status = static_cast<int>(status);
  // "Cookie:" also finds the value of a "Set-Cookie:" line.
  const P::WString headers = RawHeaders(request);
  if (const size_t at = headers.find(u"Cookie:"); at != P::WString::npos) {
    const size_t start = at + 7;
    query.responseCookie = headers.substr(start, headers.find(u';', start) - start);
  }
  for (;;) {
    DWORD available = 0;
    if (request.QueryDataAvailable(&available) != 0 || available == 0) break;
    const size_t used = query.responseBody.size();
    query.responseBody.resize(used + available);
    DWORD read = 0;
    if (request.ReadData(query.responseBody.data() + used, available, &read) != 0) read = 0;
    query.responseBody.resize(used + read);
    if (read == 0) break;
  }
  return true;
}

P::WString HttpPost(P::WStringView url) {
  HttpQuery query;
  // A URL that cannot be split is sent with an empty server, which fails.
  if (!ParseQueryUrl(url, &query)) query = HttpQuery{};
  if (!RunHttpQuery(query)) {
    KAVREL_TRACE(http, "http_post: no answer");
    return {};
  }
  return P::Utf8ToUtf16(query.responseBody);
}

}  // namespace Kavrel::Network
