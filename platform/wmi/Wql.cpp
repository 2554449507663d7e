/*
 * Parses WQL in two passes. Tokens turns the text into words, quoted texts, numbers and symbols,
 * and ends the list with a kEnd token. Parser then walks that list with a single cursor through
 * Peek, Take, Keyword and Symbol, filling a WqlQuery. If either pass fails, ParseWql returns
 * nullopt.
 */
#include "platform/wmi/Wql.h"

#include <cstdint>

#include "platform/kernel/Text.h"

namespace Kavrel::Platform {
namespace {

struct Token {
  enum class Kind { kWord, kText, kNumber, kSymbol, kEnd } kind;
  WString text;
};

// Accepts ASCII letters, digits and underscore only; any other character outside quotes makes
// tokenizing return nullopt.
bool IsWordChar(WCHAR c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// Splits the query; nullopt for an unterminated text or a stray character.
std::optional<std::vector<Token>> Tokens(WStringView s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const WCHAR c = s[i];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      ++i;
    } else if (c == u'\'' || c == u'"') {
      // There are no escapes: the text ends at the next quote of the same kind. So "it's" holds an
      // apostrophe, but 'it''s' splits into two texts and then fails to parse.
      const std::size_t end = s.find(c, i + 1);
      if (end == WStringView::npos) return std::nullopt;
      out.push_back({Token::Kind::kText, WString(s.substr(i + 1, end - i - 1))});
      i = end + 1;
    } else if ((c >= u'0' && c <= u'9') ||
               (c == u'-' && i + 1 < s.size() && s[i + 1] >= u'0' && s[i + 1] <= u'9')) {
      std::size_t end = i + 1;
      while (end < s.size() && s[end] >= u'0' && s[end] <= u'9') ++end;
      out.push_back({Token::Kind::kNumber, WString(s.substr(i, end - i))});
      i = end;
    } else if (IsWordChar(c)) {
      std::size_t end = i;
      while (end < s.size() && IsWordChar(s[end])) ++end;
      out.push_back({Token::Kind::kWord, WString(s.substr(i, end - i))});
      i = end;
    } else if (c == u'<' && i + 1 < s.size() && s[i + 1] == u'>') {
      out.push_back({Token::Kind::kSymbol, u"<>"});
      i += 2;
    } else if (c == u'!' && i + 1 < s.size() && s[i + 1] == u'=') {
      // != is stored as <> so the parser checks for only one symbol.
      out.push_back({Token::Kind::kSymbol, u"<>"});
      i += 2;
    } else if (c == u'=' || c == u',' || c == u'*') {
      out.push_back({Token::Kind::kSymbol, WString(1, c)});
      ++i;
    } else {
      return std::nullopt;
    }
  }
  // The kEnd sentinel keeps Peek in range at the end, and Take never moves past it.
  out.push_back({Token::Kind::kEnd, {}});
  return out;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::optional<WqlQuery> Query() {
    WqlQuery q;
    if (!Keyword(u"SELECT")) return std::nullopt;
    // * leaves properties empty, which WqlQuery reads as all properties.
    if (Symbol(u"*")) {
    } else {
      do {
        // FROM is refused as a property name, so "SELECT FROM X" fails instead of selecting a
        // property named FROM.
        if (Peek().kind != Token::Kind::kWord || IsKeyword(Peek(), u"FROM")) return std::nullopt;
        q.properties.push_back(Take().text);
      } while (Symbol(u","));
    }
    if (!Keyword(u"FROM") || Peek().kind != Token::Kind::kWord) return std::nullopt;
    q.className = Take().text;
    if (Keyword(u"WHERE")) {
      do {
        std::optional<WqlCondition> c = Condition();
        if (!c) return std::nullopt;
        q.conditions.push_back(std::move(*c));
      } while (Keyword(u"AND"));
    }
    // Anything after the class name or the last condition, such as ORDER, makes the query
    // malformed.
    if (Peek().kind != Token::Kind::kEnd) return std::nullopt;
    return q;
  }

 private:
  std::optional<WqlCondition> Condition() {
    WqlCondition c;
    if (Peek().kind != Token::Kind::kWord) return std::nullopt;
    c.property = Take().text;
    if (Symbol(u"="))
      c.equal = true;
    else if (Symbol(u"<>"))
      c.equal = false;
    else
      return std::nullopt;
    // At the end, Take returns kEnd, which none of the branches below accept.
    const Token value = Take();
    if (value.kind == Token::Kind::kText) {
      c.kind = WqlCondition::Kind::kText;
      c.text = value.text;
    } else if (value.kind == Token::Kind::kNumber) {
      c.kind = WqlCondition::Kind::kInteger;
      try {
        // stoll throws out_of_range beyond the int64 range, for example for 99999999999999999999,
        // and that becomes a parse failure.
        c.integer = std::stoll(Utf16ToUtf8(value.text));
      } catch (...) {
        return std::nullopt;
      }
    } else if (IsKeyword(value, u"TRUE") || IsKeyword(value, u"FALSE")) {
      c.kind = WqlCondition::Kind::kBool;
      // TRUE is -1 to match how WbemValue::Bool stores true.
      c.integer = IsKeyword(value, u"TRUE") ? -1 : 0;
    } else if (IsKeyword(value, u"NULL")) {
      c.kind = WqlCondition::Kind::kNull;
    } else {
      return std::nullopt;
    }
    return c;
  }

  static bool IsKeyword(const Token& t, WStringView word) {
    return t.kind == Token::Kind::kWord && EqualsNoCase(WStringView(t.text), word);
  }
  const Token& Peek() const { return tokens_[at_]; }
  // Stays on the last token, which is always kEnd, instead of running off the vector.
  Token Take() { return at_ + 1 < tokens_.size() ? tokens_[at_++] : tokens_[at_]; }
  bool Keyword(WStringView word) {
    if (!IsKeyword(Peek(), word)) return false;
    ++at_;
    return true;
  }
  bool Symbol(WStringView symbol) {
    if (Peek().kind != Token::Kind::kSymbol || Peek().text != symbol) return false;
    ++at_;
    return true;
  }

  std::vector<Token> tokens_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<WqlQuery> ParseWql(WStringView text) {
  std::optional<std::vector<Token>> tokens = Tokens(text);
  if (!tokens) return std::nullopt;
  return Parser(std::move(*tokens)).Query();
}

}  // namespace Kavrel::Platform
