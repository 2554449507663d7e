/*
 * Parses a menu source into a tree of MenuItemData. Lexer splits the text into words, quoted texts
 * and commas, and counts lines for the error messages. ParseItems reads items in a loop and calls
 * itself for each POPUP, which then reads until END or "}". "BEGIN" and "{" are passed over
 * wherever they appear. ParseMenuSource refuses a source with no top-level item and only writes
 * `items` on success.
 */
#include "MenuSource.h"

#include <cctype>

#include "platform/kernel/Text.h"
#include "platform/user/Menu.h"

namespace Kavrel::Tools {
namespace {

class Lexer {
 public:
  // Only a pointer to the source is kept, so the source must outlive the lexer and any copies Peek
  // makes.
  explicit Lexer(const std::string& s) : s_(&s) {}

  // Next token: a word, a quoted text (returned without quotes, quoted=true), ",",
  // or empty at the end.
  std::string Next(bool* quoted) {
    *quoted = false;
    Skip();
    // An empty result means the end only when `quoted` is false, because a quoted "" also gives an
    // empty text.
    if (i_ >= s_->size()) return {};
    if ((*s_)[i_] == ',') {
      ++i_;
      return ",";
    }
    if ((*s_)[i_] == '"') {
      *quoted = true;
      std::string text;
      ++i_;
      while (i_ < s_->size()) {
        if ((*s_)[i_] == '"') {
          // A doubled quote stands for one quotation mark: "Say ""Hi""" gives Say "Hi".
          if (i_ + 1 < s_->size() && (*s_)[i_ + 1] == '"') {
            text.push_back('"');
            i_ += 2;
            continue;
          }
          ++i_;
          return text;
        }
        // Newlines inside a text are counted too, so later error lines stay right.
        if ((*s_)[i_] == '\n') ++line_;
        text.push_back((*s_)[i_++]);
      }
      // An unclosed text is returned up to the end, with a flag that ParseItems checks once the
      // item is read.
      unterminated_ = true;
      return text;
    }
    std::string word;
    // A word ends at a blank, a comma or a quote, so "57665,GRAYED" splits into three tokens.
    while (i_ < s_->size() && !std::isspace(static_cast<unsigned char>((*s_)[i_])) && (*s_)[i_] != ',' && (*s_)[i_] != '"')
      word.push_back((*s_)[i_++]);
    return word;
  }
  std::string Peek() {
    // Lexes on a copy, which holds only a pointer, a position, a line and a flag, so the real
    // position does not move.
    Lexer copy = *this;
    bool quoted;
    return copy.Next(&quoted);
  }
  int Line() const { return line_; }
  bool Unterminated() const { return unterminated_; }

 private:
  void Skip() {
    for (;;) {
      while (i_ < s_->size() && std::isspace(static_cast<unsigned char>((*s_)[i_]))) {
        if ((*s_)[i_] == '\n') ++line_;
        ++i_;
      }
      // "//" starts a comment only where a token could begin. Inside a quoted text, or in the
      // middle of a word, it is kept.
      if (i_ + 1 < s_->size() && (*s_)[i_] == '/' && (*s_)[i_ + 1] == '/') {
        while (i_ < s_->size() && (*s_)[i_] != '\n') ++i_;
        continue;
      }
      return;
    }
  }
  const std::string* s_;
  size_t i_ = 0;
  int line_ = 1;
  bool unterminated_ = false;
};

bool ParseNumber(const std::string& w, Platform::DWORD* v) {
  // Allowing at most five digits keeps the sum from overflowing: 99999 at most, and then anything
  // above 65535 is refused. For example "65536" fails and "00042" gives 42.
  if (w.empty() || w.size() > 5) return false;
  Platform::DWORD n = 0;
  for (char c : w) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + static_cast<Platform::DWORD>(c - '0');
  }
  if (n > 0xFFFF) return false;
  *v = n;
  return true;
}

Platform::DWORD OptionFlag(const std::string& w) {
  if (w == "GRAYED") return Platform::MF_GRAYED;
  if (w == "INACTIVE") return Platform::MF_DISABLED;
  if (w == "CHECKED") return Platform::MF_CHECKED;
  // Zero means an unknown option, and ParseItems treats that as an error.
  return 0;
}

bool ParseItems(Lexer& lx, std::vector<Platform::MenuItemData>* items, bool nested, std::string* error) {
  auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(lx.Line()) + ": " + what;
    return false;
  };
  bool quoted;
  for (;;) {
    std::string w = lx.Next(&quoted);
    // Running out of input ends the top level cleanly, but inside a POPUP it means END is missing.
    if (w.empty() && !quoted) return nested ? fail("END missing") : true;
    if (w == "BEGIN" || w == "{") continue;
    // END closes the current POPUP's call. At the top level there is nothing for it to close.
    if (w == "END" || w == "}") return nested ? true : fail("END without POPUP");
    Platform::MenuItemData item;
    if (w == "POPUP") {
      // The text is converted before the check; an unquoted word is refused just after.
      item.text = Platform::Utf8ToUtf16(lx.Next(&quoted));
      if (!quoted) return fail("POPUP needs a quoted text");
      item.flags = Platform::MF_POPUP;
      // The nested call consumes everything up to and including the matching END.
      if (!ParseItems(lx, &item.children, true, error)) return false;
      if (item.children.empty()) return fail("empty POPUP");
    } else if (w == "MENUITEM") {
      std::string t = lx.Next(&quoted);
      // Only a bare SEPARATOR makes a separator. A quoted "SEPARATOR" is an ordinary item with
      // that text.
      if (!quoted && t == "SEPARATOR") {
        item.flags = Platform::MF_SEPARATOR;
      } else {
        if (!quoted) return fail("MENUITEM needs a quoted text or SEPARATOR");
        item.text = Platform::Utf8ToUtf16(t);
        if (lx.Next(&quoted) != ",") return fail("',' expected after the text");
        if (!ParseNumber(lx.Next(&quoted), &item.id)) return fail("command id (0..65535) expected");
        // Each further comma brings one option, and their flags are ORed together: `"Exit", 57665,
        // GRAYED, CHECKED` sets both GRAYED and CHECKED.
        while (lx.Peek() == ",") {
          lx.Next(&quoted);
          const Platform::DWORD flag = OptionFlag(lx.Next(&quoted));
          if (!flag) return fail("unknown option (GRAYED, INACTIVE, CHECKED)");
          item.flags |= flag;
        }
      }
    } else {
      return fail("unexpected '" + w + "'");
    }
    // The flag stays set once raised, so an unclosed text is reported at the item where it began.
    if (lx.Unterminated()) return fail("unterminated text");
    items->push_back(std::move(item));
  }
}

}  // namespace

bool ParseMenuSource(const std::string& source, std::vector<Platform::MenuItemData>* items, std::string* error) {
  Lexer lx(source);
  std::vector<Platform::MenuItemData> parsed;
  if (!ParseItems(lx, &parsed, false, error)) return false;
  // A source that holds only blanks and comments gets here.
  if (parsed.empty()) {
    *error = "line 1: no menu items";
    return false;
  }
  *items = std::move(parsed);
  return true;
}

}  // namespace Kavrel::Tools
