/*
 * Checks the text helpers in Text.h against fixed inputs: UTF-8 and UTF-16 conversion in both
 * directions, with malformed input replaced by U+FFFD; code page 936 round trips; case-insensitive
 * comparison of narrow and wide strings; and JSON string escaping appended to an existing buffer.
 * Each table test runs every row and tags a failure with the row's input or name.
 */
#include "platform/kernel/Text.h"

#include <gtest/gtest.h>

namespace {
using namespace Kavrel::Platform;

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Each malformed sequence becomes a single U+FFFD, whether it is a stray continuation byte, a
// sequence cut off at the end, an overlong form, or a UTF-8-encoded surrogate.
TEST(TextTest, Utf8ToUtf16FollowsCodePage65001) {
  const Utf8Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"chinese", "\xE9\x94\x99\xE8\xAF\xAF", u"错误"},
      {"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone continuation", "a\x80" "b", u"a\uFFFDb"},
      {"cut sequence at end", "a\xE9\x94", u"a\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"empty", "", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
}

TEST(TextTest, Utf16ToUtf8ReplacesLoneSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u"错误"), "\xE9\x94\x99\xE8\xAF\xAF");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // A high surrogate with no low surrogate after it becomes EF BF BD, the UTF-8 form of U+FFFD.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(Utf16ToUtf8(lone), "a\xEF\xBF\xBD" "b");
}

TEST(TextTest, Cp936RoundTripsChineseAndMarksTheRest) {
  // 错误 in GBK is B4 ED CE F3.
  EXPECT_EQ(Utf16ToCp936(u"错误"), "\xB4\xED\xCE\xF3");
  EXPECT_EQ(Cp936ToUtf16("\xB4\xED\xCE\xF3"), u"错误");
  EXPECT_EQ(Utf8ToCp936("version 3.0"), "version 3.0");
  // A character with no code page 936 form becomes one question mark, although it takes two UTF-16
  // units.
  EXPECT_EQ(Utf16ToCp936(u"a\U0001F600b"), "a?b");
}

TEST(TextTest, CaseInsensitiveCompare) {
  EXPECT_TRUE(EqualsNoCase(u"Software\\Kavrel", u"SOFTWARE\\kavrel"));
  EXPECT_FALSE(EqualsNoCase(u"abc", u"abcd"));
  EXPECT_LT(CompareNoCase(u"apple", u"Banana"), 0);
  EXPECT_EQ(CompareNoCase(u"Zone", u"zONE"), 0);
  EXPECT_TRUE(EqualsNoCase(std::string("Tarnvik.EXE"), std::string("tarnvik.exe")));
}

}  // namespace

namespace {

TEST(TextTest, JsonStringsEscapeWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\r\tc", "\"a\\nb\\r\\tc\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\xE9\x94\x99", "\"\xE9\x94\x99\""},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that AppendJsonString appends to out rather than replacing it.
    std::string out = "x";
    Kavrel::Platform::AppendJsonString(out, c.in);
    EXPECT_EQ(out, "x" + c.out) << c.in;
  }
}

}  // namespace
