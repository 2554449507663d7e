// The page's http_request: a WinHTTP client that sends browser-like headers, tries up to
// three times, falls back to the user's proxy settings when the direct send fails, and
// decodes the answer by its declared character set.
#pragma once

#include <string>

#include "platform/kernel/Text.h"
#include "platform/winhttp/WinHttp.h"

namespace Kavrel::Network {

class WinHttpClient {
 public:
  explicit WinHttpClient(Platform::WString url);
  ~WinHttpClient();
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  void SetAdditionalRequestHeaders(Platform::WString headers) { m_headers = std::move(headers); }
  void SetAdditionalDataToSend(std::string data) { m_data = std::move(data); }
  // "GET" or "POST" in any case; true when the last attempt ended with a whole answer.
  bool SendHttpRequest(Platform::WStringView method, bool disableAutoRedirect);

  Platform::DWORD GetLastError() const { return m_lastError; }
  const Platform::WString& GetResponseHeader() const { return m_responseHeader; }
  const Platform::WString& GetResponseCharset() const { return m_charset; }
  const Platform::WString& GetResponseStatusCode() const { return m_statusCode; }
  const std::string& GetRawResponseContent() const { return m_body; }
  const Platform::WString& GetResponseContent() const { return m_responseText; }

 private:
  bool Attempt(Platform::HINTERNET request, bool isPost, bool followRedirects);
  bool ReadProxyFallback(Platform::HINTERNET request);

  Platform::WString m_url;
  Platform::WString m_userAgent = u"WinHttpClient";
  int m_resolveTimeout = 0;
  int m_connectTimeout = 60000;
  int m_sendTimeout = 30000;
  int m_receiveTimeout = 30000;
  Platform::WString m_headers;
  std::string m_data;
  Platform::WString m_proxy;
  Platform::WString m_proxyBypass;
  Platform::HINTERNET m_session = nullptr;
  Platform::DWORD m_lastError = 0;
  Platform::WString m_responseHeader;
  Platform::WString m_charset;
  Platform::WString m_statusCode;
  std::string m_body;
  Platform::WString m_responseText;
};

// The header block of http_request for a body of dataLength bytes. The Host line names
// the URL's own host, or the deployment's request_host when it sets one.
Platform::WString HttpRequestHeaders(Platform::WStringView urlHost, size_t dataLength);

// http_request: data (UTF-8) sent to url with method "GET" (exactly) or POST; the
// answer's text, empty when nothing came.
Platform::WString HttpRequest(Platform::WStringView url, Platform::WStringView data, Platform::WStringView method);

}  // namespace Kavrel::Network
