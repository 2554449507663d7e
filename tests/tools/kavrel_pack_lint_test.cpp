// kavrel-pack lint, run as a program: each problem a bank's list can carry is found at
// its line and column, the demo list is clean, and pack refuses a list with errors
// unless told to go on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempMachine.h"
#include "support/ToolRun.h"

namespace {
namespace fs = std::filesystem;

using Result = Kavrel::Test::ToolResult;

// Runs the kavrel-pack binary from the build's bin folder with args and returns its exit status
// and what it wrote to standard output and error.
Result Pack(const std::vector<std::string>& args) {
  return Kavrel::Test::RunTool((Kavrel::Test::BinDir() / "kavrel-pack").string(), args);
}

fs::path Write(const fs::path& dir, const std::string& name, const std::string& content) {
  const fs::path path = dir / name;
  // Binary mode writes the text's bytes unchanged, so the line and column numbers the tests expect
  // are those of the text as it is written here.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Line numbers of the problems are the lines of this text (the first line is 1).
const char* const kBadList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"                                  // 1
    "<checkitems base=\"http://bank.example/files/\">\n"                             // 2
    "  <config type=\"regsitry\"><entry>HKCU\\Software</entry></config>\n"          // 3
    "  <config type=\"dns\">\n"                                                      // 4
    "    <entry>www.bank.example</entry>\n"                                          // 5
    "    <entry ip=\"10.0.0.1|10.0.0.300\">www.bank.example</entry>\n"               // 6
    "  </config>\n"                                                                  // 7
    "  <config type=\"host\"><entry>bank(.example</entry></config>\n"                // 8
    "  <config type=\"install\">\n"                                                  // 9
    "    <entry>setup.exe</entry>\n"                                                 // 10
    "    <entry sha1=\"abc\">https://bank.example/a.exe</entry>\n"                   // 11
    "    <entry md5=\"zz15ed12f4afa7539070f5c1423a2d7z\">b.exe</entry>\n"            // 12
    "  </config>\n"                                                                  // 13
    "  <data name=\"x\">y</data>\n"                                                  // 14
    "  <item name=\"A\" flag=\"safe\">\n"                                            // 15
    "    <detect dtype=\"file\" version=\"&gt;=one.two\">C:\\a.dll</detect>\n"      // 16
    "    <detect dtype=\"reg\">HKLM\\Software\\A</detect>\n"                         // 17
    "  </item>\n"                                                                    // 18
    "  <item name=\"B\" flag=\"safe\"><uninstaller>B</uninstaller></item>\n"         // 19
    "</checkitems>\n";

TEST(KavrelPackLint, FindsEveryProblemAtItsPlace) {
  Kavrel::Test::TempMachine machine;
  const fs::path list = Write(machine.Root(), "bad.xml", kBadList);
  // lint reports each problem on standard output as PATH:LINE:COLUMN: error: MESSAGE, and status 1
  // here means it found at least one problem.
  const Result result = Pack({"lint", list.string()});
  EXPECT_EQ(result.status, 1) << result.out << result.err;

  struct Expected {
    std::string place;
    std::string text;
  };
  const std::vector<Expected> expected = {
      {":3:11: error: ", "category of unknown type \"regsitry\""},
      {":5:5: error: ", "\"dns\" entry without \"ip\""},
      {":6:12: error: ", "\"ip\" holds \"10.0.0.300\", which is not an IPv4 or IPv6 address"},
      {":8:23: error: ", "host pattern \"bank(.example\" is not a valid pattern"},
      {":10:5: error: ", "package \"http://bank.example/files/setup.exe\" comes over http without md5, sha1 or sm3"},
      {":11:12: error: ", "\"sha1\" must be 40 hexadecimal digits, not \"abc\""},
      {":12:12: error: ", "\"md5\" must be 32 hexadecimal digits"},
      {":16:26: error: ", "version condition \">=one.two\" does not parse"},
      {":17:13: error: ", "unknown kind \"reg\""},
      {":19:18: error: ", "duplicate item flag \"safe\" (first at 15:18)"},
      {":19:30: error: ", "\"uninstall\" uninstaller without \"type\""},
  };
  // Each message is looked up on its own, so neither the order of the report nor any further
  // problems are checked.
  for (const Expected& problem : expected) {
    EXPECT_NE(result.out.find(list.string() + problem.place + problem.text), std::string::npos)
        << problem.place << problem.text << "\n--- got:\n"
        << result.out;
  }
  // A package over http that carries a digest is fine; https needs none.
  EXPECT_EQ(result.out.find(":12:5: error: package"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find(":11:5: error: package"), std::string::npos) << result.out;
}

TEST(KavrelPackLint, ReportsWhereTheParserStopped) {
  Kavrel::Test::TempMachine machine;
  const fs::path list = Write(machine.Root(), "broken.xml", "<checkitems>\n  <config type=\"host\">\n  </confg>\n</checkitems>\n");
  const Result result = Pack({"lint", list.string()});
  EXPECT_EQ(result.status, 1);
  // The place is checked only down to the line.
  EXPECT_NE(result.out.find(list.string() + ":3:"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("not a well-formed XML document"), std::string::npos) << result.out;
}

TEST(KavrelPackLint, DemoListIsClean) {
  // Clean means status 0 and nothing printed at all, so even a warning about the demo list would
  // fail this test.
  const fs::path demo = Kavrel::Test::SourceDir() / "demo" / "checklist.xml";
  const Result result = Pack({"lint", demo.string()});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "");
}

TEST(KavrelPackLint, PackRefusesAListWithErrorsUnlessForced) {
  Kavrel::Test::TempMachine machine;
  const fs::path dir = machine.Root();
  // pack needs a public key, so a pair is made first, and 2048 bits keeps the test quick.
  ASSERT_EQ(Pack({"keygen", "--bits", "2048", (dir / "k.der").string(), (dir / "k.pem").string()}).status, 0);
  const fs::path list = Write(dir, "bad.xml", kBadList);
  const fs::path out = dir / "out.body";

  const Result refused = Pack({"pack", (dir / "k.pem").string(), list.string(), out.string()});
  EXPECT_EQ(refused.status, 1);
  // Unlike lint, pack reports the problems on standard error, in the same PATH:LINE:COLUMN form.
  EXPECT_NE(refused.err.find(":3:11: error: category of unknown type"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("nothing packed"), std::string::npos) << refused.err;
  // A refused pack creates no output file.
  EXPECT_FALSE(fs::exists(out));

  // --force packs the same list despite its errors.
  const Result forced = Pack({"pack", "--force", (dir / "k.pem").string(), list.string(), out.string()});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(fs::exists(out));
}

}  // namespace
