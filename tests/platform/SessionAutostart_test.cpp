#include "platform/shell/SessionAutostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

// desktop-file-validate's verdict on a file: its output, empty when the entry is valid.
std::string Validate(const std::filesystem::path& file) {
  const std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (pclose(pipe) != 0 && output.empty()) output = "desktop-file-validate failed";
  } else {
    output = "cannot run desktop-file-validate";
  }
  return output;
}

std::string Read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A desktop session whose configuration lives in a temporary folder.
class SessionAutostart : public testing::Test {
 protected:
  void SetUp() override {
    config_ = Kavrel::Test::MakeTempDir("kavrel-xdg");
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "TEST", 1);
  }
  void TearDown() override {
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(config_);
  }
  std::filesystem::path Entry() const { return config_ / "autostart" / "Tarnvik.desktop"; }

  Kavrel::Test::TempMachine machine_;
  std::filesystem::path config_;
};

TEST_F(SessionAutostart, ExecQuotesEveryArgumentAndTheEntryValidates) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string exec;
  } cases[] = {
      {"/opt/kavrel/Tarnvik", {}, R"("/opt/kavrel/Tarnvik")"},
      {"/opt/my apps/Tarnvik", {"scan"}, R"("/opt/my apps/Tarnvik" "scan")"},
      // Characters the shell or the entry would take as their own.
      {"/opt/a\"b$c`d\\e/Tarnvik", {"100%"}, R"("/opt/a\\"b\\$c\\`d\\\\e/Tarnvik" "100%%")"},
  };
  for (const Case& c : cases) {
    const std::string text =
        AutostartEntryText("凯夫银行网银助手", "/tmp/machine root", c.program, c.arguments);
    EXPECT_NE(text.find("\nExec=\"env\" \"KAVREL_MACHINE=/tmp/machine root\" " + c.exec + "\n"),
              std::string::npos)
        << text;
    std::ofstream(config_ / "case.desktop") << text;
    EXPECT_EQ(Validate(config_ / "case.desktop"), "") << text;
  }
  // A line break would start a key of its own.
  EXPECT_EQ(AutostartEntryText("x", "/m", "/opt/Tarn\nvik", {}), "");
  EXPECT_EQ(AutostartEntryText("x", "/m", "/opt/Tarnvik", {"a\nX-Evil=1"}), "");
}

TEST_F(SessionAutostart, WritesAndRemovesTheEntryOnlyInADesktopSession) {
  // The folder does not exist yet: it is made.
  ASSERT_FALSE(std::filesystem::exists(config_ / "autostart"));
  EXPECT_EQ(SetSessionAutostart("Tarnvik", "Kavrel", "/opt/kavrel/Tarnvik", {}, true),
            AutostartResult::kWritten);
  EXPECT_EQ(Validate(Entry()), "");
  EXPECT_NE(Read(Entry()).find("KAVREL_MACHINE=" + machine_.Root().string()), std::string::npos);
  // Enabling twice leaves the one entry.
  EXPECT_EQ(SetSessionAutostart("Tarnvik", "Kavrel", "/opt/kavrel/Tarnvik", {}, true),
            AutostartResult::kWritten);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_ / "autostart"),
                          std::filesystem::directory_iterator()),
            1);

  EXPECT_EQ(SetSessionAutostart("Tarnvik", "Kavrel", "/opt/kavrel/Tarnvik", {}, false),
            AutostartResult::kRemoved);
  EXPECT_FALSE(std::filesystem::exists(Entry()));
  EXPECT_EQ(SetSessionAutostart("Tarnvik", "Kavrel", "/opt/kavrel/Tarnvik", {}, false),
            AutostartResult::kAbsent);

  // Not a desktop session: nothing is written.
  unsetenv("XDG_CURRENT_DESKTOP");
  EXPECT_EQ(SetSessionAutostart("Tarnvik", "Kavrel", "/opt/kavrel/Tarnvik", {}, true),
            AutostartResult::kNoDesktopSession);
  EXPECT_FALSE(std::filesystem::exists(Entry()));
}

TEST_F(SessionAutostart, FoldersThatCannotBeUsedFail) {
  // The configuration folder is a file: the autostart folder cannot be made.
  std::filesystem::remove_all(config_);
  std::ofstream(config_) << "file";
  EXPECT_EQ(SetSessionAutostart("Tarnvik", "Kavrel", "/opt/kavrel/Tarnvik", {}, true),
            AutostartResult::kFailed);
  std::filesystem::remove(config_);
  std::filesystem::create_directories(config_);

  // Names that are not plain file names never leave the folder.
  EXPECT_EQ(SetSessionAutostart("../Tarnvik", "Kavrel", "/opt/kavrel/Tarnvik", {}, true),
            AutostartResult::kFailed);
  EXPECT_EQ(SetSessionAutostart("", "Kavrel", "/opt/kavrel/Tarnvik", {}, true), AutostartResult::kFailed);
  EXPECT_FALSE(std::filesystem::exists(config_ / "Tarnvik.desktop"));

  // Without XDG_CONFIG_HOME the folder is below HOME.
  unsetenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  if (home && *home == '/') {
    EXPECT_EQ(AutostartFolder(), std::filesystem::path(home) / ".config" / "autostart");
  }
}

}  // namespace
}  // namespace Kavrel::Platform
