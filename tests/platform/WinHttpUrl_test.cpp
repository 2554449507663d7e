/*
 * Checks the URL helpers of the WinHTTP layer. WinHttpCrackUrl is tested splitting a URL into
 * caller buffers or into pointers into the URL, and on its buffer-size and flag handling.
 * EscapeObjectName is tested on producing the request target sent on the wire. Cracking rows live
 * in kCrackCases, each giving the URL and either the expected error or the parts expected on
 * success. Unset fields default to empty or zero.
 */
#include <gtest/gtest.h>

#include "platform/kernel/Text.h"
#include "platform/winhttp/WinHttp.h"
#include "platform/winhttp/WinHttpUrl.h"

namespace Kavrel::Platform {
namespace {

// One cracking row. Error 0 means success and the remaining fields are checked; a nonzero error
// skips them.
struct CrackCase {
  const char* url;
  DWORD error;
  INTERNET_SCHEME scheme = 0;
  const char* host = "";
  INTERNET_PORT port = 0;
  const char* user = "";
  const char* path = "";
  const char* extra = "";
};

// The rows show several rules. Default ports are filled in from the scheme (80, 443), and the host
// keeps its case as written. Brackets are stripped from an IPv6 host, and a fragment comes back as
// extra info. A port above 65535 or containing a non-digit is rejected.
const CrackCase kCrackCases[] = {
    {"https://bank.example:8443/dir/file.xml?a=1&b=2", 0, INTERNET_SCHEME_HTTPS, "bank.example", 8443, "",
     "/dir/file.xml", "?a=1&b=2"},
    {"http://bank.example/dir/file.xml", 0, INTERNET_SCHEME_HTTP, "bank.example", 80, "", "/dir/file.xml", ""},
    {"HTTPS://Bank.Example/x", 0, INTERNET_SCHEME_HTTPS, "Bank.Example", 443, "", "/x", ""},
    {"http://bank.example", 0, INTERNET_SCHEME_HTTP, "bank.example", 80, "", "", ""},
    {"http://bank.example?q", 0, INTERNET_SCHEME_HTTP, "bank.example", 80, "", "", "?q"},
    {"http://u:p@bank.example:81/a#frag", 0, INTERNET_SCHEME_HTTP, "bank.example", 81, "u", "/a", "#frag"},
    {"http://[::1]:8080/a", 0, INTERNET_SCHEME_HTTP, "::1", 8080, "", "/a", ""},
    {"ftp://bank.example/a", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
    {"bank.example/a", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
    {"http:///a", ERROR_WINHTTP_INVALID_URL},
    {"http://bank.example:99999/a", ERROR_WINHTTP_INVALID_URL},
    {"http://bank.example:8x/a", ERROR_WINHTTP_INVALID_URL},
};

// Pointer parts are not zero-terminated, so the part is copied by its length.
std::string Part(const WString& url, DWORD length, const WCHAR* pointer) {
  (void)url;
  return Utf16ToUtf8(WStringView(pointer, length));
}

TEST(WinHttpCrackUrl, SplitsUrlsAsWindowsDoes) {
  for (const CrackCase& c : kCrackCases) {
    SCOPED_TRACE(c.url);
    const WString url = Utf8ToUtf16(c.url);
    // Each part gets its own buffer with its capacity in characters. On success each length is
    // rewritten to the part's size, which the host length check below relies on.
    WCHAR scheme[16], host[64], user[16], path[64], extra[64];
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = 16;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 64;
    parts.lpszUserName = user;
    parts.dwUserNameLength = 16;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 64;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = 64;
    // Length 0 means the URL is zero-terminated.
    const BOOL ok = WinHttpCrackUrl(url.c_str(), 0, 0, &parts);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_TRUE(ok) << GetLastError();
    EXPECT_EQ(parts.nScheme, c.scheme);
    EXPECT_EQ(Utf16ToUtf8(host), c.host);
    EXPECT_EQ(parts.dwHostNameLength, std::char_traits<char>::length(c.host));
    EXPECT_EQ(parts.nPort, c.port);
    EXPECT_EQ(Utf16ToUtf8(user), c.user);
    EXPECT_EQ(Utf16ToUtf8(path), c.path);
    EXPECT_EQ(Utf16ToUtf8(extra), c.extra);
  }
}

TEST(WinHttpCrackUrl, PointsIntoTheUrlWhenNoBufferIsGiven) {
  const WString url = u"https://bank.example/dir/list.xml?x=1";
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = 1;  // nonzero: wanted, as a pointer into url
  parts.dwUrlPathLength = 1;
  // Here the URL length is passed explicitly rather than 0.
  ASSERT_TRUE(WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts));
  EXPECT_EQ(parts.lpszHostName, url.c_str() + 8);
  EXPECT_EQ(Part(url, parts.dwHostNameLength, parts.lpszHostName), "bank.example");
  EXPECT_EQ(Part(url, parts.dwUrlPathLength, parts.lpszUrlPath), "/dir/list.xml");
  EXPECT_EQ(parts.lpszExtraInfo, nullptr);  // not asked for
}

TEST(WinHttpCrackUrl, ShortBufferFailsWithTheLengthNeeded) {
  const WString url = u"http://bank.example/a-rather-long-path";
  WCHAR path[8];
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 8;
  EXPECT_FALSE(WinHttpCrackUrl(url.c_str(), 0, 0, &parts));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(parts.dwUrlPathLength, 20u);  // 19 characters and the terminator

  // A struct size of 0 is rejected as an invalid parameter.
  parts.dwStructSize = 0;
  EXPECT_FALSE(WinHttpCrackUrl(url.c_str(), 0, 0, &parts));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WinHttpCrackUrl, DecodeAndEscapeFlags) {
  const WString url = u"http://h/a%20b c";
  WCHAR path[32];
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 32;
  // ICU_DECODE turns %20 into a space. ICU_ESCAPE escapes the literal space and leaves %20 alone
  // rather than making it %2520.
  ASSERT_TRUE(WinHttpCrackUrl(url.c_str(), 0, ICU_DECODE, &parts));
  EXPECT_EQ(Utf16ToUtf8(path), "/a b c");
  // Reset before the second call, because the first successful call rewrote the length to the
  // part's size.
  parts.dwUrlPathLength = 32;
  ASSERT_TRUE(WinHttpCrackUrl(url.c_str(), 0, ICU_ESCAPE, &parts));
  EXPECT_EQ(Utf16ToUtf8(path), "/a%20b%20c");
}

TEST(WinHttpObjectName, EscapedAsWinHttpSendsIt) {
  struct Case {
    const char* object;
    DWORD flags;
    const char* target;
  } const cases[] = {
      {"/dir/file.xml", 0, "/dir/file.xml"},
      {"dir/file.xml?a=1&b=2", 0, "/dir/file.xml?a=1&b=2"},
      {"", 0, "/"},
      {"/a b/\xE6\x96\x87.bin", 0, "/a%20b/%E6%96%87.bin"},
      {"/a#b", 0, "/a%23b"},
      {"/100%", 0, "/100%"},
      {"/100%", WINHTTP_FLAG_ESCAPE_PERCENT, "/100%25"},
      {"/a b", WINHTTP_FLAG_ESCAPE_DISABLE, "/a b"},
      {"/a b?c d", WINHTTP_FLAG_ESCAPE_DISABLE_QUERY, "/a%20b?c d"},
  };
  // The rows show the escaping rules. A leading slash is added, and an empty name becomes "/".
  // Non-ASCII bytes and '#' are escaped. A lone percent is sent as is unless
  // WINHTTP_FLAG_ESCAPE_PERCENT is set. WINHTTP_FLAG_ESCAPE_DISABLE_QUERY escapes only the part
  // before '?'.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(EscapeObjectName(Utf8ToUtf16(c.object), c.flags), c.target);
  }
}

}  // namespace
}  // namespace Kavrel::Platform
