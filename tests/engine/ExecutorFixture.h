// A fresh emulated computer, a check list read from XML, a scripted kind under the key
// "scripted", and RunCheck's answers as UTF-8 texts. Everything the executor keeps
// process-wide (named checks, installer, progress sink, document) is emptied after each
// test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/Variant.h"
#include "engine/CheckKinds.h"
#include "engine/ConfigDocument.h"
#include "engine/Executor.h"
#include "engine/ItemInstaller.h"
#include "engine/NamedChecks.h"
#include "platform/kernel/Text.h"
#include "support/TempMachine.h"
#include "tests/engine/ScriptedKind.h"

namespace Kavrel::Assistant::Testing {

class ExecutorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCheckKinds();
    UseMachine(Platform::WindowsArch::X64);
  }

  void TearDown() override {
    for (std::string_view name : kNamedCheckNames) RegisterNamedCheck(name, nullptr);
    RegisterBuiltInCertificateCheck(nullptr);
    SetItemInstaller({});
    SetProgressSink(nullptr);
    PublishConfigDocument(nullptr);
  }

  void UseMachine(Platform::WindowsArch arch) {
    machine_.reset();
    machine_ = std::make_unique<Kavrel::Test::TempMachine>(arch);
  }
  Kavrel::Test::TempMachine& Machine() { return *machine_; }

  static void Load(const std::string& xml) {
    auto document = std::make_shared<ConfigDocument>();
    ASSERT_TRUE(document->ParseConfiguration(xml)) << xml;
    PublishConfigDocument(std::move(document));
  }

  // The answer's text, "<empty>" when RunCheck left it empty.
  static std::string Ask(const VARIANT& argument, bool checkOnly, bool uninstall) {
    VARIANT result;
    RunCheck(argument, checkOnly, &result, uninstall);
    if (result.vt == VT_EMPTY) return "<empty>";
    if (result.vt != VT_BSTR) return "<vt " + std::to_string(result.vt) + ">";
    return Platform::Utf16ToUtf8(result.bstrVal);
  }
  static std::string Check(const VARIANT& argument) { return Ask(argument, true, false); }
  static std::string Fix(const VARIANT& argument) { return Ask(argument, false, false); }
  static std::string Uninstall(const VARIANT& argument) { return Ask(argument, false, true); }

  static VARIANT Name(const std::string& utf8) { return Variant::Bstr(Platform::Utf8ToUtf16(utf8)); }
  static VARIANT Index(std::int32_t index) { return Variant::I4(index); }

  Script script_;

 private:
  ScopedScriptedKind kind_{"scripted", script_};
  std::unique_ptr<Kavrel::Test::TempMachine> machine_;
};

}  // namespace Kavrel::Assistant::Testing
