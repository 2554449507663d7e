// The moves and deletes delayed until the next restart: a restart interrupted after any
// operation, then run again, carries out every operation exactly once.
#include "platform/kernel/PendingFileRenames.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/File.h"
#include "platform/kernel/MachineRoot.h"
#include "platform/registry/Registry.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

namespace fs = std::filesystem;

int g_exitAt = -1;

// In the child: dies at the g_exitAt-th point, as a crash or a power cut would.
void ExitAtPoint(std::size_t, bool) {
  if (g_exitAt-- == 0) _exit(0);
}

class PendingFileRenamesTest : public ::testing::Test {
 protected:
  PendingFileRenamesTest() { fs::create_directories(machine_.Machine().DriveC() / "Work"); }
  void SetUp() override { SetElevatedForTesting(true); }
  void TearDown() override {
    SetPendingRenameStepHookForTesting(nullptr);
    SetElevatedForTesting(std::nullopt);
  }

  fs::path Host(const std::string& name) { return machine_.Machine().DriveC() / "Work" / name; }
  static WString Win(const std::string& name) { return u"C:\\Work\\" + WString(name.begin(), name.end()); }

  // Each file's content, "-" for a missing one.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
      if (!fs::exists(Host(name))) {
        files[name] = "-";
        continue;
      }
      std::ifstream in(Host(name), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      files[name] = s.str();
    }
    return files;
  }

  // Operations that reuse each other's names, so that one carried out twice, or one
  // lost, changes the outcome.
  void Record() {
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
      fs::remove(Host(name));
      std::ofstream(Host(name), std::ios::binary) << name << "0";
    }
    ASSERT_TRUE(MoveFileExW(Win("a").c_str(), Win("b").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileExW(Win("c").c_str(), Win("a").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExW(Win("a").c_str(), Win("d").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileExW(Win("e").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // Not allowed to replace g: skipped.
    ASSERT_TRUE(MoveFileExW(Win("f").c_str(), Win("g").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_EQ(ReadPendingFileRenames().size(), kOperations);
  }

  static constexpr std::size_t kOperations = 5;
  const std::map<std::string, std::string> kExpected = {
      {"a", "-"}, {"b", "a0"}, {"c", "-"}, {"d", "c0"}, {"e", "-"}, {"f", "f0"}, {"g", "g0"}};

  Kavrel::Test::TempMachine machine_;
};

TEST_F(PendingFileRenamesTest, EachOperationIsCarriedOutOnce) {
  Record();
  ASSERT_EQ(ApplyPendingFileRenames(), ERROR_SUCCESS);
  EXPECT_EQ(Files(), kExpected);
  EXPECT_TRUE(ReadPendingFileRenames().empty());
  // Another restart changes nothing.
  ASSERT_EQ(ApplyPendingFileRenames(), ERROR_SUCCESS);
  EXPECT_EQ(Files(), kExpected);
}

TEST_F(PendingFileRenamesTest, ARestartInterruptedAtAnyPointIsFinishedByTheNext) {
  // Two points per operation: carried out, then off the list.
  for (std::size_t point = 0; point < 2 * kOperations; ++point) {
    SCOPED_TRACE("interrupted at point " + std::to_string(point));
    Record();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A registry connection of the child's own; the parent's stays untouched.
      new std::shared_ptr<IRegistry>(Registry());
      SetRegistry(OpenMachineRegistry(*Machine()));
      g_exitAt = static_cast<int>(point);
      SetPendingRenameStepHookForTesting(&ExitAtPoint);
      ApplyPendingFileRenames();
      _exit(1);  // the point was never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // What was carried out and left the list is off it; the rest is still recorded.
    const std::size_t removed = (point + 1) / 2;
    EXPECT_EQ(ReadPendingFileRenames().size(), kOperations - removed);

    ASSERT_EQ(ApplyPendingFileRenames(), ERROR_SUCCESS);
    EXPECT_EQ(Files(), kExpected);
    EXPECT_TRUE(ReadPendingFileRenames().empty());
  }
}

TEST_F(PendingFileRenamesTest, OperationsRecordedDuringARestartWaitForTheNext) {
  Record();
  // Recorded while the first operation is carried out.
  SetPendingRenameStepHookForTesting([](std::size_t index, bool removed) {
    if (index == 0 && !removed) MoveFileExW(u"C:\\Work\\g", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  });
  ASSERT_EQ(ApplyPendingFileRenames(), ERROR_SUCCESS);
  SetPendingRenameStepHookForTesting(nullptr);
  EXPECT_EQ(Files(), kExpected);
  ASSERT_EQ(ReadPendingFileRenames().size(), 1u);
  ASSERT_EQ(ApplyPendingFileRenames(), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(Host("g")));
}

}  // namespace
}  // namespace Kavrel::Platform
