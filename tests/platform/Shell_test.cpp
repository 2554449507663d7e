/*
 * Tests opening files, URLs and programs through ShellExecuteW and ShellExecuteExW inside a
 * temporary machine. The fixture points the browser and opener variables at the test child
 * program, and sets a record variable so the child writes its arguments to a record file instead
 * of opening anything. ReadRecord splits that file back into the argument list, so each test can
 * compare exactly what a handler received. ScopedEnv puts every variable back when the fixture or
 * the test ends.
 */
#include "platform/shell/Shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Process.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/user/Window.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using namespace Kavrel::Platform;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is read before the variable changes, so the destructor can restore it; nullopt
  // means the variable is unset for the test.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Fixture members are destroyed in reverse order, so each variable is restored in reverse of the
  // order it was set.
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The record holds NUL-terminated arguments: "a\0b\0" gives {"a", "b"}. Text after the last NUL is
// dropped, and a missing file gives an empty list.
std::vector<std::string> ReadRecord(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(all.substr(start, end - start));
  }
  return parts;
}

class ShellTest : public ::testing::Test {
 protected:
  // machine_ is declared before record_, so its root already exists when record_ is built from it.
  ShellTest() : record_(machine_.Root() / "record") {}

  // Opens `file` and waits for the process the shell started; the shell's result.
  std::intptr_t OpenAndWait(const char16_t* file, const char16_t* parameters = nullptr,
                            const char16_t* directory = nullptr, const char16_t* verb = u"open",
                            DWORD* exitCode = nullptr) {
    SHELLEXECUTEINFOW info;
    // SEE_MASK_NOCLOSEPROCESS hands back the started process, so the call can wait for the handler
    // to finish writing its record.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.lpDirectory = directory;
    info.nShow = SW_SHOWNORMAL;
    const BOOL ok = ShellExecuteExW(&info);
    // The BOOL result and hInstApp must agree: hInstApp is above 32 exactly when the call
    // succeeds.
    EXPECT_EQ(ok != FALSE_, ShellResult(info.hInstApp) > 32);
    if (info.hProcess) {
      EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
      if (exitCode) GetExitCodeProcess(info.hProcess, exitCode);
      CloseHandle(info.hProcess);
    }
    return ShellResult(info.hInstApp);
  }

  Kavrel::Test::TempMachine machine_;
  // record_ must stay declared before recorder_, because recorder_'s initializer reads it.
  fs::path record_;
  // Every handler the shell starts records its arguments instead of opening anything.
  ScopedEnv recorder_{"KAVREL_CHILD_RECORD", record_.string()};
  ScopedEnv browser_{"KAVREL_BROWSER", std::string(KAVREL_PROCESS_CHILD)};
  ScopedEnv opener_{"KAVREL_OPENER", std::string(KAVREL_PROCESS_CHILD)};
};

TEST_F(ShellTest, UrlOpensInTheBrowserAsOneArgument) {
  // Shell metacharacters stay part of the one argument: no shell ever sees the URL.
  const char16_t* urls[] = {
      u"https://bank.example/help?a=1&b=2",
      u"HTTP://bank.example/x;y=$(touch /tmp/kv-pwn)|`id`' \"quoted\"",
  };
  for (const char16_t* url : urls) {
    // Removing the record first means each check sees only this launch's arguments.
    fs::remove(record_);
    EXPECT_GT(OpenAndWait(url), 32);
    EXPECT_EQ(ReadRecord(record_), std::vector<std::string>{Utf16ToUtf8(url)});
  }
  // Had a shell parsed the second URL, its command substitution would have created this file.
  EXPECT_FALSE(fs::exists("/tmp/kv-pwn"));
}

TEST_F(ShellTest, ShellExecuteWReturnsAboveThirtyTwoAndTheBrowserRuns) {
  fs::remove(record_);
  HINSTANCE result =
      ShellExecuteW(nullptr, u"open", u"https://bank.example/", nullptr, nullptr, SW_SHOWNORMAL);
  EXPECT_GT(ShellResult(result), 32);
  // ShellExecuteW gives no process to wait on, so the test polls for the record for up to 1000 ×
  // 10 ms.
  for (int i = 0; i < 1000 && ReadRecord(record_).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadRecord(record_), std::vector<std::string>{"https://bank.example/"});
}

TEST_F(ShellTest, BrowserVariableTakesTheUrlInPlaceOfPercentS) {
  // Without the override, the BROWSER variable picks the command. The URL replaces %s and stays
  // one argument despite its space, and the text after the colon never reaches the child.
  ScopedEnv noOverride("KAVREL_BROWSER", std::nullopt);
  ScopedEnv browser("BROWSER", std::string(KAVREL_PROCESS_CHILD) + " --new-window %s:other-browser");
  EXPECT_GT(OpenAndWait(u"http://bank.example/a b"), 32);
  EXPECT_EQ(ReadRecord(record_), (std::vector<std::string>{"--new-window", "http://bank.example/a b"}));
}

TEST_F(ShellTest, DocumentsAndOtherUrlsGoToTheirHandler) {
  fs::create_directories(machine_.Machine().DriveC() / "Users/Public");
  std::ofstream(machine_.Machine().DriveC() / "Users/Public/Read Me.txt") << "x";
  // The Windows path differs in case from the file on disk; the handler still gets the host path
  // with its real case.
  EXPECT_GT(OpenAndWait(u"c:\\users\\public\\read me.txt"), 32);
  EXPECT_EQ(ReadRecord(record_),
            std::vector<std::string>{(machine_.Machine().DriveC() / "Users/Public/Read Me.txt").string()});

  fs::remove(record_);
  // A relative file is resolved against the directory passed to the call.
  EXPECT_GT(OpenAndWait(u"Read Me.txt", nullptr, u"C:\\Users\\Public"), 32);
  EXPECT_EQ(ReadRecord(record_).size(), 1u);

  fs::remove(record_);
  EXPECT_GT(OpenAndWait(u"mailto:help@bank.example"), 32);
  EXPECT_EQ(ReadRecord(record_), std::vector<std::string>{"mailto:help@bank.example"});
}

TEST_F(ShellTest, ProgramStartsWithItsParametersInItsFolder) {
  ScopedEnv noRecording("KAVREL_CHILD_RECORD", std::nullopt);
  const fs::path program = machine_.Machine().DriveC() / "Dir/Tarnvik";
  fs::create_directories(program.parent_path());
  fs::copy_file(KAVREL_PROCESS_CHILD, program);

  // Sentinel value: it survives only if no exit code was read.
  DWORD code = 0xDEAD;
  // The file on disk has no .exe suffix, yet the Windows name C:\Dir\Tarnvik.exe still reaches it.
  EXPECT_GT(OpenAndWait(u"C:\\Dir\\Tarnvik.exe", u"exit 9", nullptr, nullptr, &code), 32);
  EXPECT_EQ(code, 9u);

  const fs::path out = machine_.Root() / "cwd";
  const std::u16string parameters = u"cwd " + Utf8ToUtf16(out.string());
  EXPECT_GT(OpenAndWait(u"Tarnvik.exe", parameters.c_str(), u"C:\\Dir", u"open", &code), 32);
  std::ifstream in(out);
  std::string cwd;
  std::getline(in, cwd);
  // fs::canonical resolves any links in the temporary path, so the comparison matches the child's
  // working directory.
  EXPECT_EQ(fs::path(cwd), fs::canonical(program.parent_path()));
}

TEST_F(ShellTest, FailuresGiveShellErrorValues) {
  fs::create_directories(machine_.Machine().DriveC() / "Users/Public");
  std::ofstream(machine_.Machine().DriveC() / "Users/Public/doc.txt") << "x";
  struct Case {
    const char16_t* verb;
    const char16_t* file;
    std::intptr_t result;
    DWORD error;
  } cases[] = {
      {u"open", u"C:\\Users\\Public\\missing.txt", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {nullptr, u"C:\\No\\Such\\doc.txt", SE_ERR_PNF, ERROR_PATH_NOT_FOUND},
      {u"open", u"C:\\Users\\Public\\none.exe", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {u"print", u"C:\\Users\\Public\\doc.txt", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {u"open", u"", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
  };
  // Each case checks both the shell's error value and the matching last error. A missing folder
  // gives SE_ERR_PNF while a missing file gives SE_ERR_FNF, a null verb behaves like "open", and a
  // verb with no handler gives SE_ERR_NOASSOC.
  for (auto& c : cases) {
    HINSTANCE result = ShellExecuteW(nullptr, c.verb, c.file, nullptr, nullptr, SW_SHOW);
    EXPECT_EQ(ShellResult(result), c.result) << Utf16ToUtf8(c.file);
    EXPECT_EQ(GetLastError(), c.error) << Utf16ToUtf8(c.file);
  }

  // A browser that cannot be started: nothing is associated.
  ScopedEnv missing("KAVREL_BROWSER", std::string("/nonexistent/browser"));
  // A browser program that cannot be started counts as no association, not as a missing file.
  EXPECT_EQ(ShellResult(ShellExecuteW(nullptr, nullptr, u"https://bank.example/", nullptr, nullptr, SW_SHOW)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);
}

}  // namespace
