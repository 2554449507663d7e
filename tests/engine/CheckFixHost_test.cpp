// The "host" kind on the emulated hosts file: which lines match, what a repair leaves,
// line ends, hostile files, the repair without a check, a file held by another program,
// and a process killed at every point of the file's replacement.
#include "engine/CheckFixHost.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/HostsText.h"
#include "platform/kernel/File.h"
#include "platform/kernel/WinPath.h"
#include "support/TempMachine.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

std::filesystem::path HostsHostPath() { return ToHostPath(HostsFilePath()); }

void WriteHosts(const std::string& text) {
  std::ofstream out(HostsHostPath(), std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadHosts() {
  std::ifstream in(HostsHostPath(), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

ConfigEntry Entry(const std::string& name) {
  ConfigEntry entry;
  entry.text = name;
  return entry;
}

class HostKind : public ::testing::Test {
 protected:
  Kavrel::Test::TempMachine machine;
  CheckFixHost kind;
};

TEST_F(HostKind, MatchesOnlyLinesThatMapTheName) {
  struct Case {
    const char* hosts;
    CheckResult expected;
  } const cases[] = {
      {"127.0.0.1 www.bank.example\r\n", kCheckFailed},                  // the first line
      {"# c\r\n10.0.0.1\tWWW.Bank.Example\r\n::1 x\r\n", kCheckFailed},  // case, tab
      {"1.2.3.4 www.bank.example   \r\n# end\r\n", kCheckFailed},        // trailing blanks
      {"1.2.3.4 evil.www.bank.example\r\n", kCheckInOrder},              // a longer name
      {"1.2.3.4 wwwXbank.example\r\n", kCheckInOrder},                   // the dot is a dot
      {"# 1.2.3.4 www.bank.example\r\n", kCheckInOrder},                 // commented out
      {"1.2.3.4 www.bank.example.evil\r\n", kCheckInOrder},              // a longer name behind
      {"", kCheckInOrder},
  };
  for (const Case& c : cases) {
    WriteHosts(c.hosts);
    ASSERT_EQ(kind.BeginCheck(), kCheckInOrder) << c.hosts;
    EXPECT_EQ(kind.CheckEntry(Entry("www.bank.example")), c.expected) << c.hosts;
  }
}

TEST_F(HostKind, RepairRemovesTheLinesAndKeepsTheRest) {
  for (const char* eol : {"\r\n", "\n"}) {
    const std::string e = eol;
    WriteHosts("127.0.0.1 www.bank.example" + e + "# keep" + e + "10.1.1.1 other.example" + e +
               "5.6.7.8 ebank.bank.example" + e + "9.9.9.9 last.example" + e);
    ASSERT_EQ(kind.BeginCheck(), kCheckInOrder);
    ConfigEntry entries[] = {Entry("www.bank.example"), Entry("ebank.bank.example"),
                             Entry("ok.bank.example")};
    EXPECT_EQ(kind.CheckAll(entries, 3, false), kCheckFailed);
    EXPECT_EQ(kind.FixAll(entries, 3), kCheckInOrder);
    EXPECT_EQ(ReadHosts(), "# keep" + e + "10.1.1.1 other.example" + e + "9.9.9.9 last.example" + e)
        << "eol " << e.size();
    ASSERT_EQ(kind.BeginCheck(), kCheckInOrder);
    EXPECT_EQ(kind.CheckAll(entries, 3, false), kCheckInOrder);
  }
}

TEST_F(HostKind, HostileFilesFailTheCheckAndAreNeverWritten) {
  const std::string longLine = "1.2.3.4 x.example #" + std::string(100 * 1024, 'a') + "\r\n";
  const std::string manyBlanks = std::string(64 * 1024, '\n') + "1.2.3.4 www.bank.example\n";
  const std::string cases[] = {
      std::string("1.2.3.4 www.bank.example\r\n\0tail", 33),  // NUL byte
      "1.2.3.4 www.bank.example \xff\xfe\r\n",                // invalid UTF-8
      "1.2.3.4 \xc0\xae.example\r\n",                         // overlong UTF-8
      longLine,
      manyBlanks,
  };
  for (const std::string& hosts : cases) {
    WriteHosts(hosts);
    EXPECT_EQ(kind.BeginCheck(), kCheckFailed);
    ConfigEntry entry = Entry("www.bank.example");
    EXPECT_EQ(kind.FixAll(&entry, 1), kCheckFailed);
    EXPECT_EQ(ReadHosts(), hosts);
  }
}

TEST_F(HostKind, RepairWithoutACheckWritesNothing) {
  WriteHosts("127.0.0.1 www.bank.example\r\n10.0.0.1 keep.example\r\n");
  ConfigEntry entry = Entry("www.bank.example");
  EXPECT_EQ(kind.FixAll(&entry, 1), kCheckFailed);
  EXPECT_EQ(ReadHosts(), "127.0.0.1 www.bank.example\r\n10.0.0.1 keep.example\r\n");
  // Nor after a check that could not read the file.
  std::filesystem::remove(HostsHostPath());
  EXPECT_EQ(kind.BeginCheck(), kCheckFailed);
  EXPECT_EQ(kind.FixAll(&entry, 1), kCheckFailed);
  EXPECT_FALSE(std::filesystem::exists(HostsHostPath()));
}

TEST_F(HostKind, AnEntryThatIsNoExpressionFailsWithoutHarm) {
  WriteHosts("1.2.3.4 a.example\r\n");
  ASSERT_EQ(kind.BeginCheck(), kCheckInOrder);
  ConfigEntry entry = Entry("bad(name");
  EXPECT_EQ(kind.CheckEntry(entry), kCheckFailed);
  EXPECT_EQ(kind.FixEntry(entry), kCheckFailed);
  EXPECT_EQ(ReadHosts(), "1.2.3.4 a.example\r\n");
}

TEST_F(HostKind, AFileHeldWithoutSharingIsLeftWhole) {
  const std::string before = "127.0.0.1 www.bank.example\r\n";
  WriteHosts(before);
  ASSERT_EQ(kind.BeginCheck(), kCheckInOrder);
  ConfigEntry entry = Entry("www.bank.example");
  ASSERT_EQ(kind.CheckAll(&entry, 1, false), kCheckFailed);
  const WString path = HostsFilePath();
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(kind.FixAll(&entry, 1), kCheckFailed);
  CloseHandle(held);
  EXPECT_EQ(ReadHosts(), before);
  EXPECT_FALSE(std::filesystem::exists(HostsHostPath().string() + ".kavrel-new"));
  EXPECT_EQ(kind.EndFix(), kCheckInOrder);
  EXPECT_EQ(ReadHosts(), "\r\n");  // a text of one line end is written as it is
}

HostsWriteStep g_killAt;
void KillHere(HostsWriteStep step) {
  if (step == g_killAt) kill(getpid(), SIGKILL);
}

// A repair in a child process that is killed at each point of the replacement leaves
// the old text or the new one, whole, under the file's name.
TEST_F(HostKind, AKilledRepairLeavesTheOldOrTheNewFileWhole) {
  std::string before;
  for (int i = 0; i < 2000; ++i)
    before += "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + " h" + std::to_string(i) +
              ".example\r\n";
  before += "127.0.0.1 www.bank.example\r\n";
  // The blanks behind the removed name take the file's last line end with them.
  const std::string after =
      before.substr(0, before.size() - std::string("\r\n127.0.0.1 www.bank.example\r\n").size());
  for (HostsWriteStep step : {HostsWriteStep::kCreated, HostsWriteStep::kWriting, HostsWriteStep::kFlushed,
                              HostsWriteStep::kReplaced}) {
    WriteHosts(before);
    ASSERT_EQ(kind.BeginCheck(), kCheckInOrder);
    ConfigEntry entry = Entry("www.bank.example");
    ASSERT_EQ(kind.CheckAll(&entry, 1, false), kCheckFailed);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_killAt = step;
      SetHostsWriteHookForTesting(&KillHere);
      kind.FixAll(&entry, 1);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << static_cast<int>(step);
    const std::string now = ReadHosts();
    // Compared whole, without printing two thousand lines on a failure.
    EXPECT_TRUE(now == (step == HostsWriteStep::kReplaced ? after : before)) << static_cast<int>(step);
  }
}

}  // namespace
}  // namespace Kavrel::Assistant
