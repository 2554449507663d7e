/*
 * Checks that CLogFile appends one line per WriteLog call: the process id in parentheses, the
 * local time with three millisecond digits and then "000", a colon, the text's bytes unchanged and
 * CR LF. WriteLog returns nonzero when the line was written and zero when the file could not be
 * opened, and the same object tries the open again on its next line. Lines, TextOf and kPrefix
 * take a log apart and check each prefix. Copies of a helper program, started with CreateProcessW,
 * show that the program logs beside its own file and that one holder of the log keeps every other
 * writer out. The last test checks that DebugPrintf reaches only the output sink and standard
 * output.
 */
#include "common/LogFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/DebugOutput.h"
#include "platform/kernel/Module.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/WinPath.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using namespace Kavrel;
using namespace Kavrel::Platform;

// Binary mode keeps every CR LF exactly as written.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "yyyy/mm/dd hh:mm:ss.mmm", which sorts as the time does.
std::string Stamp(const SYSTEMTIME& t) {
  char text[64];
  // Fixed widths with zero padding make string order equal time order, for example "2016/03/08
  // 09:05:02.071".
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

std::string Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return Stamp(t);
}

// The prefix of a line: process id and local time, then six digits of which the
// last three are always zero.
const std::regex kPrefix(R"(\((\d+)\) (\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3})000: )");

// Splits a log into its lines (without CR LF). The file must end with CR LF.
std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // For "a\r\nb\r\n" the loop takes "a" and moves to 3, then takes "b" and moves to 6, which is
  // the size; any text after the last CR LF leaves start short of the size and fails the check
  // below.
  for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(log.substr(start, end - start));
  }
  EXPECT_EQ(start, log.size()) << "the log does not end with CR LF";
  return lines;
}

// The text of one line after its prefix; checks the prefix's process id and time.
std::string TextOf(const std::string& line, DWORD pid, const std::string& after, const std::string& before) {
  std::smatch m;
  // match_continuous anchors the prefix at the start of the line.
  if (!std::regex_search(line, m, kPrefix, std::regex_constants::match_continuous)) {
    ADD_FAILURE() << "no prefix: " << line;
    return {};
  }
  EXPECT_EQ(m[1].str(), std::to_string(pid));
  // Callers that pass "" and "9" accept any time, because "" sorts before every stamp and "9"
  // after any stamp whose year begins with a lower digit, so only the process id is really checked
  // then.
  EXPECT_LE(after, m[2].str());
  EXPECT_LE(m[2].str(), before);
  return m.suffix().str();
}

class LogFileTest : public ::testing::Test {
 protected:
  // machine_ is declared before folder_ and so is built first, which the initializer needs because
  // it calls machine_.Root().
  LogFileTest() : folder_(machine_.Root() / "logs") { fs::create_directories(folder_); }
  fs::path Host(const std::string& name) const { return folder_ / name; }
  // CLogFile is given the Windows form of the host path.
  std::u16string Windows(const std::string& name) const { return FromHostPath(Host(name)); }

  Kavrel::Test::TempMachine machine_;
  fs::path folder_;
};

TEST_F(LogFileTest, LinesAreThePrefixTheBytesAndCrLf) {
  struct Case {
    std::string text;
    std::string expected;  // the bytes after the prefix, CR LF included
  } cases[] = {
      {"CFCA version is: 3.0.2.0", "CFCA version is: 3.0.2.0\r\n"},
      {"", "\r\n"},
      // Line ends inside the text are written as they are: one prefix only.
      {"first\r\nsecond\nthird\r", "first\r\nsecond\nthird\r\r\n"},
      // Bytes of any encoding pass unchanged (code page 936 and UTF-8 here).
      {"\xb0\xe6\xb1\xbe \xe7\x89\x88\xe6\x9c\xac", "\xb0\xe6\xb1\xbe \xe7\x89\x88\xe6\x9c\xac\r\n"},
  };
  for (const Case& c : cases) {
    // The file is removed for every case, so each read below holds exactly one line.
    fs::remove(Host("Log.log"));
    CLogFile log(Windows("Log.log"));
    const std::string after = Now();
    EXPECT_NE(log.WriteLog(c.text.c_str()), 0);
    const std::string before = Now();

    const std::string bytes = ReadAll(Host("Log.log"));
    std::smatch m;
    // The suffix is everything after the one prefix, so line ends inside the text must not start a
    // second prefixed line.
    ASSERT_TRUE(std::regex_search(bytes, m, kPrefix, std::regex_constants::match_continuous)) << bytes;
    EXPECT_EQ(m.suffix().str(), c.expected);
    EXPECT_EQ(m[1].str(), std::to_string(GetCurrentProcessId()));
    EXPECT_LE(after, m[2].str());
    EXPECT_LE(m[2].str(), before);
  }
}

TEST_F(LogFileTest, AppendsToAnExistingFileInCallOrder) {
  // A line that is already there must stay first, which shows the file is appended to and not
  // emptied.
  std::ofstream(Host("Log.log"), std::ios::binary) << "(1) 2016/03/08 09:05:02.071000: old line\r\n";
  {
    CLogFile log(Windows("Log.log"));
    EXPECT_NE(log.WriteLog("one"), 0);
    EXPECT_NE(log.WriteLog("two"), 0);
  }
  {
    // A second object on the same file, opened after the first is destroyed, appends after the
    // first object's lines.
    CLogFile again(Windows("Log.log"));
    EXPECT_NE(again.WriteLog("three"), 0);
  }
  const std::vector<std::string> lines = Lines(ReadAll(Host("Log.log")));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "(1) 2016/03/08 09:05:02.071000: old line");
  const DWORD pid = GetCurrentProcessId();
  EXPECT_EQ(TextOf(lines[1], pid, "", "9"), "one");
  EXPECT_EQ(TextOf(lines[2], pid, "", "9"), "two");
  EXPECT_EQ(TextOf(lines[3], pid, "", "9"), "three");
}

TEST_F(LogFileTest, ConcurrentWritersKeepEveryLineWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 60;  // every line is flushed to disk: keep the test short
  CLogFile log(Windows("Log.log"));
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // Each line carries n % 53 x's, so line lengths vary from 0 to 52 and a torn or mixed line
    // breaks the pattern below.
    writers.emplace_back([&log, t] {
      for (int n = 0; n < kLines; ++n) {
        const std::string text = "writer " + std::to_string(t) + " line " + std::to_string(n) + " " +
                                 std::string(static_cast<std::size_t>(n % 53), 'x');
        log.WriteLog(text.c_str());
      }
    });
  }
  for (auto& w : writers) w.join();

  // Missing writers read 0, so every writer's lines must appear as 0, 1, 2 and so on; lines of
  // different writers may interleave.
  std::map<int, int> nextLine;
  const std::regex text(R"(writer (\d+) line (\d+) (x*))");
  const std::vector<std::string> lines = Lines(ReadAll(Host("Log.log")));
  // 8 writers times 60 lines makes 480 lines; a lost or merged line changes the count.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    const std::string body = TextOf(line, GetCurrentProcessId(), "", "9");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(body, m, text)) << line;
    const int t = std::stoi(m[1].str());
    const int n = std::stoi(m[2].str());
    EXPECT_EQ(m[3].length(), n % 53);
    EXPECT_EQ(n, nextLine[t]++) << "lines of one writer out of order";
  }
}

// Makes a folder refuse new files, even for root (the immutable flag); undone at the end.
class UnwritableFolder {
 public:
  // The folder is locked at once; ok_ records whether that worked.
  explicit UnwritableFolder(const fs::path& folder) : folder_(folder) { ok_ = Set(true); }
  ~UnwritableFolder() { Release(); }
  bool ok() const { return ok_; }
  void Release() {
    // Only a lock that worked is undone, and clearing ok_ makes a second Release and the
    // destructor do nothing.
    if (ok_) Set(false);
    ok_ = false;
  }

 private:
  bool Set(bool locked) {
    // A user other than root is stopped by removing write permission; root passes permission
    // checks, so only the immutable flag stops it.
    if (geteuid() != 0) {
      // Unlocking sets owner_all rather than the folder's earlier mode.
      fs::permissions(folder_, locked ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
      return true;
    }
    const int fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The flags are read first so that only the immutable bit changes and the others are kept.
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
  }
  fs::path folder_;
  bool ok_ = false;
};

TEST_F(LogFileTest, UnopenableLogDropsLinesAndRetriesTheOpenOnTheNextLine) {
  // A folder that is missing at first.
  {
    // The "later" folder does not exist yet, so the first line is dropped and no file appears;
    // once the folder is made, the same object opens the file.
    CLogFile log(FromHostPath(folder_ / "later" / "Log.log"));
    EXPECT_EQ(log.WriteLog("lost"), 0);
    EXPECT_FALSE(fs::exists(folder_ / "later" / "Log.log"));
    fs::create_directories(folder_ / "later");
    EXPECT_NE(log.WriteLog("kept"), 0);
    const std::vector<std::string> lines = Lines(ReadAll(folder_ / "later" / "Log.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0], GetCurrentProcessId(), "", "9"), "kept");
  }
  // A folder that refuses new files.
  fs::create_directories(folder_ / "locked");
  UnwritableFolder locked(folder_ / "locked");
  // Skipped where neither permissions nor the immutable flag can be set.
  if (!locked.ok()) GTEST_SKIP() << "cannot make a folder unwritable here";
  CLogFile log(FromHostPath(folder_ / "locked" / "Log.log"));
  EXPECT_EQ(log.WriteLog("lost 1"), 0);
  EXPECT_EQ(log.WriteLog("lost 2"), 0);
  EXPECT_FALSE(fs::exists(folder_ / "locked" / "Log.log"));
  // Unlocked before the next line, so that line's fresh open attempt succeeds.
  locked.Release();
  EXPECT_NE(log.WriteLog("kept"), 0);
  const std::vector<std::string> lines = Lines(ReadAll(folder_ / "locked" / "Log.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0], GetCurrentProcessId(), "", "9"), "kept");
}

// Runs the log program copied into `folder` and waits for it; its exit code.
DWORD RunLogProgram(const fs::path& program, const std::u16string& arguments, HANDLE* running = nullptr) {
  // The program path is quoted so that a folder with spaces stays one argument.
  std::u16string line = u"\"" + FromHostPath(program) + u"\" " + arguments;
  STARTUPINFOW startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE_, 0, nullptr, nullptr, &startup, &info)) {
    ADD_FAILURE() << "cannot start " << program << ": " << GetLastError();
    // 0xFFFFFFFF tells a start failure apart from the exit codes the tests expect.
    return 0xFFFFFFFFu;
  }
  CloseHandle(info.hThread);
  // With `running` the caller gets the process handle and must close it; STILL_ACTIVE is returned
  // without waiting.
  if (running) {
    *running = info.hProcess;
    return STILL_ACTIVE;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return code;
}

TEST_F(LogFileTest, ProgramLogsBesideItsOwnFile) {
  const fs::path program = folder_ / "Tarnvik";
  // The copy named Tarnvik logs into folder_/Log.log, beside its own file.
  fs::copy_file(KAVREL_LOG_CHILD, program);
  const std::string after = Now();
  // Two arguments after "write" give two lines, the second empty, so two runs make three lines.
  EXPECT_EQ(RunLogProgram(program, u"write \"first line\" \"\""), 0u);
  EXPECT_EQ(RunLogProgram(program, u"write \"second run\""), 0u);
  const std::string before = Now();

  const std::vector<std::string> lines = Lines(ReadAll(folder_ / "Log.log"));
  ASSERT_EQ(lines.size(), 3u);
  std::smatch m;
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_search(line, m, kPrefix, std::regex_constants::match_continuous)) << line;
    // The lines come from the child processes, not from this test's process.
    EXPECT_NE(m[1].str(), std::to_string(GetCurrentProcessId()));
    EXPECT_LE(after, m[2].str());
    EXPECT_LE(m[2].str(), before);
    texts.push_back(m.suffix().str());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"first line", "", "second run"}));
  // Nothing else appeared in the folder.
  std::set<std::string> names;
  // Beside the log, only the copied program may be in the folder.
  for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"Log.log", "Tarnvik"}));
}

TEST_F(LogFileTest, NoSecondWriterWhileOneProcessHoldsTheLog) {
  const fs::path program = folder_ / "Tarnvik";
  fs::copy_file(KAVREL_LOG_CHILD, program);
  // The child makes `ready` once it holds the log and finishes when `release` appears; both live
  // outside folder_, so the listing there is not affected.
  const fs::path ready = machine_.Root() / "ready";
  const fs::path release = machine_.Root() / "release";
  HANDLE holder = nullptr;
  RunLogProgram(program, u"hold held " + Utf8ToUtf16(ready.string()) + u" " + Utf8ToUtf16(release.string()),
                &holder);
  ASSERT_NE(holder, nullptr);
  // Waits at most 3000 times 10 ms, about 30 seconds, for the child to hold the log.
  for (int i = 0; i < 3000 && !fs::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready));

  // Another process of the program, and this process, are both kept out.
  EXPECT_EQ(RunLogProgram(program, u"write refused"), 1u);
  CLogFile here(FromHostPath(folder_ / "Log.log"));
  EXPECT_EQ(here.WriteLog("refused here"), 0);

  // Writing `release` lets the holder finish; waiting on its handle makes sure the log is free
  // before the next line.
  std::ofstream(release) << "go";
  EXPECT_EQ(WaitForSingleObject(holder, INFINITE), WAIT_OBJECT_0);
  CloseHandle(holder);
  // The same log object opens the file on its next line.
  EXPECT_NE(here.WriteLog("after release"), 0);

  std::vector<std::string> texts;
  for (const std::string& line : Lines(ReadAll(folder_ / "Log.log"))) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, kPrefix, std::regex_constants::match_continuous)) << line;
    texts.push_back(m.suffix().str());
  }
  // The refused lines never reach the file; only the holder's line and the one after release do.
  EXPECT_EQ(texts, (std::vector<std::string>{"held", "after release"}));
}

TEST(DebugOutput, DebugPrintfGoesToTheDebuggerAndStandardOutputOnly) {
  std::vector<std::string> seen;
  // The sink receives the text without CR LF and captures `seen` by reference.
  SetDebugOutputSink([&seen](std::string_view text) { seen.emplace_back(text); });
  const fs::path programLog = HostProgramFolder() / "Log.log";
  // The program's own Log.log must keep its size, proving DebugPrintf does not write to it.
  const auto logSize = [&] { return fs::exists(programLog) ? fs::file_size(programLog) : 0; };
  const auto sizeBefore = logSize();

  testing::internal::CaptureStdout();
  DebugPrintf("config %s: %d items", "loaded", 12);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "config loaded: 12 items\r\n");

  // Cut to the buffer, never beyond it.
  const std::string huge(60000, 'x');
  testing::internal::CaptureStdout();
  DebugPrintf("%s", huge.c_str());
  // 60000 x's come out as 51199 x's and CR LF on standard output, and the sink gets the same 51199
  // without CR LF.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(51199, 'x') + "\r\n");

  // The page's trace hook writes nothing anywhere.
  testing::internal::CaptureStdout();
  // The sink count below stays at 2, so these calls reach neither standard output nor the sink.
  DebugTrace(u"trace text");
  DebugTrace(u"\r\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // Cleared before `seen` goes out of scope, so later output cannot reach a destroyed vector.
  SetDebugOutputSink(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "config loaded: 12 items");
  EXPECT_EQ(seen[1], std::string(51199, 'x'));
  EXPECT_EQ(logSize(), sizeBefore);
}

}  // namespace
