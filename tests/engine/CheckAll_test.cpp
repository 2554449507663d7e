// The two runners every kind shares: which slots they call, in which order, what they
// return and which entry states they leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ICheckFix.h"
#include "tests/engine/ScriptedKind.h"

namespace Kavrel::Assistant {
namespace {

using Testing::Script;
using Testing::ScriptedKind;

// A state no runner writes, to see which entries a run left alone.
constexpr std::int32_t kUntouched = 7;

// Entries named a, b, c ... each starting in `state`.
std::vector<ConfigEntry> Entries(std::size_t count, std::int32_t state) {
  std::vector<ConfigEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].text = std::string(1, static_cast<char>('a' + i));
    entries[i].state = state;
  }
  return entries;
}

std::vector<std::int32_t> States(const std::vector<ConfigEntry>& entries) {
  std::vector<std::int32_t> states;
  for (const ConfigEntry& entry : entries) states.push_back(entry.state);
  return states;
}

struct CheckCase {
  const char* name;
  std::vector<std::int32_t> codes;  // CheckEntry's answer for a, b, c ...
  bool stop;
  std::int32_t beginCheck;
  std::int32_t endCheck;
  std::int32_t expected;
  std::vector<std::int32_t> states;
  std::vector<std::string> calls;
};

TEST(CheckAllTest, ResultsStatesAndCalls) {
  // clang-format off
  const std::vector<CheckCase> cases = {
      // name, CheckEntry codes, stop, BeginCheck, EndCheck, result, states, calls
      {"all in order", {2, 2}, false, 2, 2, 2, {2, 2},
       {"BeginCheck", "Check a", "Check b", "EndCheck"}},
      {"nothing to check", {}, false, 2, 2, 2, {},
       {"BeginCheck", "EndCheck"}},
      {"outdated entry", {2, 1, 2}, false, 2, 2, 1, {2, 1, 2},
       {"BeginCheck", "Check a", "Check b", "Check c", "EndCheck"}},
      {"failure wins over a later outdated entry", {-2, 1}, false, 2, 2, -2, {-2, 1},
       {"BeginCheck", "Check a", "Check b"}},
      {"failure wins over an earlier outdated entry", {1, -2}, false, 2, 2, -2, {1, -2},
       {"BeginCheck", "Check a", "Check b"}},
      {"a later failure replaces an earlier one", {-2, -3, 2}, false, 2, 2, -3, {-2, -3, 2},
       {"BeginCheck", "Check a", "Check b", "Check c"}},
      {"stop: the first failure ends the run, the rest reads 0", {2, -2, 2}, true, 2, 2, -2, {2, -2, 0},
       {"BeginCheck", "Check a", "Check b"}},
      {"stop: outdated does not stop", {1, 2}, true, 2, 2, 1, {1, 2},
       {"BeginCheck", "Check a", "Check b", "EndCheck"}},
      {"begin fails: entries untouched", {2, 2}, false, -4, 2, -4, {kUntouched, kUntouched},
       {"BeginCheck"}},
      {"end fails", {2, 2}, false, 2, -1, -1, {2, 2},
       {"BeginCheck", "Check a", "Check b", "EndCheck"}},
      {"end fails over outdated", {1}, true, 2, -2, -2, {1},
       {"BeginCheck", "Check a", "EndCheck"}},
  };
  // clang-format on
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConfigEntry> entries = Entries(c.codes.size(), kUntouched);
    Script script;
    for (std::size_t i = 0; i < c.codes.size(); ++i) script.check[entries[i].text] = c.codes[i];
    script.beginCheck = c.beginCheck;
    script.endCheck = c.endCheck;
    ScriptedKind kind(script);

    EXPECT_EQ(kind.CheckAll(entries.data(), entries.size(), c.stop), c.expected);
    EXPECT_EQ(States(entries), c.states);
    EXPECT_EQ(script.calls, c.calls);
  }
}

struct FixCase {
  const char* name;
  std::vector<std::int32_t> before;  // states left by the last check
  std::vector<std::int32_t> fixes;   // FixEntry's answer for a, b, c ...
  std::int32_t beginFix;
  std::int32_t endFix;
  std::int32_t expected;
  std::vector<std::int32_t> after;
  std::vector<std::string> calls;
};

TEST(FixAllTest, RepairsWhatIsNotInOrder) {
  // clang-format off
  const std::vector<FixCase> cases = {
      // name, states before, FixEntry codes, BeginFix, EndFix, result, states after, calls
      {"entries in order are skipped, unchecked ones repaired", {2, 0, -2}, {2, 2, 2}, 2, 2, 2, {2, 2, 2},
       {"BeginFix", "Fix b", "Fix c", "EndFix"}},
      {"outdated and switched-off entries are repaired", {1, -3}, {2, 2}, 2, 2, 2, {2, 2},
       {"BeginFix", "Fix a", "Fix b", "EndFix"}},
      {"the first failed repair ends the run", {-2, -2, -2}, {2, -1, 2}, 2, 2, -1, {2, -1, -2},
       {"BeginFix", "Fix a", "Fix b"}},
      {"nothing to repair still ends the run", {2, 2}, {-2, -2}, 2, -4, -4, {2, 2},
       {"BeginFix", "EndFix"}},
      {"begin fails: nothing repaired", {-2}, {2}, -2, 2, -2, {-2},
       {"BeginFix"}},
  };
  // clang-format on
  for (const FixCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConfigEntry> entries = Entries(c.before.size(), 0);
    Script script;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      entries[i].state = c.before[i];
      script.fix[entries[i].text] = c.fixes[i];
    }
    script.beginFix = c.beginFix;
    script.endFix = c.endFix;
    ScriptedKind kind(script);

    EXPECT_EQ(kind.FixAll(entries.data(), entries.size()), c.expected);
    EXPECT_EQ(States(entries), c.after);
    EXPECT_EQ(script.calls, c.calls);
  }
}

}  // namespace
}  // namespace Kavrel::Assistant
