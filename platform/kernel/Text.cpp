/*
 * Converts text between UTF-8, UTF-16 (WString of char16_t) and code page 936, maps case and
 * compares without case. The UTF-8/UTF-16 conversion is done by hand and turns malformed input
 * into U+FFFD. Code page 936 goes through iconv as GBK with UTF-16LE on the other side, so the
 * UTF-8 variants of those calls pass through UTF-16 first. Case mapping handles ASCII by
 * arithmetic and leaves surrogates alone; the rest of the BMP goes to towupper/towlower under the
 * current C locale. A JSON string escaper completes the file.
 */
#include "platform/kernel/Text.h"

#include <iconv.h>

#include <cctype>
#include <cwctype>
#include <mutex>

namespace Kavrel::Platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The caller must pass cp at most 0x10FFFF. For example, U+1F600 becomes 0xF600 after subtracting
// 0x10000, giving the pair D83D DE00.
void AppendUtf16(WString& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// The range of cp selects 1 to 4 bytes. For example, U+00E9 gives 0xC3 (0xC0 | 3) followed by 0xA9
// (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Runs iconv over the whole input; unconvertible characters become `fallback`.
std::string Iconv(const char* to, const char* from, std::string_view in, std::string_view fallback,
                  size_t fallbackUnit) {
  // If iconv_open fails, the result is an empty string, the same as for empty input.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  // The first guess is twice the input plus 16 bytes; E2BIG doubles the buffer and the loop
  // resumes where the output stopped.
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t used = 0;
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    // A result other than -1 means all the input was converted.
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      // EILSEQ or EINVAL: skip one input unit and put the fallback in its place.
      size_t skip = std::min(fallbackUnit, srcLeft);
      src += skip;
      srcLeft -= skip;
      // The buffer grows first so that replace only overwrites spare space, and the fallback fits
      // after the converted prefix.
      if (out.size() - used < fallback.size()) out.resize(out.size() * 2 + fallback.size());
      out.replace(used, fallback.size(), fallback);
      used += fallback.size();
    }
  }
  iconv_close(cd);
  // Trims the spare tail, leaving only the converted bytes.
  out.resize(used);
  return out;
}

// Exposes the code units in the host's byte order; the callers hand these bytes to iconv as
// UTF-16LE.
std::string_view AsBytes(WStringView s) {
  return {reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t)};
}

// Builds each unit from a little-endian byte pair; an odd trailing byte is dropped.
WString FromBytes(const std::string& bytes) {
  WString out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

}  // namespace

// ASCII is copied as is, and a lead byte sets the sequence length and the smallest valid value.
// For example, C3 A9 gives cp 3, then (3 << 6) | 0x29 = U+00E9.
WString Utf8ToUtf16(std::string_view s) {
  WString out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07, min = 0x10000;
    int got = 1;
    if (len) {
      while (got < len && i + got < s.size() && (static_cast<unsigned char>(s[i + got]) & 0xC0) == 0x80) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + got]) & 0x3F);
        ++got;
      }
    }
    // Each case yields one U+FFFD. C0 80 is overlong (0 is below 0x80) and consumes two bytes. A
    // cut E2 82 consumes both bytes. A stray 0x80 or an F8..FF byte has len 0 and consumes one
    // byte. Encoded surrogates such as ED A0 80 are rejected too.
    if (!len || got < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // An invalid lead byte, a cut or overlong sequence: one U+FFFD for what was read.
      out.push_back(static_cast<char16_t>(kReplacement));
      i += len ? got : 1;
      continue;
    }
    AppendUtf16(out, cp);
    i += len;
  }
  return out;
}

// A valid surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// U+1F600. A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(WStringView s) {
  std::string out;
  out.reserve(s.size() * 3);
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16ToCp936(WStringView s) {
  // A character beyond the BMP (a surrogate pair) is one character: one '?'.
  WString bmp;
  bmp.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const bool pair = s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                      s[i + 1] <= 0xDFFF;
    bmp.push_back(pair || (s[i] >= 0xD800 && s[i] <= 0xDFFF) ? u'?' : s[i]);
    if (pair) ++i;
  }
  // The fallback skips 2 bytes, one UTF-16 unit, so each BMP character that GBK lacks becomes a
  // single '?'.
  return Iconv("GBK", "UTF-16LE", AsBytes(bmp), "?", 2);
}

WString Cp936ToUtf16(std::string_view s) {
  // An invalid byte becomes U+FFFD (as UTF-16LE bytes FD FF).
  return FromBytes(Iconv("UTF-16LE", "GBK", s, std::string_view("\xFD\xFF", 2), 1));
}

std::string Utf8ToCp936(std::string_view utf8) { return Utf16ToCp936(Utf8ToUtf16(utf8)); }
std::string Cp936ToUtf8(std::string_view cp936) { return Utf16ToUtf8(Cp936ToUtf16(cp936)); }

// ASCII is mapped by arithmetic, whatever the locale. A mapping that would leave the BMP keeps the
// original unit.
char16_t ToUpperChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const wint_t u = std::towupper(static_cast<wint_t>(c));
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

WString ToUpper(WStringView s) {
  WString out(s);
  for (auto& c : out) c = ToUpperChar(c);
  return out;
}

WString ToLower(WStringView s) {
  WString out(s);
  for (auto& c : out) {
    if (c < 0x80) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    } else if (c < 0xD800 || c > 0xDFFF) {
      const wint_t l = std::towlower(static_cast<wint_t>(c));
      if (l <= 0xFFFF) c = static_cast<char16_t>(l);
    }
  }
  return out;
}

std::string ToUpperUtf8(std::string_view utf8) { return Utf16ToUtf8(ToUpper(Utf8ToUtf16(utf8))); }

// Compares upper-cased code units numerically, and when one string is a prefix of the other, the
// shorter sorts first. For example, "abc" against "ABD" gives -1, and "ab" against "ABC" gives -1.
int CompareNoCase(WStringView a, WStringView b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = ToUpperChar(a[i]);
    const char16_t y = ToUpperChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase(WStringView a, WStringView b) { return a.size() == b.size() && CompareNoCase(a, b) == 0; }

// Both sides are decoded first, so different invalid bytes all become U+FFFD and compare equal:
// "\x80" equals "\xFF".
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return EqualsNoCase(Utf8ToUtf16(a), Utf8ToUtf16(b));
}

// Compares byte by byte with the C locale's tolower, so multi-byte UTF-8 characters match only
// when their bytes are identical.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace Kavrel::Platform
