// Whichever program opens an empty machine root first, the root ends up with the same
// seeded state: compared as the registry's contents in both views and the files of
// drive_c, against the root that kavrel-reg makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/MachineRoot.h"
#include "platform/registry/Registry.h"
#include "support/TempMachine.h"
#include "support/ToolRun.h"

namespace {
using namespace Kavrel::Platform;
namespace fs = std::filesystem;
using Kavrel::Test::BinDir;
using Kavrel::Test::RunTool;

std::string Program(const char* name) { return (BinDir() / name).string(); }

std::vector<std::string> Env(const fs::path& root, const std::string& arch) {
  return {"KAVREL_MACHINE=" + root.string(), "KAVREL_MACHINE_ARCH=" + arch, "TARNVIK_HEADLESS=1",
          "KAVREL_DEBUG="};
}

// The first programs. Each only has to start on the root: the seeding happens when the
// registry is first opened.
enum class Opener { KavrelReg, KavrelSc, Tarnvik, TestHelper };

const char* Name(Opener opener) {
  switch (opener) {
    case Opener::KavrelReg: return "kavrel-reg";
    case Opener::KavrelSc: return "kavrel-sc";
    case Opener::Tarnvik: return "Tarnvik";
    case Opener::TestHelper: return "a test's helper";
  }
  return "?";
}

void Open(Opener opener, const fs::path& root, const std::string& arch) {
  switch (opener) {
    case Opener::KavrelReg:
      RunTool(Program("kavrel-reg"), {"query", "HKCU\\Software"}, "", Env(root, arch));
      return;
    case Opener::KavrelSc:
      RunTool(Program("kavrel-sc"), {"query", "NoSuchService"}, "", Env(root, arch));
      return;
    case Opener::Tarnvik: {
      // Runs until it has announced its page, then is ended as a user would close it.
      const auto result = RunTool("timeout", {"8", Program("Tarnvik")}, "", Env(root, arch));
      EXPECT_NE(result.out.find("page: "), std::string::npos) << result.err;
      return;
    }
    case Opener::TestHelper: {
      const auto machine = MachineRoot::Open(root, arch == "x86" ? WindowsArch::X86 : WindowsArch::X64);
      HKEY key = nullptr;
      if (OpenMachineRegistry(*machine)->OpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key) ==
          ERROR_SUCCESS)
        OpenMachineRegistry(*machine)->CloseKey(key);
      return;
    }
  }
}

// Everything a root holds that a program reads: every key and value of both registry
// views, and the folders and files of drive_c with their sizes.
std::string Dump(const fs::path& root) {
  std::string dump;
  const std::vector<std::vector<std::string>> queries = {
      {"query", "HKLM", "/s"}, {"query", "HKLM", "/s", "/reg:32"}, {"query", "HKCU", "/s"},
      {"query", "HKCU", "/s", "/reg:32"}, {"query", "HKU", "/s"}};
  for (const auto& query : queries) {
    const auto result = RunTool(Program("kavrel-reg"), query, "", {"KAVREL_MACHINE=" + root.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    dump += result.out;
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root / "drive_c")) {
    const std::string path = fs::relative(entry.path(), root).string();
    files.push_back(entry.is_directory() ? path + "/" : path + " " + std::to_string(entry.file_size()));
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) dump += file + "\n";
  return dump;
}

class FirstOpenTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir_ = Kavrel::Test::MakeTempDir("kavrel-first-open");
    Open(Opener::KavrelReg, dir_ / "reference", GetParam());
    reference_ = Dump(dir_ / "reference");
    // A seeded registry holds far more than the roots of the hives.
    ASSERT_NE(reference_.find("ProductName    REG_SZ    Windows 10 Pro"), std::string::npos);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string reference_;
};

TEST_P(FirstOpenTest, EveryProgramSeedsTheRootAlike) {
  for (const Opener opener : {Opener::KavrelSc, Opener::Tarnvik, Opener::TestHelper}) {
    SCOPED_TRACE(Name(opener));
    const fs::path root = dir_ / Name(opener);
    Open(opener, root, GetParam());
    EXPECT_EQ(Dump(root), reference_);
  }
}

TEST_P(FirstOpenTest, TwoProgramsStartingAtOnceSeedItOnce) {
  const struct {
    Opener first, second;
  } pairs[] = {{Opener::Tarnvik, Opener::KavrelReg}, {Opener::KavrelSc, Opener::KavrelReg}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::string(Name(pair.first)) + " and " + Name(pair.second));
    const fs::path root = dir_ / (std::string(Name(pair.first)) + "+" + Name(pair.second));
    std::thread other([&] { Open(pair.second, root, GetParam()); });
    Open(pair.first, root, GetParam());
    other.join();
    EXPECT_EQ(Dump(root), reference_);
  }
}

INSTANTIATE_TEST_SUITE_P(Arch, FirstOpenTest, ::testing::Values("x64", "x86"));

}  // namespace
