/*
 * Screens, prepares and searches hosts-file text. PrepareHostsText wraps the text in LFs so every
 * line, the first and last included, sits between two LFs, which the pattern's leading and
 * trailing LF rely on; the find and remove calls run that pattern over the prepared text, and
 * HostsTextForWriting undoes the wrapping before writing.
 */
#include "engine/HostsText.h"

#include <regex>

namespace Kavrel::Assistant {
namespace {

// The length of the UTF-8 sequence starting at text[at], or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  // Reads the length from the lead byte's high bits, requires 10xxxxxx in each following byte, and
  // rejects overlong forms, values above U+10FFFF and surrogates; C0 80, for example, decodes to
  // 0, below the minimum 0x80, so it gives 0.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned min = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0)
    length = 2, min = 0x80;
  else if ((lead & 0xF0) == 0xE0)
    length = 3, min = 0x800;
  else if ((lead & 0xF8) == 0xF0)
    length = 4, min = 0x10000;
  else
    return 0;
  if (at + length > text.size()) return 0;
  // 0x7F >> length keeps the lead's payload bits: 5 for two bytes, 4 for three, 3 for four.
  unsigned code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool InStretch(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '.' ||
         (c >= '0' && c <= '9');
}

std::optional<std::regex> HostPattern(std::string_view name) {
  // A host name is at most 255 bytes; a longer text is no name to search for.
  if (name.empty() || name.size() > 255) return std::nullopt;
  // For "a.com" the pattern is \n[\s\d\.]+a\.com\s*(\n|#.+\s\n): an address run after a line
  // start, the name, then the line end or a comment.
  std::string pattern = "\\n[\\s\\d\\.]+";
  for (char c : name) {
    if (c == '.') pattern += '\\';
    pattern += c;
  }
  pattern += "\\s*(\\n|#.+\\s\\n)";
  try {
    return std::regex(pattern, std::regex::ECMAScript | std::regex::icase);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> HostsTextProblem(std::string_view raw) {
  std::size_t line = 0;
  std::size_t stretch = 0;
  for (std::size_t at = 0; at < raw.size();) {
    const char c = raw[at];
    if (c == '\0') return "a NUL byte at offset " + std::to_string(at);
    const std::size_t length = Utf8SequenceLength(raw, at);
    if (length == 0) return "invalid UTF-8 at offset " + std::to_string(at);
    // line counts bytes since the last LF, while stretch counts a run of pattern-class bytes that
    // goes on across LFs; either passing the limit ends the walk.
    line = c == '\n' ? 0 : line + length;
    stretch = InStretch(c) ? stretch + 1 : 0;
    if (line > kMaxHostsLineBytes)
      return "a line longer than " + std::to_string(kMaxHostsLineBytes) + " bytes";
    if (stretch > kMaxHostsLineBytes)
      return "more than " + std::to_string(kMaxHostsLineBytes) + " bytes of blanks, digits and dots in a row";
    at += length;
  }
  return std::nullopt;
}

std::string PrepareHostsText(std::string_view raw, bool* hadCrLf) {
  std::string text = "\n";
  text.reserve(raw.size() + 2);
  *hadCrLf = false;
  for (std::size_t at = 0; at < raw.size(); ++at) {
    // Only a CR right before an LF is dropped and a lone CR stays, so "a\r\nb" becomes "\na\nb\n"
    // with hadCrLf set.
    if (raw[at] == '\r' && at + 1 < raw.size() && raw[at + 1] == '\n') {
      *hadCrLf = true;
      continue;
    }
    text += raw[at];
  }
  text += '\n';
  return text;
}

std::string HostsTextForWriting(std::string text, bool crLf) {
  // "a\n" was prepared as "\na\n\n" and comes back as "a\n"; a lone "\n" is left as it is.
  if (text.size() > 1) {
    if (text.front() == '\n') text.erase(0, 1);
    if (!text.empty() && text.back() == '\n') text.pop_back();
  }
  if (!crLf) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

HostMatch FindHostLine(const std::string& text, std::string_view name) {
  const std::optional<std::regex> pattern = HostPattern(name);
  if (!pattern) return HostMatch::kBadPattern;
  try {
    // The search itself can throw regex_error, which also reports kBadPattern.
    return std::regex_search(text, *pattern) ? HostMatch::kFound : HostMatch::kNotFound;
  } catch (const std::regex_error&) {
    return HostMatch::kBadPattern;
  }
}

HostMatch RemoveHostLines(std::string& text, std::string_view name) {
  const std::optional<std::regex> pattern = HostPattern(name);
  if (!pattern) return HostMatch::kBadPattern;
  try {
    // Searching first leaves the text untouched on kNotFound; each match's LFs are replaced by one
    // LF, so the lines on either side stay apart.
    if (!std::regex_search(text, *pattern)) return HostMatch::kNotFound;
    text = std::regex_replace(text, *pattern, "\n");
    return HostMatch::kFound;
  } catch (const std::regex_error&) {
    return HostMatch::kBadPattern;
  }
}

}  // namespace Kavrel::Assistant
