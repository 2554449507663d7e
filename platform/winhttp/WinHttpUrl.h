// URL handling shared by the WinHTTP functions: cracking an http(s) URL into its
// parts (WinHttpCrackUrl's rules) and escaping a request's object name.
#pragma once

#include <string>

#include "platform/winhttp/WinHttp.h"

namespace Kavrel::Platform {

// Where each part lies in the cracked text (offset and length in characters).
struct UrlPart {
  std::size_t offset = 0;
  std::size_t length = 0;
};

struct CrackedUrl {
  INTERNET_SCHEME scheme = 0;
  INTERNET_PORT port = 0;  // the scheme's default when the URL names none
  UrlPart schemeName, host, user, password, path, extra;
};

// ERROR_SUCCESS, ERROR_WINHTTP_UNRECOGNIZED_SCHEME (not http or https) or
// ERROR_WINHTTP_INVALID_URL (no host, a bad port). length 0: the url is terminated.
DWORD CrackUrl(const WCHAR* url, DWORD length, CrackedUrl* out);

// The request target for an object name as WinHttpOpenRequest sends it: a leading
// '/' added when missing, the text in UTF-8 with blanks, controls, non-ASCII and
// '#' percent-escaped (also '%' with WINHTTP_FLAG_ESCAPE_PERCENT; nothing with
// WINHTTP_FLAG_ESCAPE_DISABLE; the query kept as it is with ..._DISABLE_QUERY).
std::string EscapeObjectName(WStringView objectName, DWORD flags);

}  // namespace Kavrel::Platform
