// The head of an HTTP/1.x request (request line and header fields), read under limits:
// what the bridge's server knows of a request before it decides to read its body.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kavrel::UI::Http {

struct HeadLimits {
  size_t maxLine = 8 * 1024;    // the request line, and each header line
  size_t maxHead = 64 * 1024;   // the whole head, its blank line included
  size_t maxFields = 100;
};

struct RequestHead {
  std::string method;
  std::string target;  // as sent
  std::string path;    // the target before "?", percent-decoded
  std::string query;   // after "?", as sent
  int minorVersion = 1;
  std::vector<std::pair<std::string, std::string>> fields;  // names in lower case

  // The value of a field that occurs once; null when it is absent or repeated.
  const std::string* Single(std::string_view lowerName) const;
  size_t Count(std::string_view lowerName) const;
  // Whether the connection may carry another request after this one.
  bool KeepAlive() const;
  // A query parameter, percent-decoded ("+" as a space); nullopt when absent.
  std::optional<std::string> Param(std::string_view name) const;
};

enum class HeadParse {
  Incomplete,     // more bytes are needed
  Complete,       // *headLength bytes hold the whole head
  LineTooLong,    // 431
  HeadTooLarge,   // 431
  Malformed,      // 400
  BadVersion,     // 505
};

// Reads a head from the start of buffer. LF alone ends a line as CR LF does; folded
// lines, fields without a name and control characters in the request line are
// malformed.
HeadParse ParseRequestHead(std::string_view buffer, const HeadLimits& limits, RequestHead* head,
                           size_t* headLength);

// "%41" -> "A"; false when an escape is broken.
bool PercentDecode(std::string_view in, bool plusIsSpace, std::string* out);

// One byte range of "bytes=first-last", "bytes=first-" or "bytes=-suffix" against a body
// of size bytes. Whole: a header to ignore (another unit, or not well formed); Several:
// more than one range, which we never serve.
enum class RangeParse { Whole, Single, Several, Unsatisfiable };
RangeParse ParseSingleRange(std::string_view value, size_t size, size_t* first, size_t* last);

}  // namespace Kavrel::UI::Http
