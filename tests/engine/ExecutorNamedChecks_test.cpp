// RunCheck with a name: categories of the check list, the fixed named checks, the
// built-in certificates, and the answer text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/registry/RegistryValues.h"
#include "tests/engine/ExecutorFixture.h"

namespace Kavrel::Assistant {
namespace {

using Testing::ScopedScriptedKind;
using Testing::Script;

class ExecutorNamedChecksTest : public Testing::ExecutorFixture {};

std::string TypeAnswer(const std::string& name, bool ok) {
  return "{ \"type\" : \"" + name + "\", \"result\" : " + (ok ? "true" : "false") + "}";
}

TEST_F(ExecutorNamedChecksTest, UnknownAndUnregisteredNamesAreFalseInBothModes) {
  Load("<checkitems/>");
  std::vector<std::string> names(std::begin(kNamedCheckNames), std::end(kNamedCheckNames));
  names.insert(names.end(), {"nosuch", "cfca", "dns", "Firewall", "level "});
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The cache is never a fault, with or without its cleaning.
    const bool expected = name == "cache";
    EXPECT_EQ(Check(Name(name)), TypeAnswer(name, expected));
    EXPECT_EQ(Fix(Name(name)), TypeAnswer(name, expected));
  }
}

TEST_F(ExecutorNamedChecksTest, RegisteredChecksAnswerAndSeeTheMode) {
  Load("<checkitems/>");
  std::vector<std::pair<std::string, bool>> seen;  // name, checkOnly
  auto answering = [&seen](std::string name, bool answer) {
    return [&seen, name, answer](bool checkOnly) {
      seen.emplace_back(name, checkOnly);
      return answer;
    };
  };
  EXPECT_TRUE(RegisterNamedCheck("firewall", answering("firewall", true)));
  EXPECT_TRUE(RegisterNamedCheck("antivirus", answering("antivirus", false)));
  EXPECT_TRUE(RegisterNamedCheck("cache", answering("cache", false)));
  // Only the fixed names can be registered.
  EXPECT_FALSE(RegisterNamedCheck("dns", answering("dns", true)));

  EXPECT_EQ(Check(Name("firewall")), TypeAnswer("firewall", true));
  EXPECT_EQ(Fix(Name("firewall")), TypeAnswer("firewall", true));
  EXPECT_EQ(Check(Name("antivirus")), TypeAnswer("antivirus", false));
  // The cleaning runs only when repairing, and the cache answers true whatever it says.
  EXPECT_EQ(Check(Name("cache")), TypeAnswer("cache", true));
  EXPECT_EQ(Fix(Name("cache")), TypeAnswer("cache", true));
  EXPECT_EQ(Check(Name("dns")), TypeAnswer("dns", false));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"firewall", true}, {"firewall", false}, {"antivirus", true}, {"cache", false}}));

  // An empty check takes the name back out.
  EXPECT_TRUE(RegisterNamedCheck("firewall", nullptr));
  EXPECT_EQ(Check(Name("firewall")), TypeAnswer("firewall", false));
}

TEST_F(ExecutorNamedChecksTest, ACategoryOfTheCheckListComesBeforeAFixedName) {
  bool called = false;
  RegisterNamedCheck("level", [&called](bool) { return called = true; });
  // No kind "level" exists, so the category checks as "no handler".
  Load(R"(<checkitems><config type="level"><entry>x</entry></config></checkitems>)");
  EXPECT_EQ(Check(Name("level")), TypeAnswer("level", false));
  EXPECT_FALSE(called);
}

TEST_F(ExecutorNamedChecksTest, CfcaAnswersWithTheBuiltInCertificatesOnlyWhenTheListAsksForThem) {
  std::vector<bool> modes;
  RegisterBuiltInCertificateCheck([&modes](bool checkOnly) {
    modes.push_back(checkOnly);
    return true;
  });
  Load("<checkitems/>");
  EXPECT_EQ(Check(Name("cfca")), TypeAnswer("cfca", false));
  EXPECT_TRUE(modes.empty());

  Load(R"(<checkitems><config type="cfca"><entry>ignored</entry></config></checkitems>)");
  EXPECT_EQ(Check(Name("cfca")), TypeAnswer("cfca", true));
  EXPECT_EQ(Fix(Name("cfca")), TypeAnswer("cfca", true));
  EXPECT_EQ(modes, (std::vector<bool>{true, false}));
  EXPECT_EQ(TheConfigDocument()->FindCategory("cfca", false)->entries[0].state, 0);
}

TEST_F(ExecutorNamedChecksTest, TrustAndCompatibilityAreRepairedWhenChecked) {
  for (const char* type : {"trust", "compatibility"}) {
    for (bool checkOnly : {true, false}) {
      for (std::int32_t fixCode : {2, -2}) {
        SCOPED_TRACE(std::string(type) + (checkOnly ? " check" : " repair") + " fix " +
                     std::to_string(fixCode));
        Script script;
        script.check = {{"site-a", -2}, {"site-b", -2}};
        script.fix = {{"site-a", fixCode}};
        ScopedScriptedKind kind(type, script);
        Load(std::string("<checkitems><config type=\"") + type +
             "\"><entry>site-a</entry><entry>site-b</entry></config></checkitems>");

        EXPECT_EQ(Ask(Name(type), checkOnly, false), TypeAnswer(type, fixCode == 2));
        // The check stops at the first site that is missing; the repair adds every
        // site not in order until one fails.
        std::vector<std::string> expected = {"BeginCheck", "Check site-a", "BeginFix", "Fix site-a"};
        if (fixCode == 2) expected.insert(expected.end(), {"Fix site-b", "EndFix"});
        EXPECT_EQ(script.calls, expected);
      }
    }
  }

  // A category in order is not repaired.
  Script script;
  ScopedScriptedKind kind("trust", script);
  Load(R"(<checkitems><config type="trust"><entry>site</entry></config></checkitems>)");
  EXPECT_EQ(Check(Name("trust")), TypeAnswer("trust", true));
  EXPECT_EQ(script.calls, (std::vector<std::string>{"BeginCheck", "Check site", "EndCheck"}));
}

TEST_F(ExecutorNamedChecksTest, OtherCategoriesAreCheckedOrRepairedByMode) {
  script_.check = {{"a", -2}, {"b", -3}};
  Load(R"(<checkitems><config type="scripted"><entry>a</entry><entry>b</entry></config></checkitems>)");

  EXPECT_EQ(Check(Name("scripted")), TypeAnswer("scripted", false));
  // Every entry is checked, nothing repaired.
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"BeginCheck", "Check a", "Check b"}));

  script_.calls.clear();
  EXPECT_EQ(Fix(Name("scripted")), TypeAnswer("scripted", true));
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"BeginFix", "Fix a", "Fix b", "EndFix"}));
  EXPECT_EQ(Check(Name("scripted")), TypeAnswer("scripted", true));

  script_.fix = {{"a", -1}};
  script_.check["a"] = -2;
  EXPECT_EQ(Check(Name("scripted")), TypeAnswer("scripted", false));
  EXPECT_EQ(Fix(Name("scripted")), TypeAnswer("scripted", false));
}

TEST_F(ExecutorNamedChecksTest, RegistryCategoryThroughItsKind) {
  Load(R"(<checkitems><config type="registry">
            <entry type="reg_sz" name="Start Page" value="https://bank.example/">HKCU\Software\KavrelTest\Main</entry>
          </config></checkitems>)");
  EXPECT_EQ(Check(Name("registry")), TypeAnswer("registry", false));
  EXPECT_EQ(Fix(Name("registry")), TypeAnswer("registry", true));
  EXPECT_EQ(
      Platform::RegReadString(Platform::HKEY_CURRENT_USER, u"Software\\KavrelTest\\Main", u"Start Page", u""),
      u"https://bank.example/");
  EXPECT_EQ(Check(Name("registry")), TypeAnswer("registry", true));
}

TEST_F(ExecutorNamedChecksTest, TheNameGoesBackAsAJsonString) {
  Load("<checkitems/>");
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"", TypeAnswer("", false)},
      {u"\u7f51\u7edc", TypeAnswer("\xe7\xbd\x91\xe7\xbb\x9c", false)},  // 网络
      // Quoted as JSON: a quote or a control character in a name keeps the answer valid.
      {u"a\"b\\c", TypeAnswer("a\\\"b\\\\c", false)},
      {u"line\nend", TypeAnswer("line\\nend", false)},
      // A lone surrogate does not survive the round trip through UTF-8.
      {u"x\xD800", TypeAnswer("x\xef\xbf\xbd", false)},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(Check(Variant::Bstr(name)), answer);
  }
}

TEST_F(ExecutorNamedChecksTest, AnAnswerLongerThanItsBufferIsRefused) {
  Load("<checkitems/>");
  // The answer around the name takes 32 units; the buffer holds 255 and the terminator.
  const std::string fits(223, 'n');
  EXPECT_EQ(Check(Name(fits)), TypeAnswer(fits, false));
  EXPECT_EQ(Check(Name(fits + "n")), "<empty>");
  EXPECT_EQ(Check(Name(std::string(100000, 'n'))), "<empty>");
  // Units, not bytes, count: 223 Chinese characters fit.
  std::u16string wide(223, u'\u7f51');
  EXPECT_NE(Check(Variant::Bstr(wide)), "<empty>");
}

}  // namespace
}  // namespace Kavrel::Assistant
