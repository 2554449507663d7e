// Where each element of an XML text starts, in document order, and where an attribute
// sits inside its start tag: the XML reader keeps lines only, the linter names columns.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace Kavrel::PackTool {

struct TextPosition {
  int line = 1;
  int column = 1;
};

class TagPositions {
 public:
  explicit TagPositions(std::string_view document);

  // The start of the n-th element (from 0) in document order; the last known one when
  // n is beyond the list.
  TextPosition Element(std::size_t n) const;
  // The attribute's name inside the n-th element's start tag (compared without regard
  // to ASCII case), or the element's start when it is not written there.
  TextPosition Attribute(std::size_t n, std::string_view name) const;

 private:
  TextPosition At(std::size_t offset) const;

  std::string_view document_;
  std::vector<std::size_t> starts_;  // byte offsets of "<" of start tags
};

}  // namespace Kavrel::PackTool
