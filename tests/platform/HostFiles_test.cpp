/*
 * Tests ReadHostFile, which returns a host file's bytes up to an optional limit, and an empty
 * string for a missing file or a folder. Also tests TrimBlanks, which strips blanks, line ends and
 * NULs from both ends of a string.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/HostFiles.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

TEST(HostFiles, ReadsUpToTheLimitAndNothingForAMissingFile) {
  const std::filesystem::path dir = Kavrel::Test::MakeTempDir("kavrel-hostfiles");
  std::string content(10000, 'x');
  // A leading NUL shows that reading and comparing treat the content as bytes, not as a C string.
  content[0] = '\0';  // bytes, not text
  std::ofstream(dir / "f", std::ios::binary) << content;
  EXPECT_EQ(ReadHostFile(dir / "f"), content);
  EXPECT_EQ(ReadHostFile(dir / "f", 4097), content.substr(0, 4097));
  // A limit of 0 reads nothing, even from an existing file.
  EXPECT_EQ(ReadHostFile(dir / "f", 0), "");
  EXPECT_EQ(ReadHostFile(dir / "none"), "");
  EXPECT_EQ(ReadHostFile(dir), "");  // a folder
  std::filesystem::remove_all(dir);
}

TEST(HostFiles, TrimsBlanksAndNulsAtBothEnds) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"eth0\n", "eth0"},
      {std::string(" WD-1 \0\0", 8), "WD-1"},
      {"\t a b \r\n", "a b"},
      {std::string("\0\0", 2), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimBlanks(c.text), c.trimmed);
}

}  // namespace
}  // namespace Kavrel::Platform
