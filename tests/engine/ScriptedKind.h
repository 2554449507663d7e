// A check kind whose answers the test scripts, for tests of the runners and the
// executor rather than of any real kind. Each entry is known by its text; every call is
// recorded in order ("BeginCheck", "Check a", "EndCheck", "BeginFix", "Fix a", "EndFix").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/HandlerTable.h"
#include "engine/ICheckFix.h"

namespace Kavrel::Assistant::Testing {

struct Script {
  // CheckEntry's code per entry text; an entry not listed is in order (2).
  std::map<std::string, std::int32_t> check;
  // FixEntry's code per entry text (not listed: 2). A fix that gives 2 puts the entry in
  // order for later checks, as a real repair would.
  std::map<std::string, std::int32_t> fix;
  std::int32_t beginCheck = 2;
  std::int32_t endCheck = 2;
  std::int32_t beginFix = 2;
  std::int32_t endFix = 2;
  std::vector<std::string> calls;
};

class ScriptedKind : public ICheckFix {
 public:
  explicit ScriptedKind(Script& script, bool* destroyed = nullptr) : script_(script), destroyed_(destroyed) {}
  ~ScriptedKind() override {
    if (destroyed_) *destroyed_ = true;
  }

  CheckResult BeginCheck() override { return Record("BeginCheck", script_.beginCheck); }
  CheckResult CheckEntry(const ConfigEntry& entry) override {
    const auto it = script_.check.find(entry.text);
    return Record("Check " + entry.text, it == script_.check.end() ? 2 : it->second);
  }
  CheckResult EndCheck() override { return Record("EndCheck", script_.endCheck); }
  CheckResult BeginFix() override { return Record("BeginFix", script_.beginFix); }
  CheckResult FixEntry(const ConfigEntry& entry) override {
    const auto it = script_.fix.find(entry.text);
    const std::int32_t code = it == script_.fix.end() ? 2 : it->second;
    if (code == 2) script_.check[entry.text] = 2;
    return Record("Fix " + entry.text, code);
  }
  CheckResult EndFix() override { return Record("EndFix", script_.endFix); }

 private:
  // Scripts may answer any number, as a kind written elsewhere could.
  CheckResult Record(std::string call, std::int32_t code) {
    script_.calls.push_back(std::move(call));
    return static_cast<CheckResult>(code);
  }

  Script& script_;
  bool* destroyed_;
};

// Registers a scripted kind under key for the life of the object.
class ScopedScriptedKind {
 public:
  ScopedScriptedKind(std::string key, Script& script) : key_(std::move(key)) {
    RegisterHandler(key_, std::make_unique<ScriptedKind>(script));
  }
  ~ScopedScriptedKind() { RegisterHandler(key_, nullptr); }
  ScopedScriptedKind(const ScopedScriptedKind&) = delete;
  ScopedScriptedKind& operator=(const ScopedScriptedKind&) = delete;

 private:
  std::string key_;
};

}  // namespace Kavrel::Assistant::Testing
