/*
 * Splits an http or https URL into character spans and copies the spans into a caller's
 * URL_COMPONENTS, and builds the escaped request target for an object name. CrackUrl only
 * measures: it records each part's offset and length within the caller's text, plus the port. It
 * fails on an unknown scheme, an empty host or a bad port. WinHttpCrackUrl runs it, then passes
 * each span to FillPart, which either points into the URL or copies the part into the caller's
 * buffer, optionally percent-decoded and re-escaped. Decode and EscapeBytes work on UTF-8 bytes,
 * so an escaped multibyte sequence becomes one character.
 */
#include "platform/winhttp/WinHttpUrl.h"

#include <cstring>
#include <vector>

#include "platform/kernel/Text.h"

namespace Kavrel::Platform {
namespace {

bool IsHex(WCHAR c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
// Valid only after IsHex; OR-ing 0x20 folds 'A'-'F' to lower case, so 'C' and 'c' both give 12.
int HexValue(WCHAR c) { return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10; }

// Collects bytes rather than characters so that an escaped UTF-8 sequence such as %C3%A9 turns
// into one character after the final conversion; unescaped characters are re-encoded to UTF-8 so
// both kinds share one byte string.
WString Decode(WStringView text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      bytes.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      // Skips the two hex digits; the loop's ++i moves past the last one.
      i += 2;
    } else {
      bytes += Utf16ToUtf8(text.substr(i, 1));
    }
  }
  return Utf8ToUtf16(bytes);
}

std::string EscapeBytes(std::string_view utf8, bool escapePercent) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : utf8) {
    // Escapes space, controls, DEL, every non-ASCII byte and '#'; '%' only on request, so an
    // existing %20 survives unless escapePercent is set.
    if (c <= 0x20 || c >= 0x7F || c == '#' || (escapePercent && c == '%')) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Fills one component as WinHttpCrackUrl does; false when the caller's buffer is short.
bool FillPart(const WCHAR* url, const UrlPart& part, WCHAR** pointer, DWORD* length, bool decode,
              bool escape = false) {
  // A null pointer with a nonzero length asks for a span inside the caller's URL, raw, without
  // decode or escape; with a zero length the part is not wanted and stays untouched.
  if (!*pointer) {
    if (*length) {
      *pointer = const_cast<WCHAR*>(url + part.offset);
      *length = static_cast<DWORD>(part.length);
    }
    return true;
  }
  WString text(url + part.offset, part.length);
  if (decode) text = Decode(text);
  if (escape) text = Utf8ToUtf16(EscapeBytes(Utf16ToUtf8(text), false));
  // The buffer must also hold a terminator: for "/a", a length of 2 fails and becomes 3; a length
  // of 4 copies and becomes 2, the count without the terminator.
  if (*length <= text.size()) {
    *length = static_cast<DWORD>(text.size() + 1);
    return false;
  }
  std::memcpy(*pointer, text.data(), text.size() * sizeof(WCHAR));
  (*pointer)[text.size()] = 0;
  *length = static_cast<DWORD>(text.size());
  return true;
}

}  // namespace

DWORD CrackUrl(const WCHAR* url, DWORD length, CrackedUrl* out) {
  if (!url) return ERROR_INVALID_PARAMETER;
  const WStringView text = length ? WStringView(url, length) : WStringView(url);
  CrackedUrl c;
  const std::size_t sep = text.find(u"://");
  if (sep == WStringView::npos) return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
  const WStringView scheme = text.substr(0, sep);
  if (EqualsNoCase(scheme, u"http")) {
    c.scheme = INTERNET_SCHEME_HTTP;
    c.port = INTERNET_DEFAULT_HTTP_PORT;
  } else if (EqualsNoCase(scheme, u"https")) {
    c.scheme = INTERNET_SCHEME_HTTPS;
    c.port = INTERNET_DEFAULT_HTTPS_PORT;
  } else {
    return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
  }
  c.schemeName = {0, sep};

  const std::size_t authorityStart = sep + 3;
  std::size_t authorityEnd = text.find_first_of(u"/?#", authorityStart);
  if (authorityEnd == WStringView::npos) authorityEnd = text.size();
  std::size_t hostStart = authorityStart;
  // rfind takes the last '@' in the authority, so an earlier '@' stays inside the user or
  // password.
  const std::size_t at = text.substr(authorityStart, authorityEnd - authorityStart).rfind(u'@');
  if (at != WStringView::npos) {
    const std::size_t atPos = authorityStart + at;
    const std::size_t colon = text.substr(authorityStart, at).find(u':');
    if (colon == WStringView::npos) {
      c.user = {authorityStart, at};
      c.password = {atPos, 0};
    } else {
      c.user = {authorityStart, colon};
      c.password = {authorityStart + colon + 1, at - colon - 1};
    }
    hostStart = atPos + 1;
  } else {
    // Without credentials both parts are empty spans at the host, which ICU_REJECT_USERPWD treats
    // as absent.
    c.user = c.password = {hostStart, 0};
  }

  std::size_t hostEnd = authorityEnd;
  std::size_t portStart = WStringView::npos;
  // For a bracketed IPv6 host, only ':' may follow the ']' inside the authority.
  if (hostStart < authorityEnd && text[hostStart] == u'[') {
    const std::size_t close = text.find(u']', hostStart);
    if (close == WStringView::npos || close >= authorityEnd) return ERROR_WINHTTP_INVALID_URL;
    c.host = {hostStart + 1, close - hostStart - 1};
    if (close + 1 < authorityEnd) {
      if (text[close + 1] != u':') return ERROR_WINHTTP_INVALID_URL;
      portStart = close + 2;
    }
  } else {
    const std::size_t colon = text.substr(hostStart, authorityEnd - hostStart).find(u':');
    if (colon != WStringView::npos) {
      hostEnd = hostStart + colon;
      portStart = hostEnd + 1;
    }
    c.host = {hostStart, hostEnd - hostStart};
  }
  if (c.host.length == 0) return ERROR_WINHTTP_INVALID_URL;
  // A trailing ':' with no digits keeps the scheme's default port. The value is checked against
  // 65535 after each digit, so it cannot overflow.
  if (portStart != WStringView::npos && portStart < authorityEnd) {
    unsigned long port = 0;
    for (std::size_t i = portStart; i < authorityEnd; ++i) {
      if (text[i] < u'0' || text[i] > u'9') return ERROR_WINHTTP_INVALID_URL;
      port = port * 10 + (text[i] - u'0');
      if (port > 65535) return ERROR_WINHTTP_INVALID_URL;
    }
    c.port = static_cast<INTERNET_PORT>(port);
  }

  // The path runs up to the first '?' or '#' and may be empty; extra keeps that leading '?' or
  // '#'.
  std::size_t extraStart = text.find_first_of(u"?#", authorityEnd);
  if (extraStart == WStringView::npos) extraStart = text.size();
  c.path = {authorityEnd, extraStart - authorityEnd};
  c.extra = {extraStart, text.size() - extraStart};
  *out = c;
  return ERROR_SUCCESS;
}

std::string EscapeObjectName(WStringView objectName, DWORD flags) {
  std::string utf8 = Utf16ToUtf8(objectName);
  // The '/' is added before the flags are read, so even WINHTTP_FLAG_ESCAPE_DISABLE returns it,
  // and an empty name becomes "/".
  if (utf8.empty() || utf8.front() != '/') utf8.insert(utf8.begin(), '/');
  if (flags & WINHTTP_FLAG_ESCAPE_DISABLE) return utf8;
  const bool percent = (flags & WINHTTP_FLAG_ESCAPE_PERCENT) != 0;
  const std::size_t query = utf8.find('?');
  // Only the text before the first '?' is escaped: "a b?c d" becomes "/a%20b?c d".
  if ((flags & WINHTTP_FLAG_ESCAPE_DISABLE_QUERY) && query != std::string::npos)
    return EscapeBytes(std::string_view(utf8).substr(0, query), percent) + utf8.substr(query);
  return EscapeBytes(utf8, percent);
}

BOOL WinHttpCrackUrl(const WCHAR* url, DWORD urlLength, DWORD flags, URL_COMPONENTS* components) {
  if (!url || !components || components->dwStructSize != sizeof(URL_COMPONENTS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  CrackedUrl c;
  if (DWORD error = CrackUrl(url, urlLength, &c)) {
    SetLastError(error);
    return FALSE_;
  }
  if ((flags & ICU_REJECT_USERPWD) && (c.user.length || c.password.length)) {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return FALSE_;
  }
  const bool decode = (flags & ICU_DECODE) != 0;
  const bool escape = (flags & ICU_ESCAPE) != 0;
  // &= instead of && fills every part even after one is short, so each short part reports its
  // needed length in one failed call.
  bool fits = true;
  fits &= FillPart(url, c.schemeName, &components->lpszScheme, &components->dwSchemeLength, false);
  fits &= FillPart(url, c.host, &components->lpszHostName, &components->dwHostNameLength, decode);
  fits &= FillPart(url, c.user, &components->lpszUserName, &components->dwUserNameLength, decode);
  fits &= FillPart(url, c.password, &components->lpszPassword, &components->dwPasswordLength, decode);
  fits &= FillPart(url, c.path, &components->lpszUrlPath, &components->dwUrlPathLength, decode, escape);
  fits &= FillPart(url, c.extra, &components->lpszExtraInfo, &components->dwExtraInfoLength, decode, escape);
  // Scheme and port are written even when a buffer was short.
  components->nScheme = c.scheme;
  components->nPort = c.port;
  if (!fits) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE_;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE_;
}

}  // namespace Kavrel::Platform
