/*
 * Tests XmlCursor, a reader that keeps a current level and a position within it. SetDoc loads a
 * whole document. FindElem searches forward from the position among the siblings of the current
 * level. IntoElem and OutOfElem move down to the found element's children and back up. ResetPos
 * lets the search start again from the first sibling. GetAttrib, GetAttributes and GetData read
 * the element at the position. The tests pin down how failed searches, failed loads, other
 * encodings and very deep or wide documents leave that state.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/XmlCursor.h"

namespace Kavrel::Assistant {
namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

TEST(XmlCursorTest, MovesAmongSiblingsIntoAndOutOfElements) {
  XmlCursor xml;
  ASSERT_TRUE(xml.SetDoc("<?xml version=\"1.0\"?><!-- c --><root r=\"1\"><a n=\"1\"><x/></a><b/><a n=\"2\"/>"
                         "<?pi data?><a n=\"3\"><a n=\"inner\"/></a></root>"));
  EXPECT_FALSE(xml.FindElem("a"));  // the top level holds the root only
  ASSERT_TRUE(xml.FindElem("root"));
  // At the top level OutOfElem fails, and the failure leaves the root found, so GetAttrib still
  // reads its r.
  EXPECT_FALSE(xml.OutOfElem());
  EXPECT_EQ(xml.GetAttrib("r"), "1");
  ASSERT_TRUE(xml.IntoElem());
  std::vector<std::string> found;
  while (xml.FindElem("a")) found.push_back(xml.GetAttrib("n"));
  EXPECT_EQ(found, (std::vector<std::string>{"1", "2", "3"}));  // children only, not the nested one
  EXPECT_EQ(xml.GetAttrib("n"), "3");                           // a failed search keeps the position
  EXPECT_FALSE(xml.FindElem("b"));                              // "b" lies before the position
  // ResetPos puts the search back before the first child of the current level, so b, which
  // precedes the third a, can be found again.
  xml.ResetPos();
  ASSERT_TRUE(xml.FindElem("b"));
  ASSERT_TRUE(xml.FindElem("a"));
  EXPECT_EQ(xml.GetAttrib("n"), "2");
  // The two OutOfElem calls below climb back to a and then to root, so IntoElem has to enter the
  // empty element; only FindElem inside it fails.
  EXPECT_FALSE(xml.IntoElem() && xml.FindElem("x"));  // an empty element has no children
  ASSERT_TRUE(xml.OutOfElem());
  EXPECT_EQ(xml.GetAttrib("n"), "2");  // back on the element that was entered
  ASSERT_TRUE(xml.OutOfElem());
  EXPECT_EQ(xml.GetAttrib("r"), "1");
  // Above the root no level is left, so a third OutOfElem fails.
  EXPECT_FALSE(xml.OutOfElem());
}

TEST(XmlCursorTest, TextsComeDecodedAndOnlyFromTheElementItself) {
  XmlCursor xml;
  // Attribute b carries a real tab and newline from the C++ escapes, and xmlns:p declares the
  // prefix that p:q and p:e use.
  ASSERT_TRUE(xml.SetDoc("<root><e a=\"x &amp; &#38; &lt;y&gt; &#x4e2d;\" b=\"t\tn\nr\" p:q=\"ns\" xmlns:p=\"urn:p\">"
                         "one<c>not mine</c> two<![CDATA[<raw>&amp;]]>&amp;&#65;</e><p:e/></root>"));
  ASSERT_TRUE(xml.FindElem("root") && xml.IntoElem() && xml.FindElem("e"));
  // The child c's text is skipped. The CDATA content stays as written, with its &amp; undecoded,
  // while the &amp; and &#65; after it are decoded to & and A.
  EXPECT_EQ(xml.GetData(), "one two<raw>&amp;&A");
  // Named, decimal and hexadecimal character references in attribute values are all decoded; the
  // hexadecimal one comes out as a three-byte UTF-8 sequence.
  EXPECT_EQ(xml.GetAttrib("a"), "x & & <y> \xe4\xb8\xad");
  EXPECT_EQ(xml.GetAttrib("b"), "t n r");  // attribute values are normalised
  EXPECT_EQ(xml.GetAttrib("A"), "");       // names are exact
  // Attributes come in document order, and a prefixed attribute keeps its full name.
  EXPECT_EQ(xml.GetAttributes(),
            (Attributes{{"a", "x & & <y> \xe4\xb8\xad"}, {"b", "t n r"}, {"p:q", "ns"}}));  // no xmlns
  EXPECT_TRUE(xml.FindElem("p:e"));  // names are matched with their prefix
  xml.ResetPos();
  EXPECT_FALSE(xml.FindElem("q"));
}

// Lists saved by Windows editors: UTF-8 with a byte order mark, UTF-16 with one, and a
// declared legacy encoding; every text comes out as UTF-8.
TEST(XmlCursorTest, DocumentsInOtherEncodingsComeOutAsUtf8) {
  const std::string utf8 = "<root name=\"\xe4\xb8\xad\">\xe6\x96\x87</root>";
  // The UTF-16 text starts with the FF FE byte order mark, and each code unit is then written low
  // byte first.
  std::string utf16 = "\xff\xfe";
  for (const char16_t c : std::u16string(u"<root name=\"\u4e2d\">\u6587</root>")) {
    utf16 += static_cast<char>(c & 0xff);
    utf16 += static_cast<char>(c >> 8);
  }
  // The same document in four forms: plain UTF-8, UTF-8 after its byte order mark, the UTF-16
  // text, and a declared GBK encoding with bytes in that encoding. Every form must give identical
  // UTF-8 results.
  const std::string texts[] = {
      utf8,
      "\xef\xbb\xbf" + utf8,
      utf16,
      "<?xml version=\"1.0\" encoding=\"GBK\"?><root name=\"\xd6\xd0\">\xce\xc4</root>",
  };
  for (const std::string& text : texts) {
    XmlCursor xml;
    ASSERT_TRUE(xml.SetDoc(text)) << text;
    ASSERT_TRUE(xml.FindElem("root"));
    EXPECT_EQ(xml.GetAttrib("name"), "\xe4\xb8\xad");
    EXPECT_EQ(xml.GetData(), "\xe6\x96\x87");
  }
}

TEST(XmlCursorTest, ABadDocumentLeavesNothingToRead) {
  // Each must be rejected: empty input, an unclosed or mismatched element, two top-level elements,
  // an undeclared entity, a repeated attribute, a DOCTYPE, bytes that are not UTF-8 under a UTF-8
  // declaration, and text without any element.
  const char* const bad[] = {
      "",
      "<root>",
      "<root></other>",
      "<a/><b/>",
      "<root>&undeclared;</root>",
      "<root a=\"1\" a=\"2\"/>",
      "<!DOCTYPE root><root/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root>\xff\xfe</root>",
      "text only",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    XmlCursor xml;
    // The cursor is first loaded and positioned on a good document, so the checks after the failed
    // SetDoc show that a failure also discards the earlier document and position.
    ASSERT_TRUE(xml.SetDoc("<root><a/></root>"));
    ASSERT_TRUE(xml.FindElem("root"));
    EXPECT_FALSE(xml.SetDoc(text));
    EXPECT_FALSE(xml.FindElem("root"));
    EXPECT_FALSE(xml.IntoElem());
    EXPECT_EQ(xml.GetData(), "");
    EXPECT_TRUE(xml.GetAttributes().empty());
  }
}

TEST(XmlCursorTest, DeepAndWideDocuments) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<d i=\"" + std::to_string(i) + "\">";
  deep += "bottom";
  for (int i = 0; i < 200; ++i) deep += "</d>";
  XmlCursor xml;
  ASSERT_TRUE(xml.SetDoc(deep));
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(xml.FindElem("d"));
    ASSERT_EQ(xml.GetAttrib("i"), std::to_string(i));
    // Every level except the last is entered, so after the loop the position is on the innermost
    // d, whose only content is the text.
    if (i < 199) {
      ASSERT_TRUE(xml.IntoElem());
    }
  }
  EXPECT_EQ(xml.GetData(), "bottom");

  std::string wide = "<root>";
  // 20,000 children, each followed by a newline. The newline text between siblings must not
  // disturb FindElem or GetData, and the count must reach every child.
  for (int i = 0; i < 20000; ++i) wide += "<e v=\"" + std::to_string(i) + "\">t" + std::to_string(i) + "</e>\n";
  wide += "</root>";
  ASSERT_TRUE(xml.SetDoc(wide));
  ASSERT_TRUE(xml.FindElem("root") && xml.IntoElem());
  int count = 0;
  while (xml.FindElem("e")) {
    ASSERT_EQ(xml.GetAttrib("v"), std::to_string(count));
    ASSERT_EQ(xml.GetData(), "t" + std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, 20000);
}

}  // namespace
}  // namespace Kavrel::Assistant
