/*
 * Checks the command-line layer against the shell's rules. SplitCommandLine is run over a table of
 * lines and their expected arguments. JoinCommandLine is checked by splitting its output back and
 * comparing. CommandLineToArgvW is checked for its result block, its terminating null entry, its
 * parameter error and its answer to an empty line.
 */
#include "platform/kernel/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "support/TempMachine.h"

namespace {

using namespace Kavrel::Platform;
using Args = std::vector<std::u16string>;

// One line to split and the arguments it must give, in order.
struct SplitCase {
  const char16_t* line;
  Args expected;
};

// Brackets each argument, so empty ones and ones holding blanks stay visible in failure output:
// two arguments "a" and "" show as [a][].
std::string Show(const Args& args) {
  std::string out;
  for (const auto& a : args) out += "[" + Utf16ToUtf8(a) + "]";
  return out;
}

TEST(SplitCommandLine, FollowsTheShellsRules) {
  const SplitCase cases[] = {
      // Microsoft's documented examples.
      {u"p \"abc\" d e", {u"p", u"abc", u"d", u"e"}},
      {u"p a\\\\b d\"e f\"g h", {u"p", u"a\\\\b", u"de fg", u"h"}},
      {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
      {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
      // Two quotation marks inside quotes: a literal mark, and the quoting ends
      // (the shell keeps the old rule; the C runtime since 2008 gives "ab\" c d").
      {u"p a\"b\"\" c d", {u"p", u"ab\"", u"c", u"d"}},
      {u"p \"\"\"a b\"\"\"", {u"p", u"\"a", u"b\""}},
      {u"program.exe \"hello there.txt\"", {u"program.exe", u"hello there.txt"}},
      {u"program.exe \"C:\\Hello there.txt\"", {u"program.exe", u"C:\\Hello there.txt"}},
      {u"program.exe \"hello\\\"there\"", {u"program.exe", u"hello\"there"}},
      {u"program.exe \"hello\\\\\"", {u"program.exe", u"hello\\"}},
      // The program: quoted up to the next mark whatever lies between, else up to a blank.
      {u"\"C:\\Program Files\\a.exe\" x", {u"C:\\Program Files\\a.exe", u"x"}},
      {u"\"C:\\dir\\\"x y", {u"C:\\dir\\", u"x", u"y"}},
      {u"C:\\dir\\a\\\"b c", {u"C:\\dir\\a\\\"b", u"c"}},
      {u"\"C:\\a b", {u"C:\\a b"}},
      {u"\"prog\"x", {u"prog", u"x"}},
      // Blanks, tabs, empty and trailing parts.
      {u"  p\ta \t b  ", {u"p", u"a", u"b"}},
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p a\\", {u"p", u"a\\"}},
      {u"p \\\\\\\\", {u"p", u"\\\\\\\\"}},
      {u"p \\\\server\\share\\", {u"p", u"\\\\server\\share\\"}},
      {u"p \"unclosed arg", {u"p", u"unclosed arg"}},
      {u"p 中文 \"带 空格\"", {u"p", u"中文", u"带 空格"}},
      {u"", {}},
      {u"   ", {}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(Show(SplitCommandLine(c.line)), Show(c.expected)) << "line: " << Utf16ToUtf8(c.line);
  }
}

TEST(JoinCommandLine, SplitsBackIntoTheSameArguments) {
  // These vectors hold quotes, runs of backslashes and trailing backslashes, the cases where
  // quoting must double backslashes so the split gives back the same arguments.
  const Args vectors[] = {
      {u"C:\\Program Files\\App\\a.exe", u"plain", u"with blank", u"tab\there"},
      {u"p", u"", u"\"", u"\"\"", u"a\"b", u"\\\"", u"a\\", u"a\\\\", u"a b\\", u"C:\\Program Files\\"},
      {u"p", u"\\\\server\\share\\", u"x\\\\\"y", u"end\\\\\\"},
      {u"p", u"中文 路径", u"--opt=\"v a l\""},
  };
  for (const Args& args : vectors) {
    const std::u16string line = JoinCommandLine(args);
    EXPECT_EQ(Show(SplitCommandLine(line)), Show(args)) << "line: " << Utf16ToUtf8(line);
  }
  // Arguments that need nothing stay as they are.
  EXPECT_EQ(JoinCommandLine({u"C:\\a.exe", u"scan", u"C:\\x\\y"}), u"C:\\a.exe scan C:\\x\\y");
  EXPECT_EQ(QuoteArgument(u"a b\\"), u"\"a b\\\\\"");
}

TEST(CommandLineToArgvW, ReturnsOneBlockFreedWithLocalFree) {
  // Starts at -1 so the test can tell whether the count was written.
  int count = -1;
  WCHAR** argv = CommandLineToArgvW(u"\"C:\\T.exe\" 103 104 199 0 \"a b\"", &count);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(count, 6);
  EXPECT_EQ(std::u16string(argv[0]), u"C:\\T.exe");
  EXPECT_EQ(std::u16string(argv[5]), u"a b");
  // The array holds count entries plus a terminating nullptr.
  EXPECT_EQ(argv[6], nullptr);
  EXPECT_EQ(LocalFree(argv), nullptr);

  SetLastError(0);
  // A null count pointer is refused with ERROR_INVALID_PARAMETER and no array.
  EXPECT_EQ(CommandLineToArgvW(u"x", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CommandLineToArgvW, EmptyLineGivesTheProgramsOwnPath) {
  Kavrel::Test::TempMachine machine;
  int count = 0;
  // An empty line still gives one argument, the program's own path as ModuleFileName reports it.
  WCHAR** argv = CommandLineToArgvW(u"", &count);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::u16string(argv[0]), ModuleFileName());
  LocalFree(argv);
}

}  // namespace
