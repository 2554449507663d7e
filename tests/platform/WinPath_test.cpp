/*
 * Tests how Windows-style UTF-16 paths map to host filesystem paths on a temporary machine. On
 * that machine drive C is a host folder and Z: is the host root. WinPathTest moves the process
 * working folder to C:\Work in SetUp and restores it in TearDown, so relative inputs resolve
 * there. Most tests run table-driven cases through GetFullPathName, ToHostPath, FromHostPath and
 * the Windows-like API wrappers, checking both results and GetLastError codes. RedirectionTest
 * runs once for an x64 machine and once for an x86 machine to check WOW64 System32 redirection and
 * its per-thread switch.
 */
#include "platform/kernel/WinPath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/kernel/Environment.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Module.h"
#include "platform/kernel/Text.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

namespace fs = std::filesystem;
using Test::TempMachine;

// Compares in UTF-8 so gtest can print both sides readably when a case fails.
std::string U8(WStringView s) { return Utf16ToUtf8(s); }

// Parent folders are created first so a test can place a file at any depth. The temporary stream
// is closed at the end of the statement, so the file holds its content before the next line runs.
void Touch(const fs::path& p, const std::string& content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A temporary machine with the working folder at C:\Work.
class WinPathTest : public ::testing::Test {
 protected:
  // The host working folder is process-wide, so it is saved here and restored in TearDown to keep
  // one test from moving another's relative paths.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::create_directories(C() / "Work");
    fs::current_path(C() / "Work");
  }
  void TearDown() override { fs::current_path(previous_); }
  // Host folder that backs drive C on the temporary machine.
  fs::path C() { return machine_.Machine().DriveC(); }

  TempMachine machine_;
  fs::path previous_;
};

TEST_F(WinPathTest, FullPathNormalisesLikeWindows) {
  struct Case {
    const char16_t* input;
    const char16_t* expected;
  } cases[] = {
      {u"C:\\Windows\\System32", u"C:\\Windows\\System32"},
      {u"c:/windows//system32/", u"C:\\windows\\system32"},
      {u"C:\\a\\b\\..\\..\\..\\c", u"C:\\c"},
      {u"C:\\a\\.\\b\\.", u"C:\\a\\b"},
      {u"\\\\?\\C:\\x\\y", u"C:\\x\\y"},
      {u"\\??\\Z:\\tmp", u"Z:\\tmp"},
      {u"rel\\x.txt", u"C:\\Work\\rel\\x.txt"},
      {u"..\\up", u"C:\\up"},
      {u"\\rooted", u"C:\\rooted"},
      {u"C:rel", u"C:\\Work\\rel"},
      {u"Z:rel", u"Z:\\rel"},
      {u"C:\\Log.log. ", u"C:\\Log.log"},
      {u"C:\\", u"C:\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(GetFullPathName(c.input)), U8(c.expected)) << U8(c.input);
}

// Every case must give an empty result from both GetFullPathName and ToHostPath and set the listed
// error. A drive the machine lacks gives ERROR_PATH_NOT_FOUND, a UNC share gives
// ERROR_BAD_NETPATH, and <, a stream colon or a wildcard gives ERROR_INVALID_NAME.
TEST_F(WinPathTest, FullPathRejectsWhatWindowsRejects) {
  struct Case {
    const char16_t* input;
    DWORD error;
  } cases[] = {
      {u"", ERROR_PATH_NOT_FOUND},
      {u"D:\\x", ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\share\\x", ERROR_BAD_NETPATH},
      {u"C:\\a<b", ERROR_INVALID_NAME},
      {u"C:\\dir\\a:stream", ERROR_INVALID_NAME},
      {u"C:\\*.txt", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    // Cleared first so a code left by an earlier case cannot satisfy the check.
    SetLastError(0);
    EXPECT_TRUE(GetFullPathName(c.input).empty()) << U8(c.input);
    EXPECT_EQ(GetLastError(), c.error) << U8(c.input);
    EXPECT_TRUE(ToHostPath(c.input).empty()) << U8(c.input);
  }
}

// Each existing component is matched without regard to case and comes back in its on-disk
// spelling. Here "PROGRAM FILES" becomes Program Files.
TEST_F(WinPathTest, HostPathResolvesExistingComponentsIgnoringCase) {
  Touch(C() / "Program Files" / "Kavrel" / "Data.TXT");
  EXPECT_EQ(ToHostPath(u"c:\\PROGRAM FILES\\kavrel\\data.txt"),
            C() / "Program Files" / "Kavrel" / "Data.TXT");
  // Components that do not exist keep the caller's spelling.
  EXPECT_EQ(ToHostPath(u"C:\\program files\\NewDir\\Sub\\New.Txt"),
            C() / "Program Files" / "NewDir" / "Sub" / "New.Txt");
  // A relative name is joined to C:\Work with its spelling unchanged, since no such file exists.
  EXPECT_EQ(ToHostPath(u"relative.TXT"), C() / "Work" / "relative.TXT");
  EXPECT_EQ(ToHostPath(u"Z:\\"), fs::path("/"));
  EXPECT_EQ(ToHostPath(u"z:/TMP"), fs::path("/tmp"));
}

// Two entries differ only in case. An exact spelling picks its own entry, and the folder x is
// still matched through the upper-case X on the last line.
TEST_F(WinPathTest, ExactSpellingWinsOverOtherCases) {
  Touch(C() / "x" / "same", "lower");
  Touch(C() / "x" / "Same", "upper");
  EXPECT_EQ(ToHostPath(u"C:\\x\\same"), C() / "x" / "same");
  EXPECT_EQ(ToHostPath(u"C:\\x\\Same"), C() / "x" / "Same");
  // Neither spelled exactly: the choice is stable, not listing order.
  EXPECT_EQ(ToHostPath(u"C:\\X\\SAME"), C() / "x" / "Same");
}

// Paths under drive_c become C: paths, and any other host path becomes Z: plus the host path with
// slashes turned into backslashes. The forms .. and a trailing slash are folded away, and a
// relative host path is resolved against the working folder, C:\Work.
TEST_F(WinPathTest, HostPathsGetTheirWindowsForm) {
  struct Case {
    fs::path host;
    const char16_t* expected;
  } cases[] = {
      {C(), u"C:\\"},
      {C() / "Users" / "Public", u"C:\\Users\\Public"},
      {C() / "Windows" / ".." / "ProgramData/", u"C:\\ProgramData"},
      {"/etc/hosts", u"Z:\\etc\\hosts"},
      {"/", u"Z:\\"},
      {machine_.Root() / "registry.db", nullptr},  // beside drive_c: only through Z:
      {"sub/file.txt", u"C:\\Work\\sub\\file.txt"},
  };
  for (const Case& c : cases) {
    // A null expectation is built from the host path itself: a machine root at /r gives
    // Z:\r\registry.db, because registry.db sits outside drive_c.
    WString expected = c.expected ? WString(c.expected) : u"Z:" + Utf8ToUtf16(c.host.string());
    if (!c.expected) std::replace(expected.begin(), expected.end(), u'/', u'\\');
    EXPECT_EQ(U8(FromHostPath(c.host)), U8(expected)) << c.host;
  }
  // And back.
  Touch(C() / "Round" / "Trip.bin");
  // An existing file converts to its Windows form and back to the same host path.
  EXPECT_EQ(ToHostPath(FromHostPath(C() / "Round" / "Trip.bin")), C() / "Round" / "Trip.bin");
}

// The lower-case "c:\other dir" is accepted, and the current folder is then reported in the
// spelling on disk. n is the length without the terminator.
TEST_F(WinPathTest, CurrentDirectoryFollowsTheHost) {
  fs::create_directories(C() / "Other Dir");
  ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\other dir"));
  WCHAR buffer[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
  EXPECT_EQ(U8(WStringView(buffer, n)), "C:\\Other Dir");
  // A missing folder fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinPathTest, ProgramPathAndTheLogBesideIt) {
  // The module name is the Windows form of the host executable's path.
  const WString self = ModuleFileName();
  EXPECT_EQ(U8(self), U8(FromHostPath(HostProgramPath())));

  WCHAR path[MAX_PATH];
  // On success the returned count excludes the terminator, so it equals the name's length.
  ASSERT_EQ(GetModuleFileNameW(nullptr, path, MAX_PATH), self.size());
  // The .. removes the executable's own name, leaving the log file in the program folder.
  ASSERT_TRUE(PathAppendW(path, u"..\\Log.log"));
  EXPECT_EQ(U8(path), U8(FromHostPath(HostProgramFolder() / "Log.log")));
  EXPECT_EQ(ToHostPath(path), HostProgramFolder() / "Log.log");

  // A short buffer gets the truncated, terminated name.
  WCHAR small[5];
  // With room for 5 characters the call copies 4 plus a terminator, returns the buffer size 5 and
  // sets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(U8(small), U8(self.substr(0, 4)));
}

TEST(ShellPath, JoinsAndFoldsAsTheShellDoes) {
  struct Case {
    const char* op;
    const char16_t* a;
    const char16_t* b;
    const char16_t* expected;
  } cases[] = {
      {"append", u"C:\\Dir\\Tarnvik.exe", u"..\\Log.log", u"C:\\Dir\\Log.log"},
      {"append", u"C:\\Dir", u"\\sub", u"C:\\Dir\\sub"},
      {"append", u"C:\\Dir\\", u"a.txt", u"C:\\Dir\\a.txt"},
      {"append", u"C:\\", u"..\\..\\x", u"C:\\x"},
      {"append", u"C:\\Dir", u"", u"C:\\Dir"},
      {"append", u"C:\\Dir\\Sub", u"..", u"C:\\Dir"},
      {"combine", u"C:\\Dir", u"D:\\other", u"D:\\other"},
      {"combine", u"C:\\Dir\\Sub", u"\\top", u"C:\\top"},
      {"combine", u"C:\\a\\.\\b", u"..\\c", u"C:\\a\\c"},
      {"combine", u"", u"C:\\x\\..", u"C:\\"},
      {"combine", u"\\\\srv\\share\\a", u"..\\..\\b", u"\\\\srv\\share\\b"},
      {"canonicalize", u"C:\\a\\b\\", nullptr, u"C:\\a\\b\\"},
      {"canonicalize", u"C:\\a\\..\\", nullptr, u"C:\\"},
      {"canonicalize", u"C:\\..", nullptr, u"C:\\"},
      {"canonicalize", u"C:", nullptr, u"C:\\"},
  };
  for (const Case& c : cases) {
    // Zeroed so canonicalize and combine write into a clean, terminated buffer.
    WCHAR buffer[MAX_PATH] = {};
    std::string op = c.op;
    if (op == "append") {
      // Copies length + 1 characters so the terminator comes too, because PathAppendW edits the
      // buffer in place.
      std::char_traits<char16_t>::copy(buffer, c.a, std::char_traits<char16_t>::length(c.a) + 1);
      EXPECT_TRUE(PathAppendW(buffer, c.b));
    } else if (op == "combine") {
      // On success PathCombineW returns the buffer it was given.
      EXPECT_EQ(PathCombineW(buffer, c.a, c.b), buffer);
    } else {
      EXPECT_TRUE(PathCanonicalizeW(buffer, c.a));
    }
    EXPECT_EQ(U8(buffer), U8(c.expected)) << op << " " << U8(c.a) << " + " << (c.b ? U8(c.b) : "");
  }
}

// The buffer holds MAX_PATH characters, so appending MAX_PATH more cannot fit. The call must fail
// and leave an empty string rather than a truncated path.
TEST(ShellPath, ResultsPastMaxPathFailAndEmptyTheBuffer) {
  WCHAR buffer[MAX_PATH] = u"C:\\Dir";
  const WString longName(MAX_PATH, u'a');
  EXPECT_FALSE(PathAppendW(buffer, longName.c_str()));
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(PathCombineW(buffer, u"C:\\", longName.c_str()), nullptr);
  // Without the limit the helpers still join.
  EXPECT_EQ(PathAppend(u"C:\\Dir", longName).size(), 7 + longName.size());
}

// Names match without regard to case, and an unknown reference is copied verbatim. In
// %Unknown_Kv%KV_A% the name Unknown_Kv is unknown, so "%Unknown_Kv" is kept, and its closing %
// opens %KV_A%, which gives alpha. Likewise %% is an empty name and stays as it is, while a
// variable set to empty expands to nothing.
TEST_F(WinPathTest, ExpansionKeepsUnknownVariables) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"Kv_A", u"alpha"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"Kv_Empty", u""));
  struct Case {
    const char16_t* input;
    const char16_t* expected;
  } cases[] = {
      {u"%kv_a%", u"alpha"},
      {u"x%KV_A%y%Kv_A%", u"xalphayalpha"},
      {u"%Unknown_Kv%", u"%Unknown_Kv%"},
      // The closing percent sign of an unknown name may open the next reference.
      {u"%Unknown_Kv%KV_A%", u"%Unknown_Kvalpha"},
      {u"100%", u"100%"},
      {u"%%", u"%%"},
      {u"a%%b%KV_A%", u"a%%balpha"},
      {u"%kv_empty%x", u"x"},
      {u"%SystemRoot%\\system32\\drivers\\etc\\hosts", u"C:\\Windows\\system32\\drivers\\etc\\hosts"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(ExpandEnvironmentStrings(c.input)), U8(c.expected)) << U8(c.input);

  // The W form reports the size with the terminator and writes only when it fits.
  WCHAR small[4] = {u'#', u'#', u'#', u'#'};
  // Expanding %KV_A% needs 5 characters plus the terminator, which is 6. With room for only 4, the
  // call reports 6 and writes nothing, so the # marks stay.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%KV_A%", small, 4), 6u);
  EXPECT_EQ(small[0], u'#');
  WCHAR fits[6];
  // Exactly 6 slots is enough, so the text is written.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%KV_A%", fits, 6), 6u);
  EXPECT_EQ(U8(fits), "alpha");
}

// --- WOW64 redirection on both kinds of Windows --------------------------------------

class RedirectionTest : public ::testing::TestWithParam<WindowsArch> {
 protected:
  // Each instance builds its machine for the architecture under test.
  TempMachine machine_{GetParam()};
  bool X64() const { return GetParam() == WindowsArch::X64; }
};

// On x64 a 32-bit process's System32 goes to SysWOW64, drivers included, but drivers\etc and spool
// stay in System32. Only a whole component named System32 counts, so System32x is untouched.
// Sysnative reaches the real System32. On x86 every path, Sysnative included, is expected
// unchanged.
TEST_P(RedirectionTest, System32NamesReachTheRightFolder) {
  struct Case {
    const char16_t* path;
    const char16_t* onX64;  // what a 32-bit process on 64-bit Windows gets
  } cases[] = {
      {u"C:\\Windows\\System32\\kernel32.dll", u"C:\\Windows\\SysWOW64\\kernel32.dll"},
      {u"C:\\WINDOWS\\system32", u"C:\\Windows\\SysWOW64"},
      {u"C:\\Windows\\System32\\drivers\\usbhub.sys", u"C:\\Windows\\SysWOW64\\drivers\\usbhub.sys"},
      {u"C:\\Windows\\System32\\drivers\\etc\\hosts", u"C:\\Windows\\System32\\drivers\\etc\\hosts"},
      {u"C:\\Windows\\System32\\spool\\x", u"C:\\Windows\\System32\\spool\\x"},
      {u"C:\\Windows\\System32\\Tasks\\t", u"C:\\Windows\\SysWOW64\\Tasks\\t"},
      {u"C:\\Windows\\System32x\\y", u"C:\\Windows\\System32x\\y"},
      {u"C:\\Windows\\Sysnative\\cmd.exe", u"C:\\Windows\\System32\\cmd.exe"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(U8(ApplyWow64Redirection(c.path)), U8(X64() ? c.onX64 : c.path)) << U8(c.path);
}

TEST_P(RedirectionTest, SwitchIsPerThreadAndRestores) {
  const fs::path c = machine_.Machine().DriveC();
  // The file is placed where System32 lands for this architecture, so the first check passes on
  // both kinds of machine.
  Touch(c / "Windows" / (X64() ? "SysWOW64" : "System32") / "only32.dll");
  EXPECT_TRUE(FileExists(u"C:\\Windows\\System32\\only32.dll"));

  void* outer = nullptr;
  if (!X64()) {
    // On x86 there is nothing to switch off: the call fails with ERROR_INVALID_FUNCTION and the
    // test ends here.
    EXPECT_FALSE(Wow64DisableWow64FsRedirection(&outer));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(IsWow64RedirectionActive());
    return;
  }
  EXPECT_TRUE(IsWow64RedirectionActive());
  // Once disabled on this thread, System32 means the real folder, where the file does not exist.
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&outer));
  EXPECT_FALSE(FileExists(u"C:\\Windows\\System32\\only32.dll"));
  bool otherThreadRedirected = false;
  // A new thread starts with redirection on, which shows the switch is held per thread.
  std::thread([&] { otherThreadRedirected = FileExists(u"C:\\Windows\\System32\\only32.dll"); }).join();
  EXPECT_TRUE(otherThreadRedirected);

  // Nested pairs restore the state each one found.
  void* inner = nullptr;
  // The inner pair saves the already-disabled state, so reverting it leaves redirection off. Only
  // reverting the outer value turns it back on.
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&inner));
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(inner));
  EXPECT_FALSE(IsWow64RedirectionActive());
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(outer));
  EXPECT_TRUE(IsWow64RedirectionActive());
  EXPECT_TRUE(FileExists(u"C:\\Windows\\System32\\only32.dll"));
}

TEST_P(RedirectionTest, WellKnownFolders) {
  WCHAR buffer[MAX_PATH];
  // The system folder is spelled in lower case ("system32"), unlike the Windows folder.
  EXPECT_EQ(U8(WStringView(buffer, GetWindowsDirectoryW(buffer, MAX_PATH))), "C:\\Windows");
  EXPECT_EQ(U8(WStringView(buffer, GetSystemDirectoryW(buffer, MAX_PATH))), "C:\\Windows\\system32");
  // GetSystemWow64DirectoryW reports a folder only on x64. On x86 it returns 0 and sets
  // ERROR_CALL_NOT_IMPLEMENTED.
  DWORD n = GetSystemWow64DirectoryW(buffer, MAX_PATH);
  if (X64()) {
    EXPECT_EQ(U8(WStringView(buffer, n)), "C:\\Windows\\SysWOW64");
  } else {
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  }
  // The temp path ends with a backslash and must exist on the machine.
  n = GetTempPathW(MAX_PATH, buffer);
  const std::string temp = "C:\\Users\\" + machine_.Machine().UserName() + "\\AppData\\Local\\Temp\\";
  EXPECT_EQ(U8(WStringView(buffer, n)), temp);
  EXPECT_TRUE(DirectoryExists(WStringView(buffer, n)));
  // A short buffer: the size needed, with the terminator.
  EXPECT_EQ(GetTempPathW(3, buffer), temp.size() + 1);
}

// The name generator gives the two instances the suffixes x64 and x86.
INSTANTIATE_TEST_SUITE_P(BothWindows, RedirectionTest, ::testing::Values(WindowsArch::X64, WindowsArch::X86),
                         [](const auto& info) { return info.param == WindowsArch::X64 ? "x64" : "x86"; });

// --- Attributes and directories --------------------------------------------------------

TEST_F(WinPathTest, ExistenceTellsFilesFromFolders) {
  // FileExists is true only for files and matches without regard to case. DirectoryExists is true
  // only for folders, and PathFileExistsW accepts either, including a path relative to C:\Work.
  Touch(C() / "Work" / "file.txt");
  EXPECT_TRUE(FileExists(u"C:\\work\\FILE.TXT"));
  EXPECT_FALSE(FileExists(u"C:\\Work"));
  EXPECT_TRUE(DirectoryExists(u"C:\\Work"));
  EXPECT_TRUE(PathFileExistsW(u"C:\\Work"));
  EXPECT_TRUE(PathFileExistsW(u"file.txt"));
  EXPECT_FALSE(FileExists(u"C:\\Work\\none.txt"));
  // A drive the machine lacks simply reports false.
  EXPECT_FALSE(PathFileExistsW(u"D:\\file.txt"));
}

TEST_F(WinPathTest, AttributesMapOntoTheHostFile) {
  Touch(C() / "Work" / "a.txt");
  // A plain file reports FILE_ATTRIBUTE_NORMAL and a folder reports only FILE_ATTRIBUTE_DIRECTORY.
  EXPECT_EQ(GetFileAttributesW(u"a.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Work"), FILE_ATTRIBUTE_DIRECTORY);

  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Work\\none.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing file in an existing folder gives ERROR_FILE_NOT_FOUND, but a missing parent folder
  // gives ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesW(u"C:\\NoDir\\none.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // Read-only is the write permission; it holds even for root.
  ASSERT_TRUE(
      SetFileAttributesW(u"a.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(GetFileAttributesW(u"A.TXT"),
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // Read-only appears on the host as a cleared owner-write bit, so opening for writing or deleting
  // fails with ERROR_ACCESS_DENIED.
  EXPECT_EQ((fs::status(C() / "Work" / "a.txt").permissions() & fs::perms::owner_write), fs::perms::none);
  HANDLE h = CreateFileW(u"a.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"a.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Hidden and system travel with the file.
  ASSERT_TRUE(MoveFileW(u"a.txt", u"b.txt"));
  EXPECT_EQ(GetFileAttributesW(u"b.txt"),
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

  // Clearing read-only again is what lets the delete below succeed. Setting attributes on the
  // deleted name then fails with ERROR_FILE_NOT_FOUND.
  ASSERT_TRUE(SetFileAttributesW(u"b.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"b.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileW(u"b.txt"));
  EXPECT_FALSE(SetFileAttributesW(u"b.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinPathTest, DirectoriesAsWindowsReportsThem) {
  EXPECT_TRUE(CreateDirectoryW(u"C:\\Work\\New", nullptr));
  EXPECT_TRUE(fs::is_directory(C() / "Work" / "New"));
  // An existing folder matched in another case gives ERROR_ALREADY_EXISTS. A missing parent gives
  // ERROR_PATH_NOT_FOUND, because only one level is created.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\work\\NEW", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Missing\\New", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  Touch(C() / "Work" / "New" / "f");
  // Removal fails with ERROR_DIR_NOT_EMPTY for a non-empty folder, ERROR_DIRECTORY for a file and
  // ERROR_FILE_NOT_FOUND for a missing name.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Work\\New"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Work\\New\\f"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Work\\Gone"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  fs::remove(C() / "Work" / "New" / "f");
  EXPECT_TRUE(RemoveDirectoryW(u"c:\\work\\new"));
  EXPECT_FALSE(fs::exists(C() / "Work" / "New"));

  // SHCreateDirectoryExW creates every missing level and returns an error code rather than a BOOL.
  // An existing folder in another case gives ERROR_ALREADY_EXISTS, a file in the way gives
  // ERROR_FILE_EXISTS, and a path below a file gives ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Work\\Deep\\er\\Still", nullptr), int(ERROR_SUCCESS));
  EXPECT_TRUE(fs::is_directory(C() / "Work" / "Deep" / "er" / "Still"));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Work\\deep", nullptr), int(ERROR_ALREADY_EXISTS));
  Touch(C() / "Work" / "plain");
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Work\\plain", nullptr), int(ERROR_FILE_EXISTS));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Work\\plain\\below", nullptr), int(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace Kavrel::Platform
