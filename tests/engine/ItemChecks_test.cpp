// Category and item checks over the handler table: missing handlers and kinds, how the
// codes of several detect entries combine, and the entries that apply on 32-bit Windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/CheckKinds.h"
#include "engine/Executor.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"
#include "tests/engine/ScriptedKind.h"

namespace Kavrel::Assistant {
namespace {

using Kavrel::Test::TempMachine;
using Platform::WindowsArch;
using Testing::ScopedScriptedKind;
using Testing::Script;

// Each entry's text is the key the scripted kind's script looks up; dtype and bit are set even
// when empty.
ConfigEntry Detect(const char* text, const char* dtype, const char* bit = "") {
  ConfigEntry entry;
  entry.text = text;
  entry.SetAttribute("dtype", dtype);
  entry.SetAttribute("bit", bit);
  return entry;
}

class ItemChecksTest : public ::testing::Test {
 protected:
  // Maps entry texts to check results and records every call to the kind in order.
  Script script_;
  // Registers script_ under the key "scripted" for the tests of this fixture.
  ScopedScriptedKind kind_{"scripted", script_};
};

TEST_F(ItemChecksTest, CategoryWithoutHandlerGivesZeroAndTouchesNothing) {
  // The entry's state is set to -2 here to show that neither check nor fix touches it.
  ConfigCategory category{"no-such-kind", {Detect("a", "")}};
  category.entries[0].state = -2;
  EXPECT_EQ(CheckCategory(category, false), 0);
  EXPECT_EQ(FixCategory(category), 0);
  EXPECT_EQ(category.entries[0].state, -2);
  // A kind that exists elsewhere but not in this program counts the same.
  ConfigCategory hosts{"host", {Detect("a", "")}};
  EXPECT_EQ(CheckCategory(hosts, true), 0);
}

TEST_F(ItemChecksTest, CategoryRunsItsKindOverAllEntries) {
  script_.check = {{"a", -2}, {"b", 2}};
  ConfigCategory category{"scripted", {Detect("a", ""), Detect("b", "")}};

  // With stop true the failing entry a ends the run, so b is not checked; without stop both are
  // checked and the result is still -2.
  EXPECT_EQ(CheckCategory(category, true), -2);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"BeginCheck", "Check a"}));
  script_.calls.clear();
  EXPECT_EQ(CheckCategory(category, false), -2);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"BeginCheck", "Check a", "Check b"}));

  script_.calls.clear();
  // Only a, the entry that failed, is fixed; its state becomes 2 and so does the result.
  EXPECT_EQ(FixCategory(category), 2);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"BeginFix", "Fix a", "EndFix"}));
  EXPECT_EQ(category.entries[0].state, 2);
}

struct ItemCase {
  const char* name;
  std::vector<ConfigEntry> detects;
  bool stop;
  std::int32_t expected;
  std::vector<std::string> checked;  // entries the scripted kind saw, in order
};

TEST_F(ItemChecksTest, DetectEntriesCombine) {
  // The codes that the cases below combine are fail -2, old 1, off -3 and ok 2. A failure
  // overrides outdated, a later failure replaces an earlier one, and a missing kind gives -5 and
  // ends the run; the kind lookup is case-sensitive ("Scripted").
  script_.check = {{"fail", -2}, {"old", 1}, {"off", -3}, {"ok", 2}};
  const auto ok = Detect("ok", "scripted");
  const auto old = Detect("old", "scripted");
  const auto fail = Detect("fail", "scripted");
  const auto off = Detect("off", "scripted");
  // clang-format off
  const std::vector<ItemCase> cases = {
      // name, detect entries, stop, result, entries checked
      {"no detect entries: installed", {}, false, 2, {}},
      {"all in order", {ok, ok}, false, 2, {"ok", "ok"}},
      {"outdated", {ok, old}, false, 1, {"ok", "old"}},
      {"failure wins over outdated", {fail, old}, false, -2, {"fail", "old"}},
      {"later failure replaces earlier", {fail, off}, false, -3, {"fail", "off"}},
      {"stop ends at the first failure", {fail, off}, true, -2, {"fail"}},
      {"unknown kind stops even without stop", {ok, Detect("x", "nonesuch"), fail}, false, -5, {"ok"}},
      {"unknown kind replaces an earlier failure", {fail, Detect("x", "Scripted")}, false, -5, {"fail"}},
      {"entry without dtype", {Detect("ok", "")}, false, -5, {}},
  };
  // clang-format on
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.name);
    script_.calls.clear();
    ConfigItem item;
    item.detects = c.detects;
    EXPECT_EQ(CheckItemEntries(item, c.stop), c.expected);

    std::vector<std::string> checked;
    for (const std::string& call : script_.calls)
      if (call.rfind("Check ", 0) == 0) checked.push_back(call.substr(6));
    EXPECT_EQ(checked, c.checked);
  }
}

TEST_F(ItemChecksTest, EachDetectEntryIsCheckedAsARunOfItsOwn) {
  // Every entry gets its kind's BeginCheck and EndCheck, and its state.
  ConfigItem item;
  item.detects = {Detect("ok", "scripted"), Detect("ok2", "scripted")};
  EXPECT_EQ(CheckItemEntries(item, false), 2);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"BeginCheck", "Check ok", "EndCheck", "BeginCheck",
                                                     "Check ok2", "EndCheck"}));
  EXPECT_EQ(item.detects[0].state, 2);

  // A kind that refuses to begin fails the item without touching the entry.
  script_.beginCheck = -2;
  item.detects[1].state = 5;
  // A BeginCheck of -2 makes the item -2 and leaves the entry's state at 5.
  EXPECT_EQ(CheckItemEntries(item, false), -2);
  EXPECT_EQ(item.detects[1].state, 5);
}

TEST_F(ItemChecksTest, ThirtyTwoBitWindowsSkipsSixtyFourBitEntries) {
  // The emulated machine runs 32-bit Windows, where entries with bit "64" are skipped.
  TempMachine machine(WindowsArch::X86);
  script_.check = {{"x64-only", -2}, {"plain", 1}};

  ConfigItem only64;
  only64.detects = {Detect("x64-only", "scripted", "64")};
  // Nothing is left to check, so the result is 2 and no state is written.
  EXPECT_EQ(CheckItem(only64), 2);
  EXPECT_EQ(only64.detects[0].state, 0);

  ConfigItem mixed;
  mixed.detects = {Detect("x64-only", "scripted", "64"), Detect("plain", "scripted", "32")};
  EXPECT_EQ(CheckItem(mixed), 1);
  // The check ran over copies: the document's entries keep their states.
  EXPECT_EQ(mixed.detects[1].state, 0);
  // An unknown kind among the skipped entries does not matter either.
  mixed.detects.push_back(Detect("x", "nonesuch", "64"));
  EXPECT_EQ(CheckItem(mixed), 1);
}

TEST_F(ItemChecksTest, SixtyFourBitWindowsChecksEveryEntryInPlace) {
  TempMachine machine(WindowsArch::X64);
  script_.check = {{"x64-only", -2}, {"plain", 1}};
  ConfigItem mixed;
  mixed.detects = {Detect("x64-only", "scripted", "64"), Detect("plain", "scripted")};
  // On 64-bit Windows both entries are checked and their states are stored on the item itself.
  EXPECT_EQ(CheckItem(mixed), -2);
  EXPECT_EQ(mixed.detects[0].state, -2);
  EXPECT_EQ(mixed.detects[1].state, 1);
}

TEST(ItemChecksRegistryTest, RegistryCategoryIsCheckedAndRepaired) {
  RegisterCheckKinds();
  TempMachine machine;
  ConfigEntry entry;
  entry.text = "HKCU\\Software\\KavrelExecutorTest";
  entry.SetAttribute("type", "reg_dword");
  entry.SetAttribute("name", "Level");
  entry.SetAttribute("value", "3");
  ConfigCategory category{"registry", {entry}};

  // Level does not exist yet, so the check fails; the fix writes 3, and then the check succeeds.
  EXPECT_EQ(CheckCategory(category, false), -2);
  EXPECT_EQ(category.entries[0].state, -2);
  EXPECT_EQ(FixCategory(category), 2);
  EXPECT_EQ(Platform::RegReadDword(Platform::HKEY_CURRENT_USER, u"Software\\KavrelExecutorTest", u"Level", 0),
            3u);
  EXPECT_EQ(CheckCategory(category, false), 2);

  // The same entry as an item's detect entry.
  ConfigItem item;
  item.detects = {entry};
  // A detect entry needs dtype to pick its kind; a category takes its kind from the category name.
  item.detects[0].SetAttribute("dtype", "registry");
  EXPECT_EQ(CheckItem(item), 2);
  Platform::RegWriteDword(Platform::HKEY_CURRENT_USER, u"Software\\KavrelExecutorTest", u"Level", 4);
  // Once Level holds 4 instead of 3, the item check fails.
  EXPECT_EQ(CheckItem(item), -2);
}

}  // namespace
}  // namespace Kavrel::Assistant
