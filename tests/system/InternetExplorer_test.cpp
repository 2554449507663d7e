/*
 * Tests the lookup of the browser's program path, its version check, and starting it with a URL,
 * all on a TempMachine's emulated registry and files. SetProcessLauncher replaces process creation
 * with RecordingLauncher, which keeps each command line. That launcher either fails with
 * ERROR_FILE_NOT_FOUND or hands back handles to a StartedProcess that looks alive. XP-era
 * behaviour is produced by rewriting the NT version values, because the emulated computer
 * otherwise reports a later system.
 */
#include "system/InternetExplorer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "platform/kernel/Handles.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "support/TempMachine.h"

namespace Kavrel {
namespace {

using namespace Platform;

class StartedProcess final : public ProcessObject {
 public:
  // A fixed id and STILL_ACTIVE make the process look as if it is running, and Terminate always
  // reports success.
  DWORD ProcessId() const override { return 4242; }
  DWORD ExitCode() override { return STILL_ACTIVE; }
  BOOL Terminate(UINT) override { return TRUE_; }
};

// Records what would have been started, at the process boundary.
class RecordingLauncher final : public IProcessLauncher {
 public:
  explicit RecordingLauncher(bool succeed) : succeed_(succeed) {}
  BOOL CreateProcess(const WCHAR* applicationName, WCHAR* commandLine, BOOL, DWORD, const void*, const WCHAR*,
                     const STARTUPINFOW*, PROCESS_INFORMATION* info) override {
    // The line is recorded before success or failure is decided, and a null command line is kept
    // as an empty string.
    commandLines.push_back(commandLine ? commandLine : u"");
    if (!succeed_) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE_;
    }
    auto process = std::make_shared<StartedProcess>();
    // Both handles refer to the same process object, and the id is copied from it.
    info->hProcess = AddHandle(process);
    info->hThread = AddHandle(process);
    info->dwProcessId = process->ProcessId();
    return TRUE_;
  }
  std::vector<WString> commandLines;

 private:
  bool succeed_;
};

constexpr WCHAR kNt[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr WCHAR kAppPaths[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE";

// Creates the key if it is absent and writes a REG_SZ whose size counts the terminating null. For
// u"5.1" that is 4 units of 2 bytes, or 8 bytes.
void SetString(const WCHAR* path, const WCHAR* name, const WString& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void DeleteValue(const WCHAR* path, const WCHAR* name) {
  HKEY key = nullptr;
  // A missing key means the value is already absent, so nothing is done.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

void CreateFileAt(const WString& windowsPath) {
  const auto host = ToHostPath(windowsPath);
  std::filesystem::create_directories(host.parent_path());
  // Writes a tiny file at the mapped host path; these tests need only that it exists.
  std::ofstream(host) << "MZ";
}

// A system before Vista, where Internet Explorer is started.
void MakeWindowsXp() {
  // With the major version number gone, only CurrentVersion is left to decide the system, and 5.1
  // counts as before Vista.
  DeleteValue(kNt, u"CurrentMajorVersionNumber");
  SetString(kNt, u"CurrentVersion", u"5.1");
}

class InternetExplorerTest : public ::testing::Test {
 protected:
  // Every test starts with the fixture's succeeding launcher. A test may swap in another one, and
  // TearDown clears it.
  void SetUp() override { SetProcessLauncher(launcher_); }
  void TearDown() override { SetProcessLauncher(nullptr); }

  Kavrel::Test::TempMachine machine_;
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>(true);
};

TEST_F(InternetExplorerTest, StartsInternetExplorerWithTheUrlBeforeVista) {
  MakeWindowsXp();
  const WString path = u"C:\\IE\\iexplore.exe";
  CreateFileAt(path);
  SetString(kAppPaths, nullptr, path);
  EXPECT_EQ(GetIExplorePath(), path);
  EXPECT_EQ(OpenInInternetExplorer(u"https://bank.example/help?a=1"), S_OK);
  ASSERT_EQ(launcher_->commandLines.size(), 1u);
  // The program path is quoted and the URL follows after one space, unquoted.
  EXPECT_EQ(launcher_->commandLines[0], u"\"C:\\IE\\iexplore.exe\" https://bank.example/help?a=1");
}

TEST_F(InternetExplorerTest, StartsNothingFromVistaOn) {
  // The emulated computer is a Windows 10.
  const WString path = u"C:\\IE\\iexplore.exe";
  CreateFileAt(path);
  SetString(kAppPaths, nullptr, path);
  // The program is present and registered, so only the system version makes the call fail, and
  // nothing is launched.
  EXPECT_EQ(OpenInInternetExplorer(u"https://bank.example/"), E_FAIL);
  EXPECT_TRUE(launcher_->commandLines.empty());
}

TEST_F(InternetExplorerTest, FindsTheProgramWhereTheRegistryOrProgramFilesSaysAndReportsItsAbsence) {
  MakeWindowsXp();
  // The registered path names no file; the one under %ProgramFiles% exists.
  SetString(kAppPaths, nullptr, u"C:\\Nowhere\\iexplore.exe");
  const WString fallback = ExpandEnvironmentStrings(u"%ProgramFiles%\\Internet Explorer\\iexplore.exe");
  // When neither file exists, the registered value is still returned. Once the %ProgramFiles% copy
  // exists, it is preferred over the missing registered one.
  EXPECT_EQ(GetIExplorePath(), u"C:\\Nowhere\\iexplore.exe");  // neither exists: what was registered
  CreateFileAt(fallback);
  EXPECT_EQ(GetIExplorePath(), fallback);

  DeleteValue(kAppPaths, nullptr);
  std::filesystem::remove(ToHostPath(fallback));
  EXPECT_EQ(GetIExplorePath(), u"");
  // With no path at all, the call fails with an error other than E_FAIL and never reaches the
  // launcher.
  EXPECT_EQ(OpenInInternetExplorer(u"https://bank.example/"), static_cast<HRESULT>(0x80070002u));
  EXPECT_TRUE(launcher_->commandLines.empty());
}

TEST_F(InternetExplorerTest, AProgramThatCannotStartIsAFailure) {
  MakeWindowsXp();
  // A launcher that cannot start the program makes the open return E_FAIL.
  SetProcessLauncher(std::make_shared<RecordingLauncher>(false));
  const WString path = u"C:\\IE\\iexplore.exe";
  CreateFileAt(path);
  SetString(kAppPaths, nullptr, path);
  EXPECT_EQ(OpenInInternetExplorer(u"https://bank.example/"), E_FAIL);
  // A command line the process starter cannot hold is refused.
  SetProcessLauncher(launcher_);
  // A 600-character URL is refused before the launcher is called, so the recording launcher sees
  // no command line.
  EXPECT_EQ(OpenInInternetExplorer(WString(600, u'x')), E_FAIL);
  EXPECT_TRUE(launcher_->commandLines.empty());
}

TEST(InternetExplorerVersion, ServiceVersionFirstThenVersionElseNothing) {
  Kavrel::Test::TempMachine machine;
  constexpr WCHAR kIe[] = u"SOFTWARE\\Microsoft\\Internet Explorer";
  // svcVersion is read first, then Version. With neither value present, the result is an empty
  // string.
  EXPECT_EQ(GetIEVersion(), u"11.1.19041.0");  // the seed has both
  DeleteValue(kIe, u"svcVersion");
  EXPECT_EQ(GetIEVersion(), u"9.11.19041.0");
  SetString(kIe, u"Version", u"8.0.7601.17514");
  EXPECT_EQ(GetIEVersion(), u"8.0.7601.17514");
  DeleteValue(kIe, u"Version");
  EXPECT_EQ(GetIEVersion(), u"");
}

}  // namespace
}  // namespace Kavrel
