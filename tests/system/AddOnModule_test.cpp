/*
 * Tests the add-on module holder and the browser reset hooks against a test module that appends a
 * line to a record file each time it is loaded or freed, or a hook runs. KAVREL_TEST_ADDON_RECORD
 * names that file. Each test gets a fresh machine root and a record file in a temporary folder of
 * its own. The test then compares the record's exact text to see which calls happened and in what
 * order.
 */
#include "system/AddOnModule.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/kernel/WinPath.h"
#include "support/TempMachine.h"
#include "system/BrowserReset.h"

namespace Kavrel {
namespace {

using namespace Platform;

class AddOnModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    record_ = Kavrel::Test::MakeTempDir("kavrel-addon") / "record.txt";
    // The variable is set before each test body runs, so every load during the test can find where
    // to record.
    setenv("KAVREL_TEST_ADDON_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KAVREL_TEST_ADDON_RECORD");
    // Removes the whole temporary folder, including the bad.dll that the unloadable-module test
    // writes beside the record.
    std::filesystem::remove_all(record_.parent_path());
  }

  // Reads the whole file. A record that was never written gives an empty string, which is what
  // tests without a successful load expect.
  std::string Record() const {
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Puts `source` where the program looks for the vendor's module.
  static void Install(const std::filesystem::path& source) {
    // The module's Windows path is mapped into the temporary machine's host folder, so installing
    // touches only that root.
    const std::filesystem::path target = ToHostPath(CAddOnModule::ModulePath());
    std::filesystem::create_directories(target.parent_path());
    // overwrite_existing lets the unloadable-module loop install each bad file over the previous
    // one.
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  }

  Kavrel::Test::TempMachine machine_;
  std::filesystem::path record_;
};

TEST_F(AddOnModuleTest, PathIsBelowTheCommonProgramFilesOfA32BitProgram) {
  EXPECT_EQ(CAddOnModule::ModulePath(),
            ExpandEnvironmentStrings(u"%CommonProgramFiles%") + u"\\Kavrel\\Grelline\\Vexmoor.dll");
  // 64-bit Windows: the 32-bit program's common files.
  EXPECT_EQ(CAddOnModule::ModulePath(),
            u"C:\\Program Files (x86)\\Common Files\\Kavrel\\Grelline\\Vexmoor.dll");
}

TEST_F(AddOnModuleTest, ModuleIsLoadedAtTheStartAndFreedAtTheEnd) {
  Install(KAVREL_TEST_ADDON);
  {
    CAddOnModule holder;
    EXPECT_TRUE(holder.Loaded());
    EXPECT_EQ(Record(), "loaded\n");
    // Loading an already held module still reports true but records no second line, as the record
    // check after Free shows.
    EXPECT_TRUE(holder.Load());  // held once
    holder.Free();
    EXPECT_FALSE(holder.Loaded());
    EXPECT_EQ(Record(), "loaded\nfreed\n");
  }
  // The holder's end frees a module still held.
  { CAddOnModule holder; }
  // The second holder loads in its constructor and frees in its destructor, adding one more loaded
  // and freed pair.
  EXPECT_EQ(Record(), "loaded\nfreed\nloaded\nfreed\n");
}

TEST_F(AddOnModuleTest, MissingOrUnloadableModulesAreNotHeld) {
  {
    CAddOnModule holder;
    // Nothing is installed yet, so the constructor finds no file and holds nothing.
    EXPECT_FALSE(holder.Loaded());
  }
  // Not a module at all, and a Windows DLL's first bytes.
  for (const std::string& content : {std::string("garbage"), std::string("MZ\x90\0\3\0\0\0", 8)}) {
    const std::filesystem::path file = record_.parent_path() / "bad.dll";
    std::ofstream(file, std::ios::binary) << content;
    Install(file);
    CAddOnModule holder;
    EXPECT_FALSE(holder.Loaded());
    holder.Free();  // nothing held: nothing happens
  }
  // No load ever succeeded, so the record stays empty.
  EXPECT_EQ(Record(), "");
}

TEST_F(AddOnModuleTest, ResetsCallTheHooksInOrderAndNothingWithoutThem) {
  // Without hooks (the program's own state) nothing happens.
  ResetChrome(u"https://bank.example/");
  ResetFirefox(u"https://bank.example/");

  const WString path = FromHostPath(KAVREL_TEST_ADDON);
  // The module is loaded directly rather than through CAddOnModule, so the test controls which
  // hooks are set and when.
  const HCODEMODULE module = LoadCodeModuleW(path.c_str());
  ASSERT_NE(module, nullptr);
  BrowserResetHooks hooks;
  hooks.resetChrome = reinterpret_cast<ResetBrowserHook>(GetCodeProcAddress(module, "ResetChromeHook"));
  hooks.setChromeTrustUrl =
      reinterpret_cast<SetTrustUrlHook>(GetCodeProcAddress(module, "SetChromeTrustUrlHook"));
  hooks.resetFirefox = reinterpret_cast<ResetBrowserHook>(GetCodeProcAddress(module, "ResetFirefoxHook"));
  hooks.setFirefoxTrustUrl =
      reinterpret_cast<SetTrustUrlHook>(GetCodeProcAddress(module, "SetFirefoxTrustUrlHook"));
  EXPECT_EQ(GetCodeProcAddress(module, "NoSuchHook"), nullptr);
  // Once the hooks are set, each reset calls its reset hook and then its trust hook with the URL.
  // An empty URL is passed through as is, which gives a trusts line with nothing after it.
  SetBrowserResetHooks(hooks);
  ResetChrome(u"https://bank.example/");
  ResetFirefox(u"");
  // Setting an empty hook set makes the next reset record nothing, so no second reset line appears
  // before freed.
  SetBrowserResetHooks({});
  ResetChrome(u"https://other.example/");
  // Freed last, so the freed line closes the record.
  EXPECT_TRUE(FreeCodeModule(module));
  EXPECT_EQ(
      Record(),
      "loaded\nreset chrome\nchrome trusts https://bank.example/\nreset firefox\nfirefox trusts \nfreed\n");
}

}  // namespace
}  // namespace Kavrel
