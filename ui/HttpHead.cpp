/*
 * Parses an HTTP/1.x request head out of a receive buffer that may still be filling, and answers
 * questions about the parsed head. ParseRequestHead walks the buffer line by line and lets
 * ParseRequestLine fill the method, target, path and query from the first line. It stores each
 * later field with its name in lower case, so the lookups in RequestHead match on lower-case
 * names. PercentDecode decodes both path and query, and ParseSingleRange reads a Range value
 * against a known body size.
 */
#include "ui/HttpHead.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace Kavrel::UI::Http {

namespace {

// Token characters are letters, digits and the listed punctuation; method names and field names
// must consist of them alone.
bool IsTokenChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (std::isalnum(b)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseRequestLine(std::string_view line, RequestHead* head) {
  // The method ends at the first space and the version starts after the last space, so the target
  // is everything between them; a line with only one space has no target and is refused.
  const size_t firstSpace = line.find(' ');
  const size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return false;
  const std::string_view method = line.substr(0, firstSpace);
  const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar)) return false;
  // Only targets starting with "/" pass, and a space inside the target, as in "GET /a b HTTP/1.1",
  // is refused on the next line.
  if (target.empty() || target.front() != '/') return false;
  if (std::any_of(target.begin(), target.end(), [](char c) { return c == ' ' || IsControl(c); })) return false;
  head->method = std::string(method);
  head->target = std::string(target);
  const size_t question = target.find('?');
  head->query = question == std::string_view::npos ? std::string{} : std::string(target.substr(question + 1));
  // The query stays as sent, while the path is decoded with "+" kept literal; a broken escape in
  // the path makes the whole request line malformed.
  return PercentDecode(target.substr(0, question), false, &head->path);
}

}  // namespace

const std::string* RequestHead::Single(std::string_view lowerName) const {
  const std::string* found = nullptr;
  for (const auto& [name, value] : fields) {
    if (name != lowerName) continue;
    // A second occurrence ends the search with null, so two content-length fields are never read
    // as one value.
    if (found) return nullptr;
    found = &value;
  }
  return found;
}

size_t RequestHead::Count(std::string_view lowerName) const {
  return static_cast<size_t>(
      std::count_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == lowerName; }));
}

bool RequestHead::KeepAlive() const {
  std::string connection;
  for (const auto& [name, value] : fields)
    if (name == "connection") connection += "," + Lower(value);
  const auto has = [&](std::string_view option) {
    size_t start = 0;
    while (start <= connection.size()) {
      size_t end = connection.find(',', start);
      if (end == std::string::npos) end = connection.size();
      if (TrimSpaces(std::string_view(connection).substr(start, end - start)) == option) return true;
      start = end + 1;
    }
    return false;
  };
  // An HTTP/1.0 connection stays open only when the request asks for it; a 1.1 connection stays
  // open unless the request asks to close it.
  if (minorVersion == 0) return has("keep-alive");
  return !has("close");
}

std::optional<std::string> RequestHead::Param(std::string_view wanted) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const size_t equals = pair.find('=');
    std::string name;
    // The first pair whose decoded name matches wins; a pair with a broken escape is skipped and
    // the search goes on.
    if (!PercentDecode(pair.substr(0, equals), true, &name) || name != wanted) continue;
    std::string value;
    if (equals != std::string_view::npos && !PercentDecode(pair.substr(equals + 1), true, &value)) continue;
    return value;
  }
  return std::nullopt;
}

bool PercentDecode(std::string_view in, bool plusIsSpace, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      // An escape needs two characters after "%", so "ab%4" fails here rather than reading past
      // the end.
      if (i + 2 >= in.size()) return false;
      const int high = HexValue(in[i + 1]);
      const int low = HexValue(in[i + 2]);
      if (high < 0 || low < 0) return false;
      out->push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
  return true;
}

HeadParse ParseRequestHead(std::string_view buffer, const HeadLimits& limits, RequestHead* head,
                           size_t* headLength) {
  *head = RequestHead{};
  size_t position = 0;
  bool first = true;
  // Browsers may send a blank line after a POST body; one or two are skipped.
  while (position < buffer.size() && position < 4 && (buffer[position] == '\r' || buffer[position] == '\n'))
    ++position;
  for (;;) {
    // Only the first maxHead bytes are searched, so a head that has not ended within them gives
    // HeadTooLarge rather than Incomplete.
    const size_t available = std::min(buffer.size(), limits.maxHead);
    const size_t newline = buffer.substr(0, available).find('\n', position);
    if (newline == std::string_view::npos) {
      // When no newline has arrived yet, an unfinished line already longer than maxLine fails at
      // once instead of waiting for more bytes.
      if (available - position > limits.maxLine) return HeadParse::LineTooLong;
      return buffer.size() >= limits.maxHead ? HeadParse::HeadTooLarge : HeadParse::Incomplete;
    }
    std::string_view line = buffer.substr(position, newline - position);
    if (line.size() > limits.maxLine) return HeadParse::LineTooLong;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    position = newline + 1;
    if (first) {
      first = false;
      // The version is the last word of the request line and is checked before the rest, so
      // "HTTP/2.0" gives BadVersion and "FOO/1.1" gives Malformed.
      const size_t versionAt = line.rfind(' ');
      if (versionAt == std::string_view::npos) return HeadParse::Malformed;
      const std::string_view version = line.substr(versionAt + 1);
      if (version.size() != 8 || version.substr(0, 7) != "HTTP/1.") {
        return version.substr(0, 5) == "HTTP/" ? HeadParse::BadVersion : HeadParse::Malformed;
      }
      if (version[7] != '0' && version[7] != '1') return HeadParse::BadVersion;
      head->minorVersion = version[7] - '0';
      if (!ParseRequestLine(line, head)) return HeadParse::Malformed;
      continue;
    }
    // The blank line ends the head; headLength counts that line too, so the body starts at that
    // offset.
    if (line.empty()) {
      *headLength = position;
      return HeadParse::Complete;
    }
    if (line.front() == ' ' || line.front() == '\t') return HeadParse::Malformed;  // folded
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return HeadParse::Malformed;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return HeadParse::Malformed;
    const std::string_view value = TrimSpaces(line.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(), [](char c) { return c != '\t' && IsControl(c); }))
      return HeadParse::Malformed;
    if (head->fields.size() >= limits.maxFields) return HeadParse::HeadTooLarge;
    head->fields.emplace_back(Lower(name), std::string(value));
  }
}

RangeParse ParseSingleRange(std::string_view value, size_t size, size_t* first, size_t* last) {
  value = TrimSpaces(value);
  constexpr std::string_view kUnit = "bytes=";
  // The unit is matched without regard to case; a header with any other unit is ignored.
  if (value.size() < kUnit.size() || Lower(value.substr(0, kUnit.size())) != kUnit) return RangeParse::Whole;
  std::string_view ranges = TrimSpaces(value.substr(kUnit.size()));
  if (ranges.find(',') != std::string_view::npos) return RangeParse::Several;
  const size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return RangeParse::Whole;
  const auto number = [](std::string_view text, size_t* out) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *out);
    return result.ec == std::errc{};
  };
  const std::string_view from = TrimSpaces(ranges.substr(0, dash));
  const std::string_view to = TrimSpaces(ranges.substr(dash + 1));
  size_t a = 0;
  size_t b = 0;
  if (from.empty()) {  // the last b bytes
    if (!number(to, &b)) return RangeParse::Whole;
    // A zero suffix or an empty body can satisfy nothing. Otherwise, with size 1000, "bytes=-300"
    // gives bytes 700 to 999 and "bytes=-5000" gives all of 0 to 999.
    if (b == 0 || size == 0) return RangeParse::Unsatisfiable;
    *first = size - std::min(b, size);
    *last = size - 1;
    return RangeParse::Single;
  }
  if (!number(from, &a)) return RangeParse::Whole;
  if (to.empty()) {
    // An open end runs to the last byte, so "bytes=500-" against 1000 bytes gives 500 to 999.
    b = size == 0 ? 0 : size - 1;
  } else {
    // A reversed range such as "bytes=9-3" is ignored as not well formed; an end past the body is
    // cut to the body's last byte.
    if (!number(to, &b) || b < a) return RangeParse::Whole;
    b = std::min(b, size == 0 ? 0 : size - 1);
  }
  // A start at or past the size, such as "bytes=1000-" against 1000 bytes, cannot be served.
  if (a >= size) return RangeParse::Unsatisfiable;
  *first = a;
  *last = b;
  return RangeParse::Single;
}

}  // namespace Kavrel::UI::Http
