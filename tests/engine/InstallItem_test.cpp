// Installing and removing items: the installer entries in order, the repair of the
// detect entries that still fail, the download progress handed to the observer, the
// uninstallers by command and by registered id, and whether an install is running.
#include "engine/InstallItem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/FeatureSwitches.h"
#include "engine/ChangesInProgress.h"
#include "engine/CheckKinds.h"
#include "engine/ConfigDocument.h"
#include "engine/FileVerify.h"
#include "engine/HandlerTable.h"
#include "platform/kernel/Elevation.h"
#include "platform/kernel/Environment.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "platform/winhttp/TlsTrust.h"
#include "tests/engine/InstallTestSupport.h"
#include "tests/net/NetTestSupport.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;
namespace fs = std::filesystem;
using InstallTest::Entry;
using InstallTest::Lines;

// Ends in a backslash so that a registered id can be appended directly.
constexpr char16_t kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Guards g_progress, since Observe can run on the download's thread.
std::mutex g_lock;
InstallTest::LogLines g_log;
std::vector<Network::DownloadProgress> g_progress;

int CollectLog(const char* text) {
  g_log.Add(text);
  return 1;
}
// Copies every progress report and returns true for each one.
bool Observe(const Network::DownloadProgress* progress) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_progress.push_back(*progress);
  return true;
}
bool Logged(const std::string& fragment) { return g_log.Has(fragment); }

class InstallItemTest : public NetTest::ServerTest {
 protected:
  // Starts the test server, registers the kinds, trusts the server's CA, forces elevation, sets
  // the download folder switch to 0 and installs the log collector.
  void SetUp() override {
    NetTest::ServerTest::SetUp();
    RegisterCheckKinds();
    SetExtraTrustedAuthorities(server_->CaFile());
    SetElevatedForTesting(true);
    SetFeatureSwitch(kSwitchDownloadFolder, 0);
    g_log.Clear();
    g_progress.clear();
    SetVerifyLogWriter(&CollectLog);
    fs::create_directories(machine_.Root() / "out");
  }
  // Undoes SetUp's writer, elevation override and extra CA, and unpublishes any config document.
  void TearDown() override {
    SetVerifyLogWriter(nullptr);
    SetElevatedForTesting(std::nullopt);
    SetExtraTrustedAuthorities({});
    PublishConfigDocument(nullptr);
  }

  // out lies under the machine root, outside drive C, and is where the scripts record their
  // arguments.
  fs::path Out(const std::string& name) const { return machine_.Root() / "out" / name; }
  fs::path Drive(const std::string& relative) { return machine_.Machine().DriveC() / relative; }

  // A script at a host path that records its arguments into out/<record>, runs `more`
  // and is executable.
  void Program(const fs::path& host, const std::string& record, const std::string& more = "") {
    fs::create_directories(host.parent_path());
    // Each argument goes on its own line of the record file, so Lines() returns the argument list,
    // e.g. {"--all", "/S"}.
    std::ofstream(host) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << Out(record).string()
                        << "'\n" << more;
    // owner_all includes the execute bit the host needs to run the script.
    fs::permissions(host, fs::perms::owner_all);
  }
  // A package served as /files/<name> that runs `body` (a shell script's lines).
  static void Package(const std::string& name, const std::string& body) {
    // Written into the server's file root, so Http/Https("files/<name>") serve it.
    std::ofstream(*root_ / name, std::ios::binary) << "#!/bin/sh\n" << body;
  }
};

TEST_F(InstallItemTest, InstallersInOrderThenTheDetectEntriesThatStillFail) {
  // The package puts the product's file in place; the registry value is left to the
  // repair of its detect entry.
  Package("tool-setup.exe", "mkdir -p '" + Drive("App").string() + "' && echo tool > '" +
                                Drive("App/tool.dll").string() + "'\necho ran >> '" + Out("ran").string() + "'\n");
  ConfigItem item;
  item.installers = {Entry(Http("files/tool-setup.exe"), {}),  // untrusted: skipped, logged
                     Entry(Https("files/tool-setup.exe"), {})};
  item.detects = {Entry("C:\\App\\tool.dll", {{"dtype", "file"}}),
                  Entry("HKCU\\Software\\KavrelTest", {{"dtype", "registry"}, {"type", "reg_dword"},
                                                        {"name", "Level"}, {"value", "3"}})};

  // 2: the http entry is skipped, the https package runs once, and then the failing registry
  // detect entry is repaired, setting Level to 3.
  EXPECT_EQ(InstallItem(item, &Observe, 42), 2);
  EXPECT_EQ(Lines(Out("ran")), std::vector<std::string>{"ran"}) << "the trusted package ran once";
  EXPECT_TRUE(Logged("既非https地址也未配置摘要"));
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software\\KavrelTest", u"Level", 0), 3u);
  // InstallItem writes the observer and its context into each installer entry, including the
  // skipped one.
  for (const ConfigEntry& e : item.installers) {
    EXPECT_EQ(e.downloadObserver, &Observe);
    EXPECT_EQ(e.observerContext, 42);
  }
  ASSERT_FALSE(g_progress.empty());
  // The context 42 reaches the observer as the userData pointer of every report.
  for (const auto& p : g_progress) EXPECT_EQ(p.userData, reinterpret_cast<void*>(42));
  EXPECT_EQ(g_progress.back().percent, 100);
}

TEST_F(InstallItemTest, StopsAtTheFirstDetectEntryItsRepairCannotMend) {
  ConfigItem item;
  item.detects = {Entry("C:\\App\\missing.dll", {{"dtype", "file"}}),  // no "remote": cannot be repaired
                  Entry("HKCU\\Software\\KavrelTest", {{"dtype", "registry"}, {"type", "reg_dword"},
                                                        {"name", "Level"}, {"value", "3"}})};
  // -1: the file entry fails and its repair cannot mend it, so InstallItem stops there.
  EXPECT_EQ(InstallItem(item, &Observe, 7), -1);
  EXPECT_EQ(item.detects[0].observerContext, 7) << "a file entry's repair reports its download";
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software\\KavrelTest", u"Level", 0), 0u)
      << "the entries after it are not repaired";

  // Without an "install" kind the packages are skipped; the detect entries still count.
  RegisterHandler("install", nullptr);
  ConfigItem bare;
  bare.installers = {Entry(Https("files/none.exe"), {})};
  // With no detect entries nothing can fail, so the result is 2 even though no package was
  // fetched.
  EXPECT_EQ(InstallItem(bare, &Observe, 0), 2);
  EXPECT_EQ(server_->Stats().requests, 0);
}

TEST_F(InstallItemTest, LargeSlowPackageReportsProgressAllTheWay) {
  // About 3 MiB, sent at 2 MiB/s.
  std::string padding;
  // 48 × 1024 lines of 64 bytes ("# ", 61 x and a newline) make 3,145,728 bytes, 3 MiB; at
  // 2,097,152 bytes a second the download takes about 1.5 s.
  for (int line = 0; line < 48 * 1024; ++line) padding += "# " + std::string(61, 'x') + "\n";
  Package("big-setup.exe", "echo ran > '" + Out("big").string() + "'\n" + padding);
  ConfigItem item;
  item.installers = {Entry(Https("files/big-setup.exe?rate=2097152"), {})};
  EXPECT_EQ(InstallItem(item, &Observe, 1), 2);
  EXPECT_TRUE(fs::exists(Out("big")));
  std::vector<int> percents;
  // Only ok reports count, and repeats of one percent collapse into one step, so the ten steps are
  // distinct values.
  for (const auto& p : g_progress)
    if (p.ok && (percents.empty() || percents.back() != p.percent)) percents.push_back(p.percent);
  ASSERT_GE(percents.size(), 10u) << "the bar moves during the download";
  for (std::size_t k = 1; k < percents.size(); ++k) EXPECT_GE(percents[k], percents[k - 1]);
  EXPECT_EQ(percents.back(), 100);
}

TEST_F(InstallItemTest, UninstallersByCommandAndByRegisteredId) {
  // On 64-bit Windows this 32-bit program's %ProgramFiles% is the (x86) folder.
  Program(Drive("Program Files (x86)/App/uninst.exe"), "cmd");
  Program(Drive("Tools/hkcu.exe"), "hkcu");
  Program(Drive("Tools/hklm.exe"), "hklm");
  Program(Drive("Tools/x64.exe"), "x64");
  // Each registered id is appended to this prefix to form its key.
  const std::u16string key = kUninstallKey;
  RegWriteString(HKEY_CURRENT_USER, key + u"UserOnly", u"UninstallString", u"\"C:\\Tools\\hkcu.exe\"");
  RegWriteString(HKEY_CURRENT_USER, key + u"Both", u"UninstallString", u"\"C:\\Tools\\hkcu.exe\"");
  RegWriteString(HKEY_LOCAL_MACHINE, key + u"Both", u"UninstallString", u"C:\\Tools\\hklm.exe --all");
  // KEY_WOW64_64KEY puts "Wide" in the 64-bit view only, so a 32-bit lookup misses it.
  RegWriteString(HKEY_LOCAL_MACHINE, key + u"Wide", u"UninstallString", u"C:\\Tools\\x64.exe", KEY_WOW64_64KEY);
  // 20 characters of path and space plus 520 x exceed 512, so this value is not used.
  RegWriteString(HKEY_LOCAL_MACHINE, key + u"Long", u"UninstallString",
                 u"C:\\Tools\\hklm.exe " + std::u16string(520, u'x'));

  const struct {
    const char* name;
    ConfigEntry entry;
    int fix;
    const char* record;  // the program that ran, or null
    std::vector<std::string> args;
    const char* logged;
  } cases[] = {
      {"cmd with %ProgramFiles%", Entry("%ProgramFiles%\\App\\uninst.exe", {{"type", "cmd"}}), 2, "cmd", {"/S"}, nullptr},
      {"regid under HKCU only", Entry("UserOnly", {{"type", "regid"}}), 2, "hkcu", {"/S"}, nullptr},
      {"regid: HKLM first", Entry("Both", {{"type", "regid"}}), 2, "hklm", {"--all", "/S"}, nullptr},
      {"regid in the 64-bit view", Entry("Wide", {{"type", "regid"}, {"bit", "64"}}), 2, "x64", {"/S"}, nullptr},
      {"64-bit key, 32-bit entry", Entry("Wide", {{"type", "regid"}}), -2, nullptr, {}, "找不到卸载命令"},
      {"value longer than 512", Entry("Long", {{"type", "regid"}}), -2, nullptr, {}, "找不到卸载命令"},
      {"unknown type", Entry("C:\\Tools\\hklm.exe", {{"type", "exe"}}), -2, nullptr, {}, "找不到卸载命令"},
      {"unbalanced quotes", Entry("\"%ProgramFiles%\\App\\uninst.exe", {{"type", "cmd"}}), -2, nullptr, {},
       "无法启动卸载程序"},
  };
  ICheckFix* kind = FindHandler("uninstall");
  ASSERT_NE(kind, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The records are removed before each case, so a record that exists proves its program ran in
    // this case.
    for (const char* r : {"cmd", "hkcu", "hklm", "x64"}) fs::remove(Out(r));
    g_log.Clear();
    // CheckEntry gives 2 in every case; only FixEntry runs the uninstaller or fails to.
    EXPECT_EQ(kind->CheckEntry(c.entry), 2);
    EXPECT_EQ(kind->FixEntry(c.entry), c.fix);
    for (const char* r : {"cmd", "hkcu", "hklm", "x64"})
      EXPECT_EQ(fs::exists(Out(r)), c.record && std::string(c.record) == r) << r;
    if (c.record) {
      // The program gets the configured arguments followed by "/S", e.g. "--all" then "/S" for
      // HKLM's Both.
      EXPECT_EQ(Lines(Out(c.record)), c.args);
    }
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged));
    }
  }

  // The item: every uninstaller is tried; true once there is any.
  ConfigItem none;
  EXPECT_FALSE(UninstallItem(none));
  ConfigItem item;
  // Missing has no registered id, but UserOnly has one, so hkcu runs.
  item.uninstallers = {Entry("Missing", {{"type", "regid"}}), Entry("UserOnly", {{"type", "regid"}})};
  fs::remove(Out("hkcu"));
  EXPECT_TRUE(UninstallItem(item));
  EXPECT_TRUE(fs::exists(Out("hkcu")));
  RegisterHandler("uninstall", nullptr);
  // Without an "uninstall" kind no uninstaller can run, and the result is false.
  EXPECT_FALSE(UninstallItem(item));
}

TEST_F(InstallItemTest, AnInstallCountsAsAChangeInProgressWhileItRuns) {
  // The installer waits until the test lets it end.
  const fs::path release = Out("release");
  Package("slow.exe", "while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\n");
  ConfigItem item;
  item.installers = {Entry(Https("files/slow.exe"), {})};
  EXPECT_EQ(ChangesInProgress(), 0u);
  std::atomic<int> result{0};
  // InstallItem runs on its own thread because the package blocks until the release file exists.
  std::thread worker([&] { result = InstallItem(item, nullptr, 0); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 5 ms, for up to 20 s, until the install has counted itself as a change in
  // progress.
  while (ChangesInProgress() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(ChangesInProgress(), 0u);
  // While the package waits, a 100 ms wait ends without the changes finishing.
  EXPECT_FALSE(WaitForChanges(std::chrono::milliseconds(100)));
  // Creating the file ends the script's wait loop.
  std::ofstream(release) << "go";
  EXPECT_TRUE(WaitForChanges(std::chrono::seconds(20)));
  worker.join();
  EXPECT_EQ(result, 2);
  EXPECT_EQ(ChangesInProgress(), 0u);
}

}  // namespace
}  // namespace Kavrel::Assistant
