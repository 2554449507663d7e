/*
 * Drives ConfigDocument::ParseConfiguration directly on plain XML bodies and checks the shape it
 * builds: categories from config elements, data values, the application record merged from appinfo
 * elements, items with their detect, installer and uninstaller children, lower-cased attribute
 * names, and ResolveUrl against the root base. It also checks that a body with a DOCTYPE, or one
 * that is not a well-formed list rooted at checkitems, is refused and leaves the document empty.
 * Each test owns one document and parses into it repeatedly, so several first parse a good list
 * and then confirm that a failed parse clears it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "common/FeatureSwitches.h"
#include "engine/ConfigDocument.h"
#include "support/TempMachine.h"

namespace Kavrel::Assistant {
namespace {

// Plain XML bodies: the transport encryption is switched off here (see the crypto and
// loader tests for encrypted ones).
class ConfigParserTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFeatureSwitch(kSwitchEncryptedConfig, 0); }
  void TearDown() override { SetFeatureSwitch(kSwitchEncryptedConfig, 0); }

  // Returns whether the body was accepted; the document is read afterwards through its own
  // accessors.
  bool Parse(const std::string& xml) { return document_.ParseConfiguration(xml); }

  static std::vector<std::string> Texts(const std::vector<ConfigEntry>& entries) {
    std::vector<std::string> texts;
    for (const ConfigEntry& e : entries) texts.push_back(e.text);
    return texts;
  }
  // Collects item names by index from 0 to GetItemCount minus one, so order and count are both
  // checked.
  std::vector<std::string> ItemNames() {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < document_.GetItemCount(); ++i)
      names.push_back(document_.GetItem(i)->GetAttribute("name"));
    return names;
  }

  ConfigDocument document_;
};

TEST_F(ConfigParserTest, ConfigElementsOfOneTypeFormOneCategoryInDocumentOrder) {
  ASSERT_TRUE(Parse(R"(<checkitems>
      <config type="host"><entry>a.example</entry><entry>b.example</entry></config>
      <config type="dns"><entry>8.8.8.8</entry></config>
      <config type="host"><entry>c.example</entry></config>
      <config><entry>untyped</entry></config>
    </checkitems>)"));

  // The two "host" elements merge into one category whose entries keep document order, with the
  // "dns" element between them not interrupting it.
  ConfigCategory* host = document_.FindCategory("host", false);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(Texts(host->entries), (std::vector<std::string>{"a.example", "b.example", "c.example"}));
  ASSERT_NE(document_.FindCategory("dns", false), nullptr);
  EXPECT_EQ(Texts(document_.FindCategory("dns", false)->entries), std::vector<std::string>{"8.8.8.8"});
  // A config without a type still makes a category, which no handler serves.
  ASSERT_NE(document_.FindCategory("", false), nullptr);
  EXPECT_EQ(Texts(document_.FindCategory("", false)->entries), std::vector<std::string>{"untyped"});

  // Category types match case-sensitively, so "Host" finds nothing.
  EXPECT_EQ(document_.FindCategory("Host", false), nullptr);
  // With create set, a missing category is added empty and later lookups return that same pointer.
  ConfigCategory* created = document_.FindCategory("trust", true);
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->entries.empty());
  EXPECT_EQ(document_.FindCategory("trust", false), created);
  // Appending categories never moves the ones handed out before.
  for (int i = 0; i < 100; ++i) document_.FindCategory("kind" + std::to_string(i), true);
  // Equality of the pointer, not just of the contents, is what proves the category did not move.
  EXPECT_EQ(document_.FindCategory("host", false), host);
  EXPECT_EQ(host->entries.size(), 3u);
}

TEST_F(ConfigParserTest, AttributeNamesAreLowerCasedAndEmptyValuesDropped) {
  ASSERT_TRUE(Parse(R"(<checkitems BASE="https://cdn.example/" Empty="">
      <config type="registry"><entry Name="x" VALUE="" dType="reg">t</entry></config>
      <item NAME="first" name="second" Flag="">  spaced  </item>
    </checkitems>)"));

  // Names are lower-cased ("dType" becomes "dtype"), the empty VALUE is dropped and a fresh entry
  // has state 0.
  const ConfigEntry& entry = document_.FindCategory("registry", false)->entries.at(0);
  EXPECT_EQ(entry.text, "t");
  EXPECT_EQ(entry.state, 0);
  EXPECT_EQ(entry.attributes, (ConfigAttributes{{"dtype", "reg"}, {"name", "x"}}));
  EXPECT_EQ(entry.GetAttribute("name"), "x");
  EXPECT_EQ(entry.GetAttribute("Name"), "");  // callers use lower-case names
  EXPECT_EQ(entry.attributes.count("value"), 0u);

  // A later attribute with the same lower-cased name wins.
  EXPECT_EQ(document_.GetItem(0)->attributes, (ConfigAttributes{{"name", "second"}}));
  // Root attributes follow the same rules: BASE is found as "base", and the empty one reads as an
  // empty string.
  EXPECT_EQ(document_.GetRootAttribute("base"), "https://cdn.example/");
  EXPECT_EQ(document_.GetRootAttribute("empty"), "");
}

// Only items after the last data element count: with data, item, data, item only "late" stays;
// with data last none stay.
TEST_F(ConfigParserTest, ItemsAreReadOnlyAfterTheLastDataElement) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> items;
  } cases[] = {
      {"item before data", R"(<item name="early"/><data name="a">1</data><item name="late"/>)", {"late"}},
      {"item between data",
       R"(<data name="a">1</data><item name="mid"/><data name="b">2</data><item name="late"/>)",
       {"late"}},
      {"no data at all", R"(<item name="one"/><item name="two"/>)", {"one", "two"}},
      {"data last", R"(<item name="one"/><data name="a">1</data>)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    document_.Clear();
    ASSERT_TRUE(Parse("<checkitems>" + c.body + "</checkitems>"));
    EXPECT_EQ(ItemNames(), c.items);
    // An index equal to the count is past the end and yields a null pointer.
    EXPECT_EQ(document_.GetItem(document_.GetItemCount()), nullptr);
  }
}

TEST_F(ConfigParserTest, ConfigDataAndAppinfoAreFoundAnywhereAmongTheRootsChildren) {
  ASSERT_TRUE(Parse(R"(<checkitems>
      <appinfo imperative="1"><detect dtype="file">first.exe</detect><installer>a.exe</installer>
        <uninstaller type="cmd">ignored</uninstaller></appinfo>
      <item name="i"/>
      <data name="client_url">https://bank.example/client</data>
      <config type="url"><entry>https://bank.example/</entry></config>
      <appinfo version="2"><installer>b.exe</installer><detect>second.exe</detect></appinfo>
    </checkitems>)"));

  EXPECT_EQ(document_.GetDataValue("client_url"), "https://bank.example/client");
  ASSERT_NE(document_.FindCategory("url", false), nullptr);
  const ConfigItem& app = document_.GetApplicationRecord();
  // Attributes of all appinfo elements merge into one record, and detects and installers gather in
  // document order across them; uninstallers are not taken.
  EXPECT_EQ(app.attributes, (ConfigAttributes{{"imperative", "1"}, {"version", "2"}}));
  EXPECT_EQ(Texts(app.detects), (std::vector<std::string>{"first.exe", "second.exe"}));
  EXPECT_EQ(Texts(app.installers), (std::vector<std::string>{"a.exe", "b.exe"}));
  EXPECT_TRUE(app.uninstallers.empty());
  // The item stands before the last data element.
  EXPECT_EQ(document_.GetItemCount(), 0u);
}

// Direct children are sorted by element name into detects, installers and uninstallers, each list
// keeping its own order; the detect nested inside "other" is not a direct child and is skipped.
TEST_F(ConfigParserTest, ItemChildrenAreSortedByKindKeepingTheirOrder) {
  ASSERT_TRUE(Parse(R"(<checkitems><item name="client" type="key" keyid="96|1a2b">
      <installer md5="00" command="setup.exe">pkg/one.exe</installer>
      <detect dtype="reg" bit="64">HKLM\A</detect>
      <uninstaller type="regid">{GUID}</uninstaller>
      <detect dtype="file">C:\x.dll</detect>
      <installer>pkg/two.exe</installer>
      <other><detect>nested, not a child</detect></other>
    </item></checkitems>)"));

  ConfigItem* item = document_.GetItem(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetAttribute("keyid"), "96|1a2b");
  EXPECT_EQ(Texts(item->detects), (std::vector<std::string>{"HKLM\\A", "C:\\x.dll"}));
  EXPECT_EQ(item->detects[0].GetAttribute("bit"), "64");
  EXPECT_EQ(Texts(item->installers), (std::vector<std::string>{"pkg/one.exe", "pkg/two.exe"}));
  EXPECT_EQ(item->installers[0].attributes, (ConfigAttributes{{"command", "setup.exe"}, {"md5", "00"}}));
  EXPECT_EQ(Texts(item->uninstallers), std::vector<std::string>{"{GUID}"});
  // A parsed uninstaller starts with no download observer attached.
  EXPECT_EQ(item->uninstallers[0].downloadObserver, nullptr);
}

TEST_F(ConfigParserTest, DataNamesAreExactAndTheLastValueWins) {
  ASSERT_TRUE(Parse(R"(<checkitems>
      <data name="client_url">old</data><data name="client_url">new</data>
      <data name="trusturl"><![CDATA[https://bank.example/?a=1&b=<2>]]></data>
      <data name="bank_url">https://bank.example/&amp;&#x4E2D;</data>
    </checkitems>)"));
  // A repeated name keeps its last value; lookups are case-sensitive.
  EXPECT_EQ(document_.GetDataValue("client_url"), "new");
  EXPECT_EQ(document_.GetDataValue("Client_URL"), "");
  // CDATA text is kept as written, while "&amp;" and the character reference decode, "&#x4E2D;"
  // becoming the UTF-8 bytes E4 B8 AD.
  EXPECT_EQ(document_.GetDataValue("trusturl"), "https://bank.example/?a=1&b=<2>");
  EXPECT_EQ(document_.GetDataValue("bank_url"), "https://bank.example/&\xE4\xB8\xAD");
  EXPECT_EQ(document_.GetDataValue("absent"), "");
}

TEST_F(ConfigParserTest, ResolveUrlPrefixesOnlyRelativeAddresses) {
  document_.SetRootAttribute("base", "https://bank.example/path/");
  struct Case {
    std::string text, resolved;
  } cases[] = {
      {"pkg/setup.exe", "https://bank.example/path/pkg/setup.exe"},
      {"", ""},
      {"http://other.example/a.exe", "http://other.example/a.exe"},
      {"ftp://files.example/a.exe", "ftp://files.example/a.exe"},
      {"/root.exe", "https://bank.example/path//root.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(document_.ResolveUrl(c.text), c.resolved) << c.text;

  ConfigDocument bare;
  // A document with no base returns relative text as is.
  EXPECT_EQ(bare.ResolveUrl("pkg/setup.exe"), "pkg/setup.exe");
}

// A DOCTYPE of any form makes the list malformed: no entity is declared, expanded or
// read from a file, and the document stays empty as for any malformed body.
TEST_F(ConfigParserTest, DocumentsWithADoctypeAreRefused) {
  const std::filesystem::path dir = Kavrel::Test::MakeTempDir("kavrel-xxe");
  std::ofstream(dir / "secret.txt") << "SECRET";
  std::ofstream(dir / "subset.dtd") << "<!ENTITY leak \"SECRET\">";
  const std::string secret = "file://" + (dir / "secret.txt").string();
  const std::string subset = "file://" + (dir / "subset.dtd").string();
  // Entity a0 is 30 characters and each later level references the one before ten times, so a11
  // would expand to 30 times ten to the eleventh characters.
  std::string laughs = "<!DOCTYPE checkitems [<!ENTITY a0 \"lollollollollollollollollollol\">";
  for (int i = 1; i < 12; ++i) {
    laughs += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&a" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  const std::string list = "<checkitems><data name=\"d\">v</data><item name=\"i\"/></checkitems>";

  struct Case {
    const char* what;
    std::string doctype;
    std::string body;  // empty: `list`
  } const cases[] = {
      {"nested entities in text", laughs + "]>", "<checkitems><data name=\"d\">&a11;</data></checkitems>"},
      {"nested entities in an attribute", laughs + "]>", "<checkitems base=\"&a11;\"><item name=\"i\"/></checkitems>"},
      {"nested entities declared, not used", laughs + "]>", ""},
      {"internal entity", "<!DOCTYPE checkitems [<!ENTITY host \"bank.example\">]>",
       "<checkitems><data name=\"d\">&host;</data></checkitems>"},
      {"external entity", "<!DOCTYPE checkitems [<!ENTITY ext SYSTEM \"" + secret + "\">]>",
       "<checkitems><data name=\"d\">[&ext;]</data></checkitems>"},
      {"external subset", "<!DOCTYPE checkitems SYSTEM \"" + subset + "\">",
       "<checkitems><data name=\"d\">[&leak;]</data></checkitems>"},
      {"public identifier", "<!DOCTYPE checkitems PUBLIC \"-//Bank//List//EN\" \"" + subset + "\">", ""},
      {"no subset", "<!DOCTYPE checkitems>", ""},
      {"empty internal subset", "<!DOCTYPE checkitems []>", ""},
      {"after a declaration and a comment", "<?xml version=\"1.0\"?><!-- list --><!DOCTYPE checkitems>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A good list is parsed first so each refusal is seen to clear the data, the item and the
    // base.
    ASSERT_TRUE(Parse(list));
    EXPECT_EQ(document_.GetDataValue("d"), "v");
    EXPECT_EQ(document_.GetItemCount(), 1u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Parse(c.doctype + (c.body.empty() ? list : c.body)));
    // Two seconds is far below what expanding any of these entities would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // nothing expanded
    EXPECT_EQ(document_.GetItemCount(), 0u);
    EXPECT_EQ(document_.GetDataValue("d"), "");
    EXPECT_EQ(document_.GetRootAttribute("base"), "");
  }
  // The same list without its DOCTYPE is an ordinary one; predefined entities still
  // resolve.
  ASSERT_TRUE(Parse("<?xml version=\"1.0\"?><checkitems base=\"a&amp;b\"><data name=\"d\">&lt;v&gt;</data>"
                    "<item name=\"i\"/></checkitems>"));
  EXPECT_EQ(document_.GetItemCount(), 1u);
  EXPECT_EQ(document_.GetDataValue("d"), "<v>");
  EXPECT_EQ(document_.GetRootAttribute("base"), "a&b");
  std::filesystem::remove_all(dir);
}

TEST_F(ConfigParserTest, NestedEntityExpansionIsRefused) {
  // Nine levels over a 30-character entity: a9 would expand to 30 times ten to the ninth
  // characters, in text or in an attribute.
  std::string doc = "<!DOCTYPE checkitems [<!ENTITY a0 \"lollollollollollollollollollol\">";
  for (int i = 1; i < 10; ++i) {
    doc += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doc += "&a" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  EXPECT_FALSE(Parse(doc + "]><checkitems><data name=\"x\">&a9;</data></checkitems>"));
  EXPECT_FALSE(Parse(doc + "]><checkitems base=\"&a9;\"/>"));
}

TEST_F(ConfigParserTest, BodiesThatAreNotACheckListLeaveTheDocumentEmpty) {
  // Empty input, non-XML text, an unclosed item, a root of the wrong case, another root, two roots
  // and bytes invalid in UTF-8 are all refused.
  const std::string cases[] = {
      "",
      "not xml at all",
      "<checkitems><item></checkitems>",
      "<CheckItems><item name=\"x\"/></CheckItems>",
      "<config type=\"host\"><entry>x</entry></config>",
      "<checkitems/><checkitems/>",
      "<checkitems>\xFF\xFE</checkitems>",
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    // The base is set before the good parse, and the failed parse must still leave it empty.
    document_.SetRootAttribute("base", "https://bank.example/");
    ASSERT_TRUE(Parse("<checkitems><item name=\"before\"/><data name=\"d\">v</data></checkitems>"));
    EXPECT_FALSE(Parse(body));
    EXPECT_EQ(document_.GetItemCount(), 0u);
    EXPECT_EQ(document_.GetDataValue("d"), "");
    EXPECT_EQ(document_.GetRootAttribute("base"), "");
  }
}

TEST_F(ConfigParserTest, EncodingDeclarationsAreHonouredAndTextsComeOutAsUtf8) {
  // "中文" in GBK.
  ASSERT_TRUE(Parse(
      "<?xml version=\"1.0\" encoding=\"GBK\"?><checkitems><item name=\"\xD6\xD0\xCE\xC4\"/></checkitems>"));
  // The GBK bytes of the name come out converted to UTF-8.
  EXPECT_EQ(document_.GetItem(0)->GetAttribute("name"), "\xE4\xB8\xAD\xE6\x96\x87");
}

}  // namespace
}  // namespace Kavrel::Assistant
