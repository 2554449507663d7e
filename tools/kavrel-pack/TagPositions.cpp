/*
 * Finds where each start tag begins in an XML text and turns byte offsets into line and column
 * numbers. The constructor scans the text once, skipping comments, CDATA sections and processing
 * instructions so that a "<" inside them is not taken for a tag. It records the offset of each "<"
 * that is followed by a name character, which leaves out end tags and declarations. Element and
 * Attribute look up those offsets, which are kept in document order. Only a view of the text is
 * kept, so the text must outlive the object.
 */
#include "TagPositions.h"

#include <cctype>

namespace Kavrel::PackTool {
namespace {

// The bytes that can begin an XML name: letters, "_", ":" or any non-ASCII byte. This keeps "</",
// "<!" and "< " from being counted as start tags.
bool IsNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// The offset just past `end` found from `from`, or the document's end.
std::size_t Skip(std::string_view text, std::size_t from, std::string_view end) {
  const std::size_t at = text.find(end, from);
  // Scanning resumes just past the terminator; an unterminated comment or section takes the rest
  // of the text.
  return at == std::string_view::npos ? text.size() : at + end.size();
}

// The end of a tag starting at `from`: the ">" outside quotes.
std::size_t TagEnd(std::string_view text, std::size_t from) {
  // Holds the quote that opened an attribute value, so a ">" inside the value does not end the
  // tag.
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  // A tag with no closing ">" runs to the end of the text, which ends the constructor's search.
  return text.size();
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

TagPositions::TagPositions(std::string_view document) : document_(document) {
  std::size_t i = 0;
  while ((i = document.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = document.substr(i);
    if (rest.rfind("<!--", 0) == 0) {
      i = Skip(document, i + 4, "-->");
    } else if (rest.rfind("<![CDATA[", 0) == 0) {
      i = Skip(document, i + 9, "]]>");
    } else if (rest.rfind("<?", 0) == 0) {
      i = Skip(document, i + 2, "?>");
    } else if (rest.size() > 1 && IsNameStart(rest[1])) {
      starts_.push_back(i);
      // The search goes on from this tag's ">", so a "<" inside a quoted value is never taken for
      // a new tag.
      i = TagEnd(document, i + 1);
    } else {
      i = TagEnd(document, i + 1);
    }
  }
}

TextPosition TagPositions::At(std::size_t offset) const {
  TextPosition position;
  for (std::size_t i = 0; i < offset && i < document_.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(document_[i]);
    if (c == '\n') {
      ++position.line;
      position.column = 1;
    } else if ((c & 0xC0) != 0x80) {  // continuation bytes belong to the character before
      ++position.column;
    }
  }
  return position;
}

TextPosition TagPositions::Element(std::size_t n) const {
  if (starts_.empty()) return {};
  // Any n past the end falls back to the last start tag recorded.
  return At(starts_[n < starts_.size() ? n : starts_.size() - 1]);
}

TextPosition TagPositions::Attribute(std::size_t n, std::string_view name) const {
  // When n is out of range, Element gives the last start tag's position.
  if (starts_.empty() || n >= starts_.size()) return Element(n);
  const std::size_t start = starts_[n];
  const std::size_t end = TagEnd(document_, start + 1);
  char quote = 0;
  for (std::size_t i = start + 1; i < end; ++i) {
    const char c = document_[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    // The name must follow whitespace. This stops a match in the middle of a longer name, and the
    // element's own name never matches because it follows "<".
    const bool boundary = std::isspace(static_cast<unsigned char>(document_[i - 1]));
    if (boundary && i + name.size() <= end && EqualsNoCase(document_.substr(i, name.size()), name)) {
      std::size_t j = i + name.size();
      while (j < end && std::isspace(static_cast<unsigned char>(document_[j]))) ++j;
      // An "=" must come after the name, with only blanks between. When looking for "id" in
      // `idx="1"`, the character after "id" is "x", so there is no match.
      if (j < end && document_[j] == '=') return At(i);
    }
  }
  // The attribute is not written in the tag, so the tag's own start is given.
  return At(start);
}

}  // namespace Kavrel::PackTool
