// A cursor over a parsed XML document, the way the check list is read: the position is
// one element among its siblings (or before the first of them), and the cursor moves
// to the next sibling of a given name, into the current element, or out to its parent.
// Texts are UTF-8 with character and predefined entity references resolved. A
// document with a DOCTYPE is refused as malformed, so no other entity exists; nothing
// is ever fetched: the document is read from memory only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kavrel::Assistant {

class XmlCursor {
 public:
  XmlCursor();
  ~XmlCursor();
  XmlCursor(const XmlCursor&) = delete;
  XmlCursor& operator=(const XmlCursor&) = delete;

  // Parses text and puts the position before the first top-level element. False (and
  // no document) when the text is not well-formed XML or has a DOCTYPE.
  bool SetDoc(std::string_view text);

  // Moves to the next sibling element named `name` (as written, prefix included) after
  // the position. False, and the position unchanged, when there is none.
  bool FindElem(std::string_view name);
  // Makes the current element's children the siblings, positioned before the first.
  // False when there is no current element.
  bool IntoElem();
  // Back to the parent element as the current one. False at the top level.
  bool OutOfElem();
  // Back to before the first sibling.
  void ResetPos();

  // The current element's own character data (text, CDATA and entity references
  // directly inside it), or an empty text without a current element.
  std::string GetData() const;
  // The value of the attribute named exactly `name`, or an empty text.
  std::string GetAttrib(std::string_view name) const;
  // Every attribute of the current element as (name, value), in document order.
  std::vector<std::pair<std::string, std::string>> GetAttributes() const;

 private:
  struct State;
  class Builder;
  std::unique_ptr<State> state_;
};

}  // namespace Kavrel::Assistant
