// RunCheck with an item index: the page status, which repair runs for which check
// result, what the installer is handed on 32- and 64-bit Windows, switching add-ons
// back on through the COM kind, uninstalling, the older-product fallback and the
// download progress of a repair.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/ProgressObserver.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "tests/engine/ExecutorFixture.h"

namespace Kavrel::Assistant {
namespace {

using Platform::WindowsArch;

// What the installer was handed.
struct InstallCall {
  // Compared by address with the document's item: equal on 64-bit Windows, a separate item on
  // 32-bit.
  ConfigItem* item;
  // Copied while the call runs, so later changes to the item do not show.
  std::vector<std::string> installers;
  std::size_t detects;
  // RepairItemIndex() as it stood during the install.
  std::int32_t repairIndex;
  Network::DownloadNotifyFunction observer;
  std::int32_t context;
};

// Fixture shared by the item tests: installs_ and uninstalls_ collect what the installer sides
// saw, in call order.
class ExecutorItemsTest : public Testing::ExecutorFixture {
 protected:
  // An installer that records its calls and, when `installWorks`, puts the detect
  // entries of the document's item at `installIndex` in order.
  void PlugInInstaller() {
    // The install side marks the detects of the document's item at RepairItemIndex(), not of the
    // item it is handed, because on 32-bit Windows that item is a copy without detect entries; it
    // returns kCheckInOrder even when installWorks_ is false, so only the check that follows tells
    // success from failure.
    SetItemInstaller(
        {[this](ConfigItem& item, Network::DownloadNotifyFunction observer, std::int32_t context) {
           InstallCall call{&item, {}, item.detects.size(), RepairItemIndex(), observer, context};
           for (const ConfigEntry& e : item.installers) call.installers.push_back(e.text);
           installs_.push_back(call);
           ConfigItem* repaired = TheConfigDocument()->GetItem(RepairItemIndex());
           if (installWorks_ && repaired)
             for (const ConfigEntry& e : repaired->detects) script_.check[e.text] = 2;
           return kCheckInOrder;
         },
         [this](ConfigItem& item) {
           // The uninstaller marks every detect of the item as missing (-2), so the check after it
           // reports that item as not installed.
           uninstalls_.push_back(&item);
           for (const ConfigEntry& e : item.detects) script_.check[e.text] = -2;
           return true;
         }});
  }

  // Builds the exact answer text; IndexAnswer(3, 2) gives { "index" : 3, "result" : 2} with no
  // blank before the closing brace.
  static std::string IndexAnswer(std::int32_t index, std::int32_t status) {
    return "{ \"index\" : " + std::to_string(index) + ", \"result\" : " + std::to_string(status) + "}";
  }

  // Read at each install call through the captured this.
  bool installWorks_ = true;
  std::vector<InstallCall> installs_;
  std::vector<ConfigItem*> uninstalls_;
};

// One item per check result; the scripted kind answers by the detect entry's text.
constexpr const char* kOneItemPerResult = R"(<checkitems>
  <item name="in order"><detect dtype="scripted">in-order</detect><installer>a.exe</installer></item>
  <item name="switched off"><detect dtype="scripted">switched-off</detect><installer>b.exe</installer></item>
  <item name="outdated"><detect dtype="scripted">outdated</detect><installer>c.exe</installer></item>
  <item name="missing"><detect dtype="scripted">missing</detect><installer>d.exe</installer></item>
  <item name="cannot"><detect dtype="scripted">cannot</detect><installer>e.exe</installer></item>
  <item name="unknown kind"><detect dtype="nonesuch">f</detect><installer>f.exe</installer></item>
  <item name="declined"><detect dtype="scripted">declined</detect><installer>g.exe</installer></item>
</checkitems>)";

// Script codes per detect text: 2 in order, -3 switched off, 1 outdated, -2 missing, -1 cannot
// check, -4 declined; the unknown-kind item has no script entry.
void ScriptOneItemPerResult(Testing::Script& script) {
  script.check = {{"in-order", 2}, {"switched-off", -3}, {"outdated", 1},
                  {"missing", -2}, {"cannot", -1},       {"declined", -4}};
}

TEST_F(ExecutorItemsTest, CheckReportsThePageStatus) {
  Load(kOneItemPerResult);
  ScriptOneItemPerResult(script_);
  PlugInInstaller();
  SetRepairItemIndex(-1);
  // The page status follows the check: in order 0, switched off 1, outdated 2, and missing,
  // cannot, unknown kind and declined all 3.
  const std::int32_t statuses[] = {0, 1, 2, 3, 3, 3, 3};
  for (std::int32_t index = 0; index < 7; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(Check(Index(index)), IndexAnswer(index, statuses[index]));
    // The index given through Variant::Int answers the same as through Variant::I4.
    EXPECT_EQ(Check(Variant::Int(index)), IndexAnswer(index, statuses[index]));
  }
  // Checking repairs nothing and is not a repair.
  EXPECT_TRUE(installs_.empty());
  // Set to -1 beforehand, so this shows checking leaves the repair index alone.
  EXPECT_EQ(RepairItemIndex(), -1);
}

TEST_F(ExecutorItemsTest, ArgumentsThatNameNoItemLeaveTheAnswerEmpty) {
  Load(kOneItemPerResult);
  ScriptOneItemPerResult(script_);
  PlugInInstaller();
  SetRepairItemIndex(-1);
  // Indexes outside 0..6 and arguments of types other than the two integer ones.
  const std::vector<std::pair<const char*, VARIANT>> cases = {
      {"one past the last", Index(7)},       {"negative", Index(-1)},
      {"most negative", Index(INT_MIN)},     {"largest", Index(INT_MAX)},
      {"boolean true", Variant::Bool(true)}, {"boolean false", Variant::Bool(false)},
      {"unsigned", Variant::UI4(0)},         {"double", Variant::R8(0.0)},
      {"empty", Variant::Empty()},           {"callback", Variant::Dispatch(0)},
  };
  for (const auto& [name, argument] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Check(argument), "<empty>");
    EXPECT_EQ(Fix(argument), "<empty>");
    EXPECT_EQ(Uninstall(argument), "<empty>");
  }
  EXPECT_TRUE(installs_.empty());
  EXPECT_TRUE(uninstalls_.empty());
  EXPECT_EQ(RepairItemIndex(), -1);
  // No scripted call at all: such arguments are turned away before any kind is run.
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(ExecutorItemsTest, RepairInstallsOnlyWhatIsMissingOutdatedOrSwitchedOff) {
  struct Case {
    std::int32_t index;
    bool installs;
    std::int32_t statusAfter;
  };
  const Case cases[] = {
      {0, false, 0},
      // No add-on entry to switch on, so the item still checks as switched off and
      // its packages are installed.
      {1, true, 0},
      {2, true, 0},
      {3, true, 0},
      {4, false, 3},  // a check that cannot be done is not repaired
      {5, false, 3},  // nor an entry of an unknown kind
      {6, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // Reloaded and rescripted each round because the previous repair's installer rewrote
    // script_.check.
    Load(kOneItemPerResult);
    ScriptOneItemPerResult(script_);
    PlugInInstaller();
    installs_.clear();

    EXPECT_EQ(Fix(Index(c.index)), IndexAnswer(c.index, c.statusAfter));
    // Fix records the index as the repair index even when nothing gets installed.
    EXPECT_EQ(RepairItemIndex(), c.index);
    ASSERT_EQ(installs_.size(), c.installs ? 1u : 0u);
    if (!c.installs) continue;
    const InstallCall& call = installs_[0];
    // On 64-bit Windows the installer gets the document's own item.
    EXPECT_EQ(call.item, TheConfigDocument()->GetItem(c.index));
    EXPECT_EQ(call.repairIndex, c.index);
    // The installer's download progress goes through RepairProgressObserver, with context 0.
    EXPECT_EQ(call.observer, &RepairProgressObserver);
    EXPECT_EQ(call.context, 0);
  }
}

TEST_F(ExecutorItemsTest, AFailedInstallIsReportedByTheCheckAfterIt) {
  Load(kOneItemPerResult);
  ScriptOneItemPerResult(script_);
  installWorks_ = false;
  PlugInInstaller();
  // With installWorks_ false the detect codes stay as scripted: the missing item rechecks as 3,
  // the outdated one as 2, and both installs were attempted.
  EXPECT_EQ(Fix(Index(3)), IndexAnswer(3, 3));
  EXPECT_EQ(Fix(Index(2)), IndexAnswer(2, 2));
  EXPECT_EQ(installs_.size(), 2u);
}

TEST_F(ExecutorItemsTest, WithoutAnInstallerARepairOnlyChecksAgain) {
  Load(kOneItemPerResult);
  ScriptOneItemPerResult(script_);
  // With no installer plugged in, the missing item stays missing after Fix, and uninstalling the
  // in-order item leaves it in order.
  EXPECT_EQ(Fix(Index(3)), IndexAnswer(3, 3));
  EXPECT_EQ(Uninstall(Index(0)), IndexAnswer(0, 0));
}

constexpr const char* kItemWithBitInstallers = R"(<checkitems>
  <item name="client" flag="client">
    <detect dtype="scripted">client</detect>
    <detect dtype="scripted" bit="64">client-x64</detect>
    <installer>setup.exe</installer>
    <installer bit="64">setup64.exe</installer>
    <installer bit="32">setup32.exe</installer>
  </item>
</checkitems>)";

// Packages without bit and with bit 32 go to the installer in document order, on an item that is
// not the document's own and has no detect entries.
TEST_F(ExecutorItemsTest, ThirtyTwoBitWindowsInstallsOnlyItsPackagesWithoutDetectEntries) {
  UseMachine(WindowsArch::X86);
  Load(kItemWithBitInstallers);
  script_.check = {{"client", -2}, {"client-x64", -2}};
  installWorks_ = false;
  PlugInInstaller();

  // The failed install leaves both detects missing, so the repair reports 3.
  EXPECT_EQ(Fix(Index(0)), IndexAnswer(0, 3));
  ASSERT_EQ(installs_.size(), 1u);
  EXPECT_NE(installs_[0].item, TheConfigDocument()->GetItem(0));
  EXPECT_EQ(installs_[0].installers, (std::vector<std::string>{"setup.exe", "setup32.exe"}));
  EXPECT_EQ(installs_[0].detects, 0u);
  // The check after the install skips the 64-bit entry.
  script_.check["client"] = 2;
  EXPECT_EQ(Check(Index(0)), IndexAnswer(0, 0));
}

TEST_F(ExecutorItemsTest, SixtyFourBitWindowsInstallsEverything) {
  Load(kItemWithBitInstallers);
  script_.check = {{"client", 2}, {"client-x64", -2}};
  installWorks_ = false;
  PlugInInstaller();

  // client-x64 stays missing, so the item still reports 3 though "client" is in order.
  EXPECT_EQ(Fix(Index(0)), IndexAnswer(0, 3));
  ASSERT_EQ(installs_.size(), 1u);
  EXPECT_EQ(installs_[0].item, TheConfigDocument()->GetItem(0));
  // All three packages in document order, and both detect entries stay on the item.
  EXPECT_EQ(installs_[0].installers, (std::vector<std::string>{"setup.exe", "setup64.exe", "setup32.exe"}));
  EXPECT_EQ(installs_[0].detects, 2u);
}

TEST_F(ExecutorItemsTest, UninstallRunsTheUninstallerAndReportsTheCheckAfterIt) {
  Load(kOneItemPerResult);
  ScriptOneItemPerResult(script_);
  PlugInInstaller();
  SetRepairItemIndex(-1);
  // The uninstaller scripted the in-order detect as missing, so the check after it gives 3; an
  // uninstall is not a repair, so the index stays -1.
  EXPECT_EQ(Uninstall(Index(0)), IndexAnswer(0, 3));
  EXPECT_EQ(uninstalls_, (std::vector<ConfigItem*>{TheConfigDocument()->GetItem(0)}));
  EXPECT_TRUE(installs_.empty());
  EXPECT_EQ(RepairItemIndex(), -1);
}

TEST_F(ExecutorItemsTest, RepairReportsDownloadProgressForTheItem) {
  Load(kOneItemPerResult);
  ScriptOneItemPerResult(script_);
  std::vector<std::tuple<std::int32_t, std::int32_t, bool>> reports;
  SetProgressSink([&reports](std::int32_t percent, std::int32_t index, bool ok) {
    reports.emplace_back(percent, index, ok);
  });
  // The second member is nullptr: this installer has no uninstall side.
  SetItemInstaller({[](ConfigItem&, Network::DownloadNotifyFunction observer, std::int32_t context) {
                      for (std::int32_t percent : {0, 1, 2, 50, 99}) {
                        Network::DownloadProgress record;
                        record.percent = percent;
                        record.ok = true;
                        observer(&record);
                      }
                      Network::DownloadProgress failure;
                      failure.percent = -1;
                      observer(&failure);
                      return kCheckFailed;
                    },
                    nullptr});
  // The installer returns kCheckFailed and the missing item rechecks as 3.
  EXPECT_EQ(Fix(Index(3)), IndexAnswer(3, 3));
  // As asserted: 0, 2 and 50 pass through, 1 is not reported, 99 is reported as 100, and the -1
  // record as 100 with ok false, each with item index 3.
  EXPECT_EQ(reports, (std::vector<std::tuple<std::int32_t, std::int32_t, bool>>{
                         {0, 3, true}, {2, 3, true}, {50, 3, true}, {100, 3, true}, {100, 3, false}}));
}

// Add-ons through the real COM kind: a class registered with its file, switched off by
// the browser's per-user settings.
class ExecutorAddOnTest : public ExecutorItemsTest {
 protected:
  static constexpr const char16_t* kSettings =
      u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\";

  // Creates the add-on file on drive C, registers it as the class's InprocServer32 default value
  // in the given registry view (0 for the default view), and when switchedOff sets the per-user
  // Flags value to 1.
  void RegisterAddOn(const std::u16string& clsid, const std::string& hostFile,
                     const std::u16string& windowsPath, Platform::REGSAM view, bool switchedOff) {
    const auto file = Machine().Machine().DriveC() / hostFile;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "add-on";
    ASSERT_EQ(Platform::RegWriteString(Platform::HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\InprocServer32",
                                       u"", windowsPath, view),
              Platform::ERROR_SUCCESS);
    if (switchedOff) {
      ASSERT_EQ(Platform::RegWriteDword(Platform::HKEY_CURRENT_USER, kSettings + clsid, u"Flags", 1),
                Platform::ERROR_SUCCESS);
    }
  }

  // Flags defaults to 0 when absent; only the value 1 counts as switched off.
  static bool SwitchedOff(const std::u16string& clsid) {
    return Platform::RegReadDword(Platform::HKEY_CURRENT_USER, kSettings + clsid, u"Flags", 0) == 1;
  }
};

TEST_F(ExecutorAddOnTest, ASwitchedOffAddOnIsSwitchedBackOnWithoutInstalling) {
  RegisterAddOn(u"{11111111-2222-3333-4444-555555555555}", "Addon/addon.dll", u"C:\\Addon\\addon.dll", 0,
                true);
  Load(R"(<checkitems><item name="control">
            <detect dtype="clsid">{11111111-2222-3333-4444-555555555555}</detect>
            <installer>control.exe</installer></item></checkitems>)");
  PlugInInstaller();

  // The repair clears the switch-off through the COM kind alone, so the installer is never called.
  EXPECT_EQ(Check(Index(0)), IndexAnswer(0, 1));
  EXPECT_EQ(Fix(Index(0)), IndexAnswer(0, 0));
  EXPECT_FALSE(SwitchedOff(u"{11111111-2222-3333-4444-555555555555}"));
  EXPECT_TRUE(installs_.empty());
}

TEST_F(ExecutorAddOnTest, AnAddOnOnlyInTheSixtyFourBitViewIsInstalledInstead) {
  // Switching add-ons on looks at the 32-bit program's view, where this one is not
  // registered; so the item still checks as switched off and is installed.
  RegisterAddOn(u"{AAAAAAAA-2222-3333-4444-555555555555}", "Addon64/addon.dll", u"C:\\Addon64\\addon.dll",
                Platform::KEY_WOW64_64KEY, true);
  Load(R"(<checkitems><item name="control64">
            <detect dtype="clsid" bit="64">{AAAAAAAA-2222-3333-4444-555555555555}</detect>
            <installer>control64.exe</installer></item></checkitems>)");
  installWorks_ = false;
  PlugInInstaller();

  EXPECT_EQ(Check(Index(0)), IndexAnswer(0, 1));
  // Still 1 after the repair: the install is attempted but installWorks_ is false, and Flags stays
  // 1 in the per-user settings.
  EXPECT_EQ(Fix(Index(0)), IndexAnswer(0, 1));
  ASSERT_EQ(installs_.size(), 1u);
  EXPECT_EQ(installs_[0].item, TheConfigDocument()->GetItem(0));
  EXPECT_TRUE(SwitchedOff(u"{AAAAAAAA-2222-3333-4444-555555555555}"));
}

// A file detect with a version on a file carrying no version information counts as outdated, and
// with the add-on in order the item reports 2.
TEST_F(ExecutorAddOnTest, AnOutdatedFileBesideAnAddOnInOrderIsAnUpgrade) {
  RegisterAddOn(u"{BBBBBBBB-2222-3333-4444-555555555555}", "Addon/addon.dll", u"C:\\Addon\\addon.dll", 0,
                false);
  const auto client = Machine().Machine().DriveC() / "Client/client.exe";
  std::filesystem::create_directories(client.parent_path());
  std::ofstream(client) << "no version information";
  Load(R"(<checkitems><item name="client">
            <detect dtype="file" version="2.0.0.0">C:\Client\client.exe</detect>
            <detect dtype="clsid">{BBBBBBBB-2222-3333-4444-555555555555}</detect></item></checkitems>)");
  EXPECT_EQ(Check(Index(0)), IndexAnswer(0, 2));
}

TEST_F(ExecutorItemsTest, OlderProductsCountAsUpgradeAvailable) {
  // Files of two older products; the item's flag picks which set has to be present, and only both
  // of its files together give status 2.
  const std::vector<std::string> safeFiles = {"Kavrel-Drelt/npPavrikX-Drelt.dll",
                                              "Kavrel-Drelt/PavrikX-Drelt.dll"};
  const std::vector<std::string> signFiles = {"Kavrelsign-Drelt/npTessmor-Drelt.dll",
                                              "Kavrelsign-DreltNew/netVelmora-Drelt.exe"};
  struct Case {
    const char* name;
    WindowsArch arch;
    const char* flag;
    const char* systemFolder;  // below drive_c/Windows
    std::vector<std::string> files;
    const char* detect;
    std::int32_t status;
  };
  const std::vector<Case> cases = {
      {"safe, both files", WindowsArch::X86, "safe", "System32", safeFiles, "missing", 2},
      {"safe, one file", WindowsArch::X86, "safe", "System32", {safeFiles[0]}, "missing", 3},
      {"sign, both files", WindowsArch::X86, "sign", "System32", signFiles, "missing", 2},
      {"sign, one file", WindowsArch::X86, "sign", "System32", {signFiles[1]}, "missing", 3},
      {"safe with the other product's files", WindowsArch::X86, "safe", "System32", signFiles, "missing", 3},
      {"no flag", WindowsArch::X86, "", "System32", safeFiles, "missing", 3},
      // The 32-bit program finds system32 in SysWOW64 on 64-bit Windows.
      {"64-bit Windows, SysWOW64", WindowsArch::X64, "safe", "SysWOW64", safeFiles, "missing", 2},
      {"64-bit Windows, System32", WindowsArch::X64, "safe", "System32", safeFiles, "missing", 3},
      // Only a product that is not installed falls back.
      {"switched off", WindowsArch::X86, "safe", "System32", safeFiles, "switched-off", 1},
      {"unknown kind", WindowsArch::X86, "sign", "System32", signFiles, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine per case, so files written for earlier cases are gone.
    UseMachine(c.arch);
    for (const std::string& file : c.files) {
      const auto path = Machine().Machine().DriveC() / "Windows" / c.systemFolder / file;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << "older product";
    }
    // An empty detect text selects a kind that does not exist; with the sign files present this
    // item still reports 2.
    const std::string dtype = *c.detect ? "scripted" : "nonesuch";
    Load(std::string("<checkitems><item name=\"control\" flag=\"") + c.flag + "\"><detect dtype=\"" + dtype +
         "\">" + c.detect + "</detect></item></checkitems>");
    // Rescripted each round; "switched-off" keeps its status 1 instead of falling back.
    script_.check = {{"missing", -2}, {"switched-off", -3}};
    EXPECT_EQ(Check(Index(0)), IndexAnswer(0, c.status));
  }
}

}  // namespace
}  // namespace Kavrel::Assistant
