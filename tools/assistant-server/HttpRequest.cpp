/*
 * Parses an HTTP/1.x request head into HttpRequest. The request line is split on exactly two
 * spaces. The target is percent-decoded into a path and query fields. Each header line is checked
 * and stored with a lower-cased name and a trimmed value. Lookups return the first match in order.
 */
#include "HttpRequest.h"

#include <algorithm>
#include <cctype>

namespace AssistantServer {
namespace {

// Trims only spaces and tabs, the optional whitespace around header values and list items.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The token character set: letters, digits and these punctuation marks, used for methods and
// header names.
bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Linear search stopping at the first exact, case-sensitive match, so header names must be asked
// for in lower case.
const std::string* Find(const NameValues& list, std::string_view name) {
  for (const auto& [n, v] : list)
    if (n == name) return &v;
  return nullptr;
}

}  // namespace

bool ParseFormFields(std::string_view text, NameValues& query) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    // Splitting on '&' happens before decoding, so "a=1%262&b" gives a="1&2" and b=""; empty pairs
    // from "&&" are skipped.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name, value;
    if (!PercentDecode(pair.substr(0, eq), true, name)) return false;
    if (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), true, value)) return false;
    query.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

bool PercentDecode(std::string_view text, bool plusIsSpace, std::string& decoded) {
  decoded.clear();
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must be present and valid: a trailing "%4" or "%zz" fails the whole
      // decode, while "%41" gives 4*16+1 = 65, 'A'.
      int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      decoded.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      decoded.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
  }
  return true;
}

bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    // Each item is trimmed and compared whole, so "keep-alive, Upgrade" holds "upgrade" but
    // "closed" does not hold "close".
    if (EqualsNoCase(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

const std::string* HttpRequest::Header(std::string_view name) const { return Find(headers, name); }
const std::string* HttpRequest::Query(std::string_view name) const { return Find(query, name); }

bool HttpRequest::KeepAlive() const {
  const std::string* connection = Header("connection");
  // HTTP/1.1 stays open unless Connection lists close; HTTP/1.0 closes unless it lists keep-alive.
  if (IsHttp11()) return !connection || !HasToken(*connection, "close");
  return connection && HasToken(*connection, "keep-alive");
}

bool ParseRequestHead(std::string_view head, HttpRequest& request) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);

  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed: "GET / HTTP/1.1 x" fails, and so does "GET  / HTTP/1.1" with a
  // doubled space.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return false;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar)) return false;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  // Only origin-form targets: this server is never a proxy.
  if (target.empty() || target.front() != '/') return false;

  request.method = method;
  request.target = target;
  request.version = version;
  size_t question = target.find('?');
  // The path keeps '+' literal; only the query decodes '+' as a space.
  if (!PercentDecode(target.substr(0, question), false, request.path)) return false;
  request.query.clear();
  if (question != std::string_view::npos && !ParseFormFields(target.substr(question + 1), request.query)) return false;

  request.headers.clear();
  while (!head.empty()) {
    eol = head.find("\r\n");
    line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    // Empty lines are skipped, so a head with only a request line or without a final CRLF still
    // parses.
    if (line.empty()) continue;
    size_t colon = line.find(':');
    // Folded lines and names with spaces are refused, as RFC 9112 asks of servers.
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    // A space before the colon, as in "Host : x", makes the name a non-token and fails here.
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A repeated header stays a separate entry, so Header returns the first one.
    request.headers.emplace_back(std::move(lower), std::string(Trim(line.substr(colon + 1))));
  }
  return true;
}

}  // namespace AssistantServer
