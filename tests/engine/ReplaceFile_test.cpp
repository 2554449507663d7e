// Putting a download in place of its target: the order of the steps, and a process
// killed at any step leaving the target whole (the old file or the new one).
#include "engine/ReplaceFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/File.h"
#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/PendingFileRenames.h"
#include "platform/registry/Registry.h"
#include "support/TempMachine.h"

namespace Kavrel::Assistant {

// Found by GoogleTest's messages next to the type.
void PrintTo(ReplaceStep step, std::ostream* out) {
  static const char* const kNames[] = {"copying", "staged", "flushed", "moved aside", "replaced", "done"};
  *out << kNames[static_cast<int>(step)];
}

namespace {

using namespace Kavrel::Platform;
namespace fs = std::filesystem;

const WString kTarget = u"C:\\App\\tool.dll";

std::string Bytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 31 % 251);
  return bytes;
}

// Old and new content of the same size: a torn file cannot pass for either.
const std::string kOld = Bytes(150 * 1024, 'o');
const std::string kNew = Bytes(150 * 1024, 'n');

std::vector<ReplaceStep> g_steps;
int g_exitAt = -1;

void Record(ReplaceStep step) { g_steps.push_back(step); }
// In the child: dies at the g_exitAt-th point, as a crash or a kill would.
void ExitAtPoint(ReplaceStep) {
  if (g_exitAt-- == 0) _exit(0);
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  ReplaceFileTest() {
    fs::create_directories(machine_.Machine().DriveC() / "App");
    fs::create_directories(machine_.Machine().DriveC() / "Temp");
  }
  void SetUp() override { SetElevatedForTesting(true); }
  void TearDown() override {
    SetReplaceStepHookForTesting(nullptr);
    SetElevatedForTesting(std::nullopt);
  }

  static void Write(const WString& path, const std::string& content) {
    std::ofstream(ToHostPath(path), std::ios::binary | std::ios::trunc) << content;
  }
  static bool Exists(const WString& path) { return fs::exists(ToHostPath(path)); }
  static std::string Content(const WString& path) {
    if (!Exists(path)) return "<missing>";
    std::ifstream in(ToHostPath(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string Describe(const WString& path) {
    const std::string content = Content(path);
    if (content == kOld) return "old";
    if (content == kNew) return "new";
    if (content == "<missing>") return content;
    return "torn (" + std::to_string(content.size()) + " bytes)";
  }

  Kavrel::Test::TempMachine machine_;
};

struct Scenario {
  const char* name;
  const char16_t* download;
  bool targetExists;
  bool readOnlyTarget;
  std::vector<ReplaceStep> steps;
};

const std::vector<Scenario> kScenarios = {
    {"download beside the target", u"C:\\App\\tool.dll.download", true, false,
     {ReplaceStep::kStaged, ReplaceStep::kFlushed, ReplaceStep::kReplaced, ReplaceStep::kDone}},
    {"download in another folder", u"C:\\Temp\\tool.dll.download", true, false,
     {ReplaceStep::kCopying, ReplaceStep::kCopying, ReplaceStep::kCopying, ReplaceStep::kStaged,
      ReplaceStep::kFlushed, ReplaceStep::kReplaced, ReplaceStep::kDone}},
    {"no target yet", u"C:\\App\\tool.dll.download", false, false,
     {ReplaceStep::kStaged, ReplaceStep::kFlushed, ReplaceStep::kReplaced, ReplaceStep::kDone}},
    {"read-only target moved aside", u"C:\\App\\tool.dll.download", true, true,
     {ReplaceStep::kStaged, ReplaceStep::kFlushed, ReplaceStep::kMovedAside, ReplaceStep::kReplaced,
      ReplaceStep::kDone}},
};

void Prepare(const Scenario& scenario) {
  for (const WString& stale : {kTarget, kTarget + u".old", kTarget + u".partial", WString(scenario.download)}) {
    SetFileAttributesW(stale.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(stale.c_str());
  }
  if (scenario.targetExists) {
    std::ofstream(ToHostPath(kTarget), std::ios::binary) << kOld;
    if (scenario.readOnlyTarget) SetFileAttributesW(kTarget.c_str(), FILE_ATTRIBUTE_READONLY);
  }
  std::ofstream(ToHostPath(WString(scenario.download)), std::ios::binary) << kNew;
}

TEST_F(ReplaceFileTest, TheNewContentIsOnDiskBeforeItTakesTheTargetsName) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    Prepare(scenario);
    g_steps.clear();
    SetReplaceStepHookForTesting(&Record);
    EXPECT_EQ(ReplaceFileByDownload(scenario.download, kTarget), S_OK);
    SetReplaceStepHookForTesting(nullptr);
    EXPECT_EQ(g_steps, scenario.steps);
    EXPECT_EQ(Describe(kTarget), "new");
    EXPECT_FALSE(Exists(scenario.download));
    EXPECT_FALSE(Exists(kTarget + u".partial"));
  }
}

TEST_F(ReplaceFileTest, AProcessKilledAtAnyStepLeavesTheOldOrTheNewFileWhole) {
  for (const Scenario& scenario : kScenarios) {
    // Every point of the replacement, until the child finishes before reaching one.
    for (int point = 0, reached = 0; point == reached && point < 64; ++point) {
      SCOPED_TRACE(std::string(scenario.name) + ", killed at point " + std::to_string(point));
      Prepare(scenario);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // A registry connection of the child's own; the parent's stays untouched.
        new std::shared_ptr<IRegistry>(Registry());
        SetRegistry(OpenMachineRegistry(*Machine()));
        g_exitAt = point;
        SetReplaceStepHookForTesting(&ExitAtPoint);
        ReplaceFileByDownload(scenario.download, kTarget);
        _exit(1);  // the point was never reached
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) ++reached;
      if (WEXITSTATUS(status) == 0 && point + 1 == static_cast<int>(scenario.steps.size())) {
        EXPECT_EQ(Describe(kTarget), "new") << "the last point comes after the replacement";
      }

      const std::string target = Describe(kTarget);
      if (scenario.readOnlyTarget && target == "<missing>") {
        // Between the two renames of a file that cannot be replaced in one step the old
        // file is whole under the ".old" name.
        EXPECT_EQ(Describe(kTarget + u".old"), "old");
      } else if (scenario.targetExists) {
        EXPECT_TRUE(target == "old" || target == "new") << target;
      } else {
        EXPECT_TRUE(target == "<missing>" || target == "new") << target;
      }
      // Once the target is new the staged file is gone; until then the download is whole.
      if (target != "new") {
        EXPECT_EQ(Describe(scenario.download), "new");
      }

      // Running the repair again finishes it, leaving no temporary file.
      if (Exists(scenario.download)) {
        EXPECT_EQ(ReplaceFileByDownload(scenario.download, kTarget), S_OK);
        EXPECT_EQ(Describe(kTarget), "new");
      }
      EXPECT_FALSE(Exists(scenario.download));
      EXPECT_FALSE(Exists(kTarget + u".partial"));
    }
  }
}

TEST_F(ReplaceFileTest, AnInterruptedMoveAsideIsUndoneByTheNextReplacement) {
  Write(kTarget + u".old", kOld);  // what a kill between the two renames leaves
  EXPECT_EQ(ReplaceFileByDownload(u"C:\\App\\gone.download", kTarget), E_FAIL);
  EXPECT_EQ(Describe(kTarget), "old");
  EXPECT_FALSE(Exists(kTarget + u".old"));
}

TEST_F(ReplaceFileTest, AFailedCopyLeavesNoPartialFileAndTheTargetAlone) {
  Write(kTarget, kOld);
  Write(u"C:\\Temp\\tool.dll.download", kNew);
  // A ".partial" name that cannot be written makes the copy fail.
  fs::create_directories(ToHostPath(kTarget + u".partial"));
  EXPECT_EQ(ReplaceFileByDownload(u"C:\\Temp\\tool.dll.download", kTarget), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Describe(kTarget), "old");
  EXPECT_EQ(Describe(u"C:\\Temp\\tool.dll.download"), "new") << "the caller's download stays";
  fs::remove(ToHostPath(kTarget + u".partial"));

  // A target folder that is missing: the copy cannot be made there.
  EXPECT_EQ(ReplaceFileByDownload(u"C:\\Temp\\tool.dll.download", u"C:\\Missing\\tool.dll"),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(Exists(u"C:\\Missing\\tool.dll.partial"));
}

TEST_F(ReplaceFileTest, ATargetInUseKeepsTheCopiedDownloadForTheRestart) {
  Write(kTarget, kOld);
  Write(u"C:\\Temp\\tool.dll.download", kNew);
  HANDLE held = CreateFileW(kTarget.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReplaceFileByDownload(u"C:\\Temp\\tool.dll.download", kTarget), S_FALSE);
  EXPECT_EQ(Describe(kTarget), "old");
  // The delayed move's source is the flushed copy beside the target.
  const std::vector<PendingFileRename> pending = ReadPendingFileRenames();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_NE(pending[0].source.find(u"tool.dll.partial"), WString::npos);
  EXPECT_EQ(Describe(kTarget + u".partial"), "new");
  CloseHandle(held);
  ASSERT_EQ(ApplyPendingFileRenames(), ERROR_SUCCESS);
  EXPECT_EQ(Describe(kTarget), "new");
  EXPECT_FALSE(Exists(kTarget + u".partial"));
}

}  // namespace
}  // namespace Kavrel::Assistant
