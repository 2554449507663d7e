// Resources: look-ups in this program's own table (embedded by the build) and in
// another program's file, Windows' layouts of strings, icons and menus, damaged
// tables, and the resource compiler's errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/resources/ResourceTable.h"
#include "platform/resources/Resources.h"
#include "platform/user/Menu.h"
#include "support/TempMachine.h"

using namespace Kavrel::Platform;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The files the resources were made from (fixed at build time: the embedded table is).
fs::path SourceTree() { return KAVREL_SOURCE_TREE; }

fs::path Fixtures() { return SourceTree() / "tests/platform/resources"; }

// Copies a resource's bytes into a string of exactly its size, so embedded zero bytes are kept and
// no terminator is needed; a null module means this program's own table, as every OwnResources
// test uses it.
std::string Bytes(HMODULE module, HRSRC res) {
  return std::string(static_cast<const char*>(LockResource(LoadResource(module, res))), SizeofResource(module, res));
}

}  // namespace

// Number 200 and the string "#200" must give the very same HRSRC, and the null module and
// GetModuleHandleW(nullptr) must name the same table.
TEST(OwnResources, FoundByIdOrNameWhateverTheCase) {
  HRSRC page = FindResourceW(nullptr, MAKEINTRESOURCEW(200), RT_HTML);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Bytes(nullptr, page), ReadFile(Fixtures() / "page.html"));
  EXPECT_EQ(FindResourceW(GetModuleHandleW(nullptr), u"#200", RT_HTML), page) << "\"#200\" is the number 200";

  // Custom types and names are strings, compared case-insensitively.
  HRSRC css = FindResourceW(nullptr, u"INDEX.css", u"Css");
  // The request differs in case from both the stored type and the source file name, so a match
  // proves the comparison ignores case.
  ASSERT_NE(css, nullptr);
  EXPECT_EQ(Bytes(nullptr, css), ReadFile(Fixtures() / "css/Index.css"));
  // A name is not a number and a number is not a name.
  EXPECT_EQ(FindResourceW(nullptr, u"200", RT_HTML), nullptr);
  // RT_HTML does have entries, so the failure is on the name and the error says so rather than
  // reporting a missing type.
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // "RCDATA" as a string is a custom type name, separate from the predefined RT_RCDATA number, so
  // the type lookup itself fails.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(7), u"RCDATA"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

TEST(OwnResources, LanguageChoice) {
  struct Case {
    const char* what;
    LANGID language;
    bool exact;  // FindResourceExW (else FindResourceW)
    const char* expected;  // file, or null for not found
    // Last-error code expected only for the not-found case; it stays 0 and is not checked when a
    // file is expected.
    DWORD error;
  };
  const Case cases[] = {
      {"any language prefers the UI language", 0, false, "config-zh.txt", 0},
      {"exact English", 0x0409, true, "config-en.txt", 0},
      {"exact Chinese", 0x0804, true, "config-zh.txt", 0},
      {"English (UK) has no entry of its own", 0x0809, true, nullptr, ERROR_RESOURCE_LANG_NOT_FOUND},
  };
  for (const Case& c : cases) {
    HRSRC r = c.exact ? FindResourceExW(nullptr, RT_RCDATA, u"config", c.language)
                      : FindResourceW(nullptr, u"config", RT_RCDATA);
    // The error is read immediately after the failed lookup, before any other call can overwrite
    // the last error.
    if (!c.expected) {
      EXPECT_EQ(r, nullptr) << c.what;
      EXPECT_EQ(GetLastError(), c.error) << c.what;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(Bytes(nullptr, r), ReadFile(Fixtures() / c.expected)) << c.what;
  }
  // A neutral resource answers a request for any specific language.
  HRSRC neutral = FindResourceExW(nullptr, RT_RCDATA, MAKEINTRESOURCEW(7), 0x0409);
  // Id 7 exists under RT_RCDATA, unlike under the string type "RCDATA" above, and has a
  // language-neutral entry that satisfies the request for 0x0409.
  ASSERT_NE(neutral, nullptr);
}

TEST(OwnResources, LoadStringCopiesCutsAndReportsMissing) {
  WCHAR buffer[64];
  struct Case {
    UINT id;
    const char16_t* text;  // null: missing
  };
  // Ids 111 and 112 fall on either side of a string-block boundary: blocks hold 16 strings, block
  // (id >> 4) + 1, so 111 is index 15 of block 7 and 112 is index 0 of block 8.
  for (const Case& c : {Case{102, u"测试助手"}, Case{104, u"第一行\n第二行"}, Case{111, u"block 7, last string"},
                        Case{112, u"block 8, first string"}, Case{255, u"应用程序为当前最新版本。"},
                        Case{105, nullptr}, Case{9999, nullptr}}) {
    // Prefilling with '#' makes visible what each call wrote: a missing id must still store 0 at
    // buffer[0], and a found string must be terminated right after its n characters.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    const int n = LoadStringW(nullptr, c.id, buffer, 64);
    if (!c.text) {
      EXPECT_EQ(n, 0) << c.id;
      EXPECT_EQ(buffer[0], 0) << c.id << ": the buffer is left empty";
      continue;
    }
    EXPECT_EQ(WString(buffer, n), c.text) << c.id;
    EXPECT_EQ(buffer[n], 0) << c.id;
  }
  // A short buffer: cut, always terminated.
  EXPECT_EQ(LoadStringW(nullptr, 102, buffer, 3), 2);
  EXPECT_EQ(WString(buffer), u"测试");
  // bufferMax 0: a pointer to the string in the resource itself.
  const WCHAR* direct = nullptr;
  // With bufferMax 0 the buffer argument receives a pointer into the table instead; stored strings
  // carry no terminator, so the returned length 6 is what bounds the read.
  EXPECT_EQ(LoadStringW(nullptr, 103, reinterpret_cast<WCHAR*>(&direct), 0), 6);
  EXPECT_EQ(WString(direct, 6), u"启动测试助手");
  EXPECT_EQ(LoadStringExW(nullptr, 102, 0x0409, buffer, 64), 0) << "no English string table";
  EXPECT_EQ(LoadStringText(nullptr, 103), u"启动测试助手");
}

// GetIconFileImage must rebuild the original .ico bytes from the stored icon; a second DestroyIcon
// on the same handle fails, and id 200, which exists only as HTML, yields no icon because type is
// part of the key.
TEST(OwnResources, IconComesBackAsTheIcoFileItWasMadeFrom) {
  HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(199));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(GetIconFileImage(icon), ReadFile(SourceTree() / "resources/icons/app.ico"));
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(200)), nullptr);
}

TEST(OwnResources, TestsCanSubstituteTheTable) {
  ResourceTableWriter w;
  // Id 23 is the number behind RT_HTML, language 0 is neutral, so this entry answers the same
  // lookup the embedded page does.
  w.Add(ResourceKey::Id(23), ResourceKey::Id(200), 0, "<p>substitute</p>");
  SetOwnResourcesForTesting(w.Serialize());
  HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(200), RT_HTML);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Bytes(nullptr, r), "<p>substitute</p>");
  // An empty table puts the embedded one back, which the next check confirms so later tests see
  // the real resources.
  SetOwnResourcesForTesting({});
  EXPECT_EQ(Bytes(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(200), RT_HTML)),
            ReadFile(Fixtures() / "page.html"));
}

TEST(OtherProgram, OpenedAsDataFileForItsStringsIconAndMenus) {
  Kavrel::Test::TempMachine machine;
  // The child's Windows path, named with ".exe" as Windows programs are.
  const WString path = FromHostPath(KAVREL_PLATFORM_CHILD) + u".exe";
  HMODULE other = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(other, nullptr) << GetLastError();
  EXPECT_NE(other, GetModuleHandleW(nullptr));
  // The module is found by its base name, without folder or ".exe".
  EXPECT_EQ(GetModuleHandleW(u"kavrel-platform-child"), other);

  EXPECT_EQ(LoadStringText(other, 103), u"启动子程序");
  EXPECT_EQ(LoadStringText(nullptr, 103), u"启动测试助手") << "our own table is unchanged";
  HICON icon = LoadIconW(other, MAKEINTRESOURCEW(199));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(GetIconFileImage(icon), ReadFile(SourceTree() / "resources/icons/app.ico"));
  DestroyIcon(icon);

  HMENU menu = LoadMenuW(other, MAKEINTRESOURCEW(130));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 1);
  HMENU pop = GetSubMenu(menu, 0);
  ASSERT_NE(pop, nullptr);
  WCHAR text[32];
  // The count returned is the text length without the terminator.
  EXPECT_EQ(GetMenuStringW(menu, 0, text, 32, MF_BYPOSITION), 3);
  EXPECT_EQ(WString(text), u"Pop");
  std::vector<UINT> ids;
  for (int i = 0; i < GetMenuItemCount(pop); ++i) ids.push_back(GetMenuItemID(pop, i));
  // The 0 is the separator at position 4, which the next line checks by its flags.
  EXPECT_EQ(ids, (std::vector<UINT>{32783, 32784, 32778, 57670, 0, 57665}));
  EXPECT_EQ(GetMenuState(pop, 4, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
  // MF_BYCOMMAND on the top menu searches into the popup, where 32784 lives.
  EXPECT_EQ(GetMenuState(menu, 32784, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED) << "found in the submenu";
  EXPECT_EQ(GetMenuStringW(menu, 57670, text, 32, MF_BYCOMMAND), 5);
  EXPECT_EQ(WString(text), u"公告/幫助");
  // The popup has six items, positions 0 to 5, so position 6 is out of range and gives 0xFFFFFFFF.
  EXPECT_EQ(GetMenuItemID(pop, 6), 0xFFFFFFFFu);
  EXPECT_TRUE(DestroyMenu(menu));
  // After the top menu is destroyed its popup handle is invalid too, so the count comes back as
  // -1.
  EXPECT_EQ(GetMenuItemCount(pop), -1) << "submenus go with their menu";

  // Opened twice, freed twice.
  HMODULE again = LoadLibraryW(path.c_str());
  EXPECT_EQ(again, other);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(LoadStringText(other, 102), u"子程序");
  EXPECT_TRUE(FreeLibrary(other));
  EXPECT_FALSE(FreeLibrary(other));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetModuleHandleW(u"kavrel-platform-child"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(OtherProgram, FilesThatCannotBeOpened) {
  Kavrel::Test::TempMachine machine;
  const fs::path dir = machine.Root() / "drive_c/Files";
  fs::create_directories(dir);
  // A file with a program's name but text content; the upper-case path below must still find it,
  // so the failure is about format, not a missing file.
  std::ofstream(dir / "text.exe") << "not a program";
  struct Case {
    const char16_t* path;
    DWORD flags;
    DWORD error;
  };
  const WString self = FromHostPath(KAVREL_PLATFORM_CHILD);
  for (const Case& c : {Case{u"C:\\Files\\missing.exe", LOAD_LIBRARY_AS_DATAFILE, ERROR_FILE_NOT_FOUND},
                        Case{u"C:\\Files\\TEXT.EXE", LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
                        Case{u"Z:\\bin\\sh", LOAD_LIBRARY_AS_IMAGE_RESOURCE, ERROR_BAD_EXE_FORMAT},
                        Case{self.c_str(), 0, ERROR_NOT_SUPPORTED}}) {
    // Clearing the error first stops a code left by the previous case from satisfying this case's
    // check.
    SetLastError(0);
    // Flags 0 asks for a normal load of the child, which is refused with ERROR_NOT_SUPPORTED,
    // while the data-file load of that same program in the test above succeeds.
    EXPECT_EQ(LoadLibraryExW(c.path, nullptr, c.flags), nullptr) << Utf16ToUtf8(c.path);
    EXPECT_EQ(GetLastError(), c.error) << Utf16ToUtf8(c.path);
  }
}

TEST(ResourceTableFormat, DamagedTablesAreRefused) {
  ResourceTableWriter w;
  w.Add(ResourceKey::Name(u"CSS"), ResourceKey::Name(u"A.CSS"), 0x0804, "a{}");
  w.Add(ResourceKey::Id(23), ResourceKey::Id(200), 0x0804, "<html>");
  // Same type, name and language as the line before, so the table keeps two entries and the later
  // data wins.
  w.Add(ResourceKey::Id(23), ResourceKey::Id(200), 0x0804, "<html>2");  // replaces the one before
  const std::string good = w.Serialize();
  auto table = ResourceTable::Parse(good);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->Entries().size(), 2u);
  DWORD err = 0;
  const ResourceEntry* e =
      table->Find(ResourceKey::Id(23), ResourceKey::Id(200), 0, ResourceLookup::AnyLanguage, &err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->data, "<html>2");

  auto patched = [&](size_t at, char value) {
    std::string s = good;
    s[at] = value;
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each damaged input is cut from or patched in one byte of a table that parses, so only the
  // named field is broken.
  const Case cases[] = {
      {"empty", ""},
      {"wrong magic", patched(0, 'X')},
      {"cut in the entries", good.substr(0, 30)},
      {"cut in the data", good.substr(0, good.size() - 1)},
      {"entry count too large", patched(8, 100)},
      {"name offset out of range", patched(16 + 8 + 3, 0x7F)},
      {"data offset out of range", patched(16 + 28 + 16 + 3, 0x7F)},
      {"number id above 16 bits", patched(16 + 28 + 4 + 2, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(ResourceTable::Parse(c.bytes), nullptr) << c.what;
}

TEST(ResourceTableFormat, MenuTemplatesRoundTrip) {
  std::vector<MenuItemData> items(1);
  items[0].flags = MF_POPUP;
  items[0].text = u"Pop";
  // Each child is given as flags, id, text and children, nesting a second popup to check that
  // depth survives the round trip.
  items[0].children = {{0, 1, u"One", {}}, {MF_SEPARATOR, 0, u"", {}}, {MF_POPUP, 0, u"Sub", {{MF_CHECKED, 2, u"Two", {}}}}};
  const std::string data = BuildMenuTemplate(items);
  std::vector<MenuItemData> back;
  ASSERT_TRUE(ParseMenuTemplate(data, &back));
  ASSERT_EQ(back.size(), 1u);
  ASSERT_EQ(back[0].children.size(), 3u);
  EXPECT_EQ(back[0].children[0].text, u"One");
  EXPECT_EQ(back[0].children[1].flags & MF_SEPARATOR, MF_SEPARATOR);
  ASSERT_EQ(back[0].children[2].children.size(), 1u);
  EXPECT_EQ(back[0].children[2].children[0].id, 2u);
  EXPECT_EQ(back[0].children[2].children[0].flags & MF_CHECKED, MF_CHECKED);
  // Cut anywhere, the template is refused rather than read past its end.
  for (size_t n = 0; n < data.size(); ++n) EXPECT_FALSE(ParseMenuTemplate(data.substr(0, n), &back)) << n;
}

TEST(ResourceCompiler, ReportsTheLineOfEachMistake) {
  const fs::path dir = Kavrel::Test::MakeTempDir("kavrel-rc");
  std::ofstream(dir / "ok.txt") << "x";
  std::ofstream(dir / "bad.menu") << "POPUP \"Pop\"\nBEGIN\n  MENUITEM \"A\" 1\nEND\n";
  std::ofstream(dir / "dup.txt") << "1 a\n1 b\n";
  struct Case {
    std::string manifest;
    std::string expected;  // in the error message
  };
  const Case cases[] = {
      {"HTML 200 0x0804 missing.html\n", ":1: cannot read"},
      {"CERT * 0x0409 missing-folder\n", ":1: no folder"},
      {"# comment\nHTML 200 zz ok.txt\n", ":2: bad language 'zz'"},
      {"HTML 200\n", ":1: expected TYPE NAME LANGUAGE FILE"},
      {"HTML 200 0 ${NOPE}/ok.txt\n", ":1: unknown variable ${NOPE}"},
      {"MENU 129 0 bad.menu\n", "line 3: ',' expected after the text"},
      {"STRINGTABLE - 0 dup.txt\n", "id 1 given twice"},
      {"ICON 199 0 ok.txt\n", "not an icon file"},
  };
  const fs::path rc = Kavrel::Test::BinDir() / "kavrel-rc";
  ASSERT_TRUE(fs::exists(rc));
  for (const Case& c : cases) {
    // Truncating the manifest means each run sees only its own case.
    std::ofstream(dir / "manifest.txt", std::ios::trunc) << c.manifest;
    // Standard error is sent to err.txt so the message can be searched for the expected text.
    const std::string cmd = rc.string() + " --manifest " + (dir / "manifest.txt").string() + " --output " +
                            (dir / "out.bin").string() + " 2>" + (dir / "err.txt").string();
    EXPECT_NE(std::system(cmd.c_str()), 0) << c.manifest;
    EXPECT_NE(ReadFile(dir / "err.txt").find(c.expected), std::string::npos)
        << c.manifest << " gave: " << ReadFile(dir / "err.txt");
    // Since no case should ever leave out.bin behind, its absence also holds for every later case
    // without deleting it between runs.
    EXPECT_FALSE(fs::exists(dir / "out.bin")) << "no table from a failed run";
  }
  fs::remove_all(dir);
}
