// Request heads under limits, and the one byte range we serve.
#include <gtest/gtest.h>

#include <string>

#include "ui/HttpHead.h"

namespace Kavrel::Test {
namespace {

using UI::Http::HeadLimits;
using UI::Http::HeadParse;
using UI::Http::ParseRequestHead;
using UI::Http::ParseSingleRange;
using UI::Http::RangeParse;
using UI::Http::RequestHead;

// Runs ParseRequestHead with small limits (64-byte lines, 256-byte head, 4 fields), so short
// strings can reach each limit. When the caller passes no head or length, local scratch values
// take the output.
HeadParse Parse(const std::string& text, RequestHead* head = nullptr, size_t* length = nullptr) {
  RequestHead scratch;
  size_t used = 0;
  HeadLimits limits;
  limits.maxLine = 64;
  limits.maxHead = 256;
  limits.maxFields = 4;
  return ParseRequestHead(text, limits, head ? head : &scratch, length ? length : &used);
}

// Each case names the first outcome the parser must report. A line over 64 bytes is LineTooLong
// even before its newline arrives. A fifth field or a head over 256 bytes is HeadTooLarge. A
// version other than 1.0 or 1.1 is BadVersion, while anything that is not an HTTP version at all
// is Malformed. Absolute URLs, bad method characters, control bytes, bad escapes, folded lines and
// empty or spaced field names are Malformed too.
TEST(HttpHeadTest, OutcomesOfHeads) {
  const struct {
    std::string text;
    HeadParse expected;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadParse::Complete},
      {"GET / HTTP/1.1\nHost: a\n\n", HeadParse::Complete},
      {"GET / HTTP/1.1\r\nHost: a\r\n", HeadParse::Incomplete},
      {"GET / HTTP/1.1", HeadParse::Incomplete},
      {"GET /" + std::string(70, 'a'), HeadParse::LineTooLong},            // no newline yet
      {"GET / HTTP/1.1\r\nX: " + std::string(70, 'a') + "\r\n\r\n", HeadParse::LineTooLong},
      {"GET / HTTP/1.1\r\n" + std::string(5, 'x') + ": 1\r\nA: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\n\r\n",
       HeadParse::HeadTooLarge},                                             // fifth field
      {"GET / HTTP/1.1\r\n" + [] {
         // Three field lines of 3 + 60 + 2 = 65 bytes each, after the 16-byte request line, make
         // 211 bytes. The unfinished 53-byte "Y" line brings the total to 264, past maxHead 256.
         // No line is over 64 and there are only four fields, so only the total can trip.
         std::string lines;
         for (int i = 0; i < 3; ++i) lines += "X: " + std::string(60, 'a') + "\r\n";
         return lines + "Y: " + std::string(50, 'b');
       }(),
       HeadParse::HeadTooLarge},                                             // over 256 in all
      {"GET / HTTP/2.0\r\n\r\n", HeadParse::BadVersion},
      {"GET / HTTP/1.2\r\n\r\n", HeadParse::BadVersion},
      {"GET / FTP/1.1\r\n\r\n", HeadParse::Malformed},
      {"GET  HTTP/1.1\r\n\r\n", HeadParse::Malformed},
      {"GET http://x/ HTTP/1.1\r\n\r\n", HeadParse::Malformed},             // not a path
      {"G(T / HTTP/1.1\r\n\r\n", HeadParse::Malformed},
      {"GET /a\x01 HTTP/1.1\r\n\r\n", HeadParse::Malformed},
      {"GET /%zz HTTP/1.1\r\n\r\n", HeadParse::Malformed},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", HeadParse::Malformed},
      {"GET / HTTP/1.1\r\n: empty\r\n\r\n", HeadParse::Malformed},
      {"GET / HTTP/1.1\r\nBad Name: 1\r\n\r\n", HeadParse::Malformed},
      {"GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", HeadParse::Malformed},
  };
  // Each case parses from scratch, and the text is printed when the outcome differs.
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.text;
}

TEST(HttpHeadTest, FieldsPathQueryAndLength) {
  RequestHead head;
  size_t length = 0;
  // A blank line before the request line is skipped. The path's %2F and %20 decode to a slash and
  // a space. In the query, "+" decodes to a space and %20 to a space as well. "HOST" is matched as
  // "host", and the spaces around its value are dropped.
  const std::string text = "\r\nPOST /ext%2Fa%20b?page=p%201&x&page2=+ HTTP/1.0\r\nHOST:  h:1 \r\n"
                           "Connection: Keep-Alive\r\nA: 1\r\nA: 2\r\n\r\nBODY";
  ASSERT_EQ(Parse(text, &head, &length), HeadParse::Complete);
  // length counts the head up to and including its blank line, so whatever follows it is the body.
  EXPECT_EQ(text.substr(length), "BODY");
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.path, "/ext/a b");
  EXPECT_EQ(head.minorVersion, 0);
  ASSERT_NE(head.Single("host"), nullptr);
  EXPECT_EQ(*head.Single("host"), "h:1");
  // Single gives no value for a name that appears more than once; Count still reports both.
  EXPECT_EQ(head.Single("a"), nullptr);  // repeated
  EXPECT_EQ(head.Count("a"), 2u);
  EXPECT_EQ(head.Param("page"), "p 1");
  // A key without "=" has an empty value, which is not the same as a missing key (nullopt).
  EXPECT_EQ(head.Param("x"), "");
  EXPECT_EQ(head.Param("page2"), " ");
  EXPECT_EQ(head.Param("missing"), std::nullopt);
  // An HTTP/1.0 request keeps the connection only because Connection says Keep-Alive, and the
  // value is matched regardless of case.
  EXPECT_TRUE(head.KeepAlive());
}

// HTTP/1.1 keeps the connection unless a "close" token appears anywhere in Connection's comma
// list. HTTP/1.0 closes unless it asks for keep-alive.
TEST(HttpHeadTest, KeepAliveByVersionAndConnection) {
  const struct {
    const char* text;
    bool keep;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: upgrade, close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    RequestHead head;
    ASSERT_EQ(Parse(c.text, &head), HeadParse::Complete) << c.text;
    EXPECT_EQ(head.KeepAlive(), c.keep) << c.text;
  }
}

// The resource is 100 bytes long, so the valid bytes are 0 to 99, and first and last are
// inclusive. A suffix "-10" gives 90..99. "-1000" and "90-1000" are clipped to the resource. A
// start at 100 or a zero-length suffix is Unsatisfiable. A list is Several. A reversed pair,
// non-numbers, another unit or a number that overflows is Whole, meaning the header is ignored.
TEST(HttpHeadTest, SingleRanges) {
  const struct {
    const char* value;
    RangeParse expected;
    size_t first, last;
  } cases[] = {
      {"bytes=0-9", RangeParse::Single, 0, 9},
      {"bytes=5-", RangeParse::Single, 5, 99},
      {"bytes=-10", RangeParse::Single, 90, 99},
      {"bytes=-1000", RangeParse::Single, 0, 99},
      {"bytes=90-1000", RangeParse::Single, 90, 99},
      {"bytes=0-1,2-3", RangeParse::Several, 0, 0},
      {"bytes=100-", RangeParse::Unsatisfiable, 0, 0},
      {"bytes=-0", RangeParse::Unsatisfiable, 0, 0},
      {"bytes=9-1", RangeParse::Whole, 0, 0},
      {"bytes=a-b", RangeParse::Whole, 0, 0},
      {"items=0-1", RangeParse::Whole, 0, 0},
      {"bytes=99999999999999999999999-", RangeParse::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    size_t first = 0;
    size_t last = 0;
    EXPECT_EQ(ParseSingleRange(c.value, 100, &first, &last), c.expected) << c.value;
    // Positions are only written for Single, so only that outcome is checked for them.
    if (c.expected == RangeParse::Single) {
      EXPECT_EQ(std::make_pair(first, last), std::make_pair(c.first, c.last)) << c.value;
    }
  }
}

}  // namespace
}  // namespace Kavrel::Test
