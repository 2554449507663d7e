// kavrel-reg, run as a program on a temporary machine root: what it prints, what it
// stores (checked through the registry functions) and what it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"
#include "support/ToolRun.h"

namespace Kavrel::Platform {
// Test names and messages show the machine's architecture.
void PrintTo(WindowsArch arch, std::ostream* os) { *os << (arch == WindowsArch::X64 ? "x64" : "x86"); }
}  // namespace Kavrel::Platform

namespace {
using namespace Kavrel::Platform;
namespace fs = std::filesystem;

using Result = Kavrel::Test::ToolResult;

// Runs kavrel-reg with `args`, `input` on its standard input and `env` ("NAME=value")
// added to the environment.
Result RunReg(const std::vector<std::string>& args, const std::string& input = "",
              const std::vector<std::string>& env = {"KAVREL_ELEVATED=1"}) {
  // A passed env replaces the default list, so a caller passing KAVREL_ELEVATED=0 runs the tool as
  // not elevated, while every other run is elevated.
  return Kavrel::Test::RunTool((Kavrel::Test::BinDir() / "kavrel-reg").string(), args, input, env);
}

// Builds UTF-16 little-endian bytes, low byte first, with a two-byte terminator unless terminate
// is false: u"x" gives 78 00 00 00.
std::vector<BYTE> Utf16(std::u16string_view s, bool terminate = true) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminate) out.insert(out.end(), {0, 0});
  return out;
}

// The bytes of a value as this process reads them, in the view `sam` chooses; empty
// optional when the key or value is missing.
std::optional<std::vector<BYTE>> Stored(HKEY root, const char16_t* path, const char16_t* name, REGSAM sam,
                                        DWORD* type = nullptr) {
  HKEY key = nullptr;
  // sam adds KEY_WOW64_32KEY or KEY_WOW64_64KEY to choose the registry view.
  if (RegOpenKeyExW(root, path, 0, KEY_READ | sam, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD size = 0, t = 0;
  std::optional<std::vector<BYTE>> result;
  // The first query asks only for the size, and the second reads into a buffer of that size.
  if (RegQueryValueExW(key, name, nullptr, &t, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, name, nullptr, &t, data.data(), &size) == ERROR_SUCCESS) result = data;
    // type is written only when the value exists.
    if (type) *type = t;
  }
  RegCloseKey(key);
  return result;
}

class KavrelRegTest : public ::testing::TestWithParam<WindowsArch> {
 protected:
  // The temporary machine is built for the architecture under test, so each test runs once as x64
  // and once as x86.
  KavrelRegTest() : machine_(GetParam()) {}
  bool Is64() const { return GetParam() == WindowsArch::X64; }
  Kavrel::Test::TempMachine machine_;
};

TEST_P(KavrelRegTest, EveryValueTypeRoundTripsInBothViews) {
  const struct {
    const char* type;
    // Data is typed as on the command line. For REG_MULTI_SZ a literal \0 separates strings, so
    // "one\0two\0three" is stored as 14 UTF-16 units, each string with its terminator, plus the
    // list's final terminator.
    const char* data;
    DWORD storedType;
    // These are the exact bytes the registry must hold.
    std::vector<BYTE> bytes;
    // This is what query prints. "291" is read as decimal, stored little-endian as 23 01 00 00 and
    // shown in hex as 0x123. Binary digits are accepted in either case and shown in upper case.
    // REG_NONE data is stored as a terminated UTF-16 string and shown as hex bytes.
    const char* shown;
  } cases[] = {
      {"REG_SZ", "Hello, World", REG_SZ, Utf16(u"Hello, World"), "Hello, World"},
      {"REG_SZ", "\xe4\xb8\xad\xe6\x96\x87", REG_SZ, Utf16(u"\u4e2d\u6587"), "\xe4\xb8\xad\xe6\x96\x87"},
      {"REG_EXPAND_SZ", "%SystemRoot%\\system32", REG_EXPAND_SZ, Utf16(u"%SystemRoot%\\system32"),
       "%SystemRoot%\\system32"},
      {"REG_MULTI_SZ", "one\\0two\\0three", REG_MULTI_SZ, Utf16(std::u16string(u"one\0two\0three\0", 14)),
       "one\\0two\\0three"},
      {"REG_DWORD", "291", REG_DWORD, {0x23, 0x01, 0, 0}, "0x123"},
      {"REG_DWORD", "0xFFFFFFFF", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, "0xffffffff"},
      {"REG_QWORD",
       "0x1122334455667788",
       REG_QWORD,
       {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
       "0x1122334455667788"},
      {"REG_BINARY", "00ff1Ab2", REG_BINARY, {0x00, 0xFF, 0x1A, 0xB2}, "00FF1AB2"},
      {"REG_NONE", "x", REG_NONE, Utf16(u"x"), "78000000"},
  };
  // The key is given as HKLM and printed in full as HKEY_LOCAL_MACHINE.
  const std::string key = "HKLM\\SOFTWARE\\KavrelTool";
  const std::string shownKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\KavrelTool";
  for (const char* view : {"/reg:32", "/reg:64"}) {
    // other is the opposite view, used to see whether the value also shows up there.
    const REGSAM sam = std::string(view) == "/reg:32" ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    const REGSAM other = sam == KEY_WOW64_32KEY ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    int n = 0;
    for (const auto& c : cases) {
      // A new name for each case keeps the values apart within one view.
      const std::string name = std::string("value") + std::to_string(n++);
      SCOPED_TRACE(std::string(view) + " " + c.type + " " + c.data);
      const Result add = RunReg({"add", key, "/v", name, "/t", c.type, "/d", c.data, "/f", view});
      ASSERT_EQ(add.status, 0) << add.err;
      EXPECT_EQ(add.out, "The operation completed successfully.\n");
      const Result query = RunReg({"query", key, "/v", name, view});
      EXPECT_EQ(query.status, 0) << query.err;
      // Query prints a blank line and the key's full name. Each value follows as name, type and
      // data with four-space gaps, then a closing blank line.
      EXPECT_EQ(query.out, "\n" + shownKey + "\n    " + name + "    " + c.type + "    " + c.shown + "\n\n");
      const std::u16string wide = Utf8ToUtf16(name);
      DWORD type = 0;
      EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KavrelTool", wide.c_str(), sam, &type), c.bytes);
      EXPECT_EQ(type, c.storedType);
      // The other view has its own SOFTWARE on 64-bit Windows only.
      EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KavrelTool", wide.c_str(), other).has_value(),
                !Is64());
    }
    // The key is deleted after each view so the next view starts without it.
    ASSERT_EQ(RunReg({"delete", key, "/f", view}).status, 0);
  }
  // Without /reg the tool works in the native view.
  ASSERT_EQ(RunReg({"add", key, "/v", "native", "/d", "n", "/f"}).status, 0);
  // A value written without /reg is seen through the 64-bit view on both machines, and through the
  // 32-bit view only on x86.
  EXPECT_TRUE(Stored(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KavrelTool", u"native", KEY_WOW64_64KEY).has_value());
  EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KavrelTool", u"native", KEY_WOW64_32KEY).has_value(),
            !Is64());
}

TEST_P(KavrelRegTest, QueryPrintsWhatRegExePrints) {
  // These values are written through the registry functions directly, not through the tool.
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, u"Software\\KavrelQuery", u"Test1", u"Hello, World"), 0);
  ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, u"Software\\KavrelQuery", u"Test2", 0x123), 0);
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, u"Software\\KavrelQuery\\subkey", u"", u"Empty"), 0);
  ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, u"Software\\KavrelQuery\\subkey", u"Test4", 0xabc), 0);
  ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, u"Software\\KavrelQuery\\only\\a", u"x", 1), 0);
  const std::string k = "HKEY_CURRENT_USER\\Software\\KavrelQuery";
  // Without /s, query lists the key's values, then its subkeys' full names in alphabetical order
  // with no blank line between them. /s walks subkeys depth first, and the root's name may come in
  // lowercase with a trailing backslash. An unset default value shows (value not set) with no
  // closing blank line. /v with /s searches every subkey and counts the matches.
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"query", "HKCU\\Software\\KavrelQuery"},
       "\n" + k + "\n    Test1    REG_SZ    Hello, World\n    Test2    REG_DWORD    0x123\n\n" + k +
           "\\only\n" + k + "\\subkey\n"},
      {{"query", "hkey_current_user\\Software\\KavrelQuery\\", "/s"},
       "\nHKEY_CURRENT_USER\\Software\\KavrelQuery\n    Test1    REG_SZ    Hello, World\n"
       "    Test2    REG_DWORD    0x123\n\n"
       "HKEY_CURRENT_USER\\Software\\KavrelQuery\\only\n\n"
       "HKEY_CURRENT_USER\\Software\\KavrelQuery\\only\\a\n    x    REG_DWORD    0x1\n\n"
       "HKEY_CURRENT_USER\\Software\\KavrelQuery\\subkey\n    (Default)    REG_SZ    Empty\n"
       "    Test4    REG_DWORD    0xabc\n\n"},
      {{"query", "HKCU\\Software\\KavrelQuery\\only"}, "\n" + k + "\\only\\a\n"},
      {{"query", "HKCU\\Software\\KavrelQuery\\subkey", "/ve"},
       "\n" + k + "\\subkey\n    (Default)    REG_SZ    Empty\n\n"},
      {{"query", "HKCU\\Software\\KavrelQuery", "/ve"},
       "\n" + k + "\n    (Default)    REG_SZ    (value not set)\n"},
      {{"query", "HKCU\\Software\\KavrelQuery", "/v", "x", "/s"},
       "\n" + k + "\\only\\a\n    x    REG_DWORD    0x1\n\nEnd of search: 1 match(es) found.\n"},
  };
  for (const auto& c : cases) {
    const Result r = RunReg(c.args);
    // c.args[1] names the key of a failing case.
    EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
    EXPECT_EQ(r.out, c.expected) << c.args[1];
  }
  for (const std::vector<std::string>& missing :
       {std::vector<std::string>{"query", "HKCU\\Software\\KavrelQuery", "/v", "Nope"},
        std::vector<std::string>{"query", "HKCU\\Software\\NoSuchKey"}}) {
    const Result r = RunReg(missing);
    // A missing value and a missing key give the same message on standard error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: The system was unable to find the specified registry key or value.\n");
  }
}

TEST_P(KavrelRegTest, BadInputIsRefusedAndChangesNothing) {
  // 4294967296 is 2^32, one past the largest REG_DWORD. "a\0\0b" holds an empty string in the
  // middle of a REG_MULTI_SZ. A doubled backslash makes an empty part of the key name, and a
  // 256-character part is refused as well.
  const struct {
    std::vector<std::string> args;
    std::string errorStart;
  } cases[] = {
      {{"add", "HKXX\\Software\\KavrelBad", "/f"}, "ERROR: Invalid key name"},
      {{"add", "HKCU\\Software\\\\KavrelBad", "/f"}, "ERROR: Invalid key name"},
      {{"add", "\\\\server\\HKCU\\Software\\KavrelBad", "/f"}, "ERROR: Remote"},
      {{"add", "HKCU\\Software\\KavrelBad\\" + std::string(256, 'k'), "/f"}, "ERROR: Invalid key name"},
      {{"add", "HKCU\\Software\\KavrelBad", "/v", "a", "/t", "REG_FOO", "/d", "1", "/f"},
       "ERROR: Invalid type"},
      {{"add", "HKCU\\Software\\KavrelBad", "/v", "a", "/t", "REG_DWORD", "/d", "12x", "/f"},
       "ERROR: Invalid data"},
      {{"add", "HKCU\\Software\\KavrelBad", "/v", "a", "/t", "REG_DWORD", "/d", "4294967296", "/f"},
       "ERROR: Invalid data"},
      {{"add", "HKCU\\Software\\KavrelBad", "/v", "a", "/t", "REG_DWORD", "/d", "-1", "/f"},
       "ERROR: Invalid data"},
      {{"add", "HKCU\\Software\\KavrelBad", "/v", "a", "/t", "REG_DWORD", "/f"}, "ERROR: REG_DWORD needs"},
      {{"add", "HKCU\\Software\\KavrelBad", "/v", "a", "/t", "REG_QWORD", "/d", "0x", "/f"},
       "ERROR: Invalid data"},
      {{"add", "HKCU\\Software\\KavrelBad", "/v", "a", "/t", "REG_BINARY", "/d", "0g", "/f"},
       "ERROR: Invalid data"},
      {{"add", "HKCU\\Software\\KavrelBad", "/v", "a", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b", "/f"},
       "ERROR: Invalid data"},
      {{"add", "HKCU\\Software\\KavrelBad", "/v"}, "ERROR: Invalid syntax"},
      {{"add", "HKCU\\Software\\KavrelBad", "/v", "a", "/ve", "/f"}, "ERROR: Invalid syntax"},
      {{"add", "HKCU\\Software\\KavrelBad", "/f", "/reg:32", "/reg:64"}, "ERROR: Invalid syntax"},
      {{"add", "HKCU\\Software\\KavrelBad", "/f", "/f"}, "ERROR: Invalid syntax"},
      {{"add", "HKCU\\Software\\KavrelBad", "/x"}, "ERROR: Invalid syntax"},
      {{"create", "HKCU\\Software\\KavrelBad"}, "ERROR: Invalid syntax"},
      {{"add"}, "ERROR: Invalid syntax"},
  };
  for (const auto& c : cases) {
    std::string line;
    // The arguments joined with spaces label each failure.
    for (const auto& a : c.args) line += a + " ";
    const Result r = RunReg(c.args);
    EXPECT_EQ(r.status, 1) << line;
    // rfind from position 0 checks that the error starts with errorStart.
    EXPECT_EQ(r.err.rfind(c.errorStart, 0), 0u) << line << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << line << "\n" << r.out;
    HKEY key = nullptr;
    // KavrelBad must not exist afterwards, so none of the refused commands creates even the key.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\KavrelBad", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND)
        << line;
  }
}

TEST_P(KavrelRegTest, QuestionsWithoutForceAreAnsweredOnStandardInput) {
  const std::string key = "HKCU\\Software\\KavrelAsk";
  ASSERT_EQ(RunReg({"add", key, "/v", "a", "/d", "old", "/f"}).status, 0);
  ASSERT_EQ(RunReg({"add", key + "\\sub", "/f"}).status, 0);
  // Reads the value back, or "(missing)" when it is gone.
  auto value = [] { return RegReadString(HKEY_CURRENT_USER, u"Software\\KavrelAsk", u"a", u"(missing)"); };

  // A plain "n", an empty standard input, and an unknown answer followed by "no" all leave the
  // value alone with status 1. The question is printed on standard output.
  for (const char* no : {"n\n", "", "maybe\nno\n"}) {
    const Result r = RunReg({"add", key, "/v", "a", "/d", "new"}, no);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Value a exists, overwrite (Yes/No)?"), std::string::npos);
    EXPECT_EQ(value(), u"old");
  }
  // "y" lets the overwrite through.
  EXPECT_EQ(RunReg({"add", key, "/v", "a", "/d", "new"}, "y\n").status, 0);
  EXPECT_EQ(value(), u"new");

  EXPECT_EQ(RunReg({"delete", key, "/v", "a"}, "N\n").status, 1);
  EXPECT_EQ(value(), u"new");
  // /va deletes every value of the key, and "yes" counts as a yes.
  EXPECT_EQ(RunReg({"delete", key, "/va"}, "yes\n").status, 0);
  EXPECT_EQ(value(), u"(missing)");
  // /f only skips the question; a value that no longer exists still fails.
  EXPECT_EQ(RunReg({"delete", key, "/v", "a", "/f"}).status, 1);  // already gone

  // Deleting a key asks too, and with no answer it keeps the key and its subkey.
  EXPECT_EQ(RunReg({"delete", key}, "").status, 1);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\KavrelAsk\\sub", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  // Answered with y, the key goes together with its subkey.
  EXPECT_EQ(RunReg({"delete", key}, "y\n").status, 0);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\KavrelAsk", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // A root key on its own is refused, even with /f.
  EXPECT_EQ(RunReg({"delete", "HKCU", "/f"}).status, 1);
}

TEST_P(KavrelRegTest, OnlyAnElevatedToolWritesTheMachinesKeys) {
  // This list replaces the default environment list, so KAVREL_ELEVATED=1 is no longer set.
  const std::vector<std::string> notElevated = {"KAVREL_ELEVATED=0"};
  Result r = RunReg({"add", "HKLM\\SOFTWARE\\KavrelAdmin", "/v", "a", "/d", "1", "/f"}, "", notElevated);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Access is denied.\n");
  // The failed add created nothing, so this query fails too.
  EXPECT_EQ(RunReg({"query", "HKLM\\SOFTWARE\\KavrelAdmin"}, "", notElevated).status, 1);
  EXPECT_EQ(RunReg({"add", "HKCU\\Software\\KavrelUser", "/v", "a", "/d", "1", "/f"}, "", notElevated).status,
            0);
  // Reading the machine's keys needs nothing.
  r = RunReg({"query", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "/v", "ProductName"}, "",
             notElevated);
  EXPECT_EQ(r.status, 0);
  // The temporary machine's ProductName can be read while not elevated.
  EXPECT_NE(r.out.find("ProductName    REG_SZ    Windows 10 Pro"), std::string::npos);
  ASSERT_EQ(RunReg({"add", "HKLM\\SOFTWARE\\KavrelAdmin", "/v", "a", "/d", "1", "/f"}).status, 0);
  // Deleting from HKLM also needs elevation, and the key is still there afterwards.
  EXPECT_EQ(RunReg({"delete", "HKLM\\SOFTWARE\\KavrelAdmin", "/f"}, "", notElevated).status, 1);
  EXPECT_EQ(RunReg({"query", "HKLM\\SOFTWARE\\KavrelAdmin"}, "", notElevated).status, 0);
}

// The name generator gives the instances readable names, x64 and x86, instead of indexes.
INSTANTIATE_TEST_SUITE_P(BothArchitectures, KavrelRegTest,
                         ::testing::Values(WindowsArch::X64, WindowsArch::X86),
                         [](const auto& info) { return info.param == WindowsArch::X64 ? "x64" : "x86"; });

}  // namespace
