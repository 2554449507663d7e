// An HTTP/1.x request as the connection reads it, and the parsing of its head.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Stats.h"

namespace AssistantServer {

using NameValues = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;   // as sent
  std::string path;     // percent-decoded, without the query
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  NameValues query;     // decoded, in order
  NameValues headers;   // names in lower case, in order
  std::string body;
  Transport transport = Transport::Http;
  std::string peer;     // the client's address ("127.0.0.1")

  // The first value of a header (name in lower case) or query parameter; null if absent.
  const std::string* Header(std::string_view name) const;
  const std::string* Query(std::string_view name) const;
  bool IsHead() const { return method == "HEAD"; }
  bool IsHttp11() const { return version == "HTTP/1.1"; }
  // Whether the client lets the connection stay open after this request.
  bool KeepAlive() const;
};

// Parses a request head: the request line and header lines, each ending in CRLF,
// without the blank line that ends the head. False when it is malformed.
bool ParseRequestHead(std::string_view head, HttpRequest& request);

// %XX decoding; '+' becomes a space when `plusIsSpace` (query strings). False on a
// malformed escape.
bool PercentDecode(std::string_view text, bool plusIsSpace, std::string& decoded);

// Name=value pairs joined by '&', each percent-decoded with '+' as a space (query
// strings and form bodies). False on a malformed escape.
bool ParseFormFields(std::string_view text, NameValues& fields);

// Whether a comma-separated header value holds `token`, ignoring case.
bool HasToken(std::string_view value, std::string_view token);

}  // namespace AssistantServer
