// The page's http_post: one plain WinHTTP request per call, never through a proxy, its
// body taken as UTF-8.
#pragma once

#include <string>

#include "platform/kernel/Text.h"
#include "platform/winhttp/WinHttp.h"

namespace Kavrel::Network {

struct HttpQuery {
  // The request.
  Platform::WString server;
  Platform::INTERNET_PORT port = 0;
  bool secure = false;
  Platform::WString method = u"POST";
  Platform::WString pathAndQuery;
  Platform::WString contentType;  // "Content-type:" when set
  Platform::WString cookie;       // "Cookie:" when set
  std::string body;
  // The answer.
  int status = -1;  // -1 until a status is received
  Platform::WString responseCookie;  // the raw headers' first "Cookie:" value, up to ";"
  std::string responseBody;
};

// Sends the query and reads the whole answer; true when a status was received.
bool RunHttpQuery(HttpQuery& query);

// Splits "http[s]://server[:port]/path?query" (prefix in any case) into the query's
// server, port (443 or 80 by default), path and secure flag; false when the URL has no
// such prefix or no "/" after the server.
bool ParseQueryUrl(Platform::WStringView url, HttpQuery* query);

// http_post: a POST without a body to url; the answer's body as text (any status), ""
// when no answer came.
Platform::WString HttpPost(Platform::WStringView url);

}  // namespace Kavrel::Network
