// The tray program against a recording notification area and a recording shell: its
// icon, its menus by language, what its commands start, Exit, and its bad command lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/Text.h"
#include "platform/shell/Shell.h"
#include "platform/shellnotify/ShellNotify.h"
#include "platform/user/Window.h"
#include "support/TempMachine.h"
#include "tray/IconBitmap.h"
#include "tray/OstrelApp.h"
#include "tray/TrayCommands.h"
#include "tray/TrayIcon.h"

namespace Kavrel {
namespace {

using namespace Platform;

// One menu entry as TrackPopupMenu found it, read by position.
struct RecordedItem {
  UINT id = 0;
  WString text;
  bool separator = false;
  bool bitmap = false;
};

// A notification area that records icons and menus, and chooses a menu item when asked.
class RecordingShellNotify : public IShellNotify {
 public:
  // Records every request together with its NIM_ message and reports success. Click later reuses
  // the first record, so that record must be the icon's add.
  BOOL NotifyIcon(DWORD message, const NotifyIconRequest& request) override {
    calls.push_back({message, request});
    return TRUE_;
  }
  // Copies the shown menu item by item: id, text, separator flag and whether a bitmap is set. It
  // returns choice as the selected command; 0 means nothing was chosen.
  UINT TrackPopupMenu(HMENU menu, UINT, int x, int y, HWND) override {
    menus.emplace_back();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      RecordedItem item;
      item.id = GetMenuItemID(menu, i);
      item.separator = (GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR) != 0;
      WCHAR text[64];
      GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
      item.text = text;
      HBITMAP picture = nullptr;
      GetMenuItemBitmaps(menu, i, MF_BYPOSITION, &picture, nullptr);
      item.bitmap = picture != nullptr;
      menus.back().push_back(item);
    }
    menuAt = {x, y};
    return choice;
  }
  // Clicks as the shell delivers them: the icon's message to its window.
  void Click(UINT mouseMessage, int x = 640, int y = 790) {
    // The pointer is placed first so the app can read it when it shows the menu. The posted
    // message carries the icon id as wParam and the mouse message as lParam.
    SetCursorPosFromHost(x, y);
    const auto& add = calls.front().second;
    PostMessageW(add.hwnd, add.callbackMessage, add.id, mouseMessage);
  }

  // calls keeps the icon requests in order, menus gets one entry per shown menu, and menuAt is
  // where the last menu appeared.
  std::vector<std::pair<DWORD, NotifyIconRequest>> calls;
  std::vector<std::vector<RecordedItem>> menus;
  std::pair<int, int> menuAt;
  UINT choice = 0;
};

struct StartCall {
  WString file;
  WString parameters;
};

class RecordingShell : public IShell {
 public:
  BOOL ShellExecuteEx(SHELLEXECUTEINFOW* info) override {
    starts.push_back({info->lpFile ? info->lpFile : u"", info->lpParameters ? info->lpParameters : u""});
    // As with ShellExecuteEx, an hInstApp above 32 means success. The default 42 succeeds, while
    // SE_ERR_ACCESSDENIED makes the start fail.
    info->hInstApp = reinterpret_cast<HINSTANCE>(result);
    return result > 32 ? TRUE_ : FALSE_;
  }
  std::vector<StartCall> starts;
  std::intptr_t result = 42;
};

// Runs what is queued; true when the quit message came.
bool Pump() {
  MSG msg;
  // Dispatches everything queued. On WM_QUIT it returns at once and leaves any later messages in
  // the queue.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return true;
    DispatchMessageW(&msg);
  }
  return false;
}

WString Line(const std::string& icon = "199", const std::string& language = "0",
             const std::string& program = "..\\bin\\Tarnvik") {
  // Builds the tray's command line. It holds the quoted program name, the main program relative to
  // the program's folder, two numbers, the icon id and the language number.
  return Utf8ToUtf16("\"Ostrel.exe\" " + program + " 103 102 " + icon + " " + language);
}

class OstrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test talks to the recorders instead of a real notification area and shell. It runs as
    // a user who is not elevated unless the test changes that.
    SetShellNotify(area);
    SetShell(shell);
    SetElevatedForTesting(false);
  }
  void TearDown() override {
    // The app is destroyed before the recorders are removed. Messages it left queued are
    // dispatched while the recorders still exist.
    app.reset();
    Pump();
    SetShellNotify(nullptr);
    SetShell(nullptr);
    SetElevatedForTesting(std::nullopt);
  }
  bool Start(const WString& line) {
    // Each call builds a fresh app, which destroys the previous one.
    app = std::make_unique<COstrelApp>();
    return app->Start(line);
  }
  void Stop() {
    if (app) app->CleanUp();
  }

  Kavrel::Test::TempMachine machine;
  std::shared_ptr<RecordingShellNotify> area = std::make_shared<RecordingShellNotify>();
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::unique_ptr<COstrelApp> app;
};

TEST_F(OstrelTest, ShowsTheMainProgramsIconAndTooltip) {
  // The icon id is read as a number and used as 16 bits: 65735 is 199.
  for (const char* iconArgument : {"199", "65735"}) {
    SCOPED_TRACE(iconArgument);
    area->calls.clear();
    ASSERT_TRUE(Start(Line(iconArgument)));
    ASSERT_EQ(area->calls.size(), 1u);
    const auto& [message, add] = area->calls[0];
    EXPECT_EQ(message, NIM_ADD);
    // The callback message and icon id recorded here are what Click posts back to the icon's
    // window.
    EXPECT_EQ(add.id, kOstrelIconId);
    EXPECT_EQ(add.callbackMessage, WM_APP);
    EXPECT_EQ(add.flags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    EXPECT_EQ(Utf16ToUtf8(add.tip), "凯夫银行网银助手");
    // The icon travels as file bytes. That means at least a 6-byte ICO header plus one 16-byte
    // directory entry (22 bytes), starting with reserved 0 and type 1.
    EXPECT_GT(add.iconFile.size(), 22u);
    EXPECT_EQ(add.iconFile.compare(0, 4, std::string("\0\0\1\0", 4)), 0);
    Stop();
    // Clean-up takes the icon away.
    EXPECT_EQ(area->calls.back().first, NIM_DELETE);
  }
}

TEST_F(OstrelTest, MenusFollowTheLanguageNumber) {
  struct Case {
    const char* language;
    std::vector<std::string> texts;  // "-" a separator
  };
  // Languages 0 and 1, and an unlisted number such as 9, get the two-item menu. Languages 2 and 3
  // get the full menu, with a separator before the last item.
  const Case cases[] = {
      {"0", {"网银检测", "退出"}},
      {"1", {"网银检测", "退出"}},
      {"9", {"网银检测", "退出"}},
      {"2", {"網銀檢測", "證書管理", "快速鏈接", "公告/幫助", "-", "退出"}},
      {"3", {"Scan", "Cert.", "Link", "Help", "-", "Exit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    area->calls.clear();
    area->menus.clear();
    ASSERT_TRUE(Start(Line("199", c.language)));
    area->Click(WM_RBUTTONDOWN, 700, 795);
    // choice is still 0, so nothing is chosen and the app keeps running, which makes Pump return
    // false.
    EXPECT_FALSE(Pump());
    ASSERT_EQ(area->menus.size(), 1u);
    std::vector<std::string> texts;
    for (const RecordedItem& item : area->menus[0]) texts.push_back(item.separator ? "-" : Utf16ToUtf8(item.text));
    EXPECT_EQ(texts, c.texts);
    // Whatever the language, the first item is the check command and the last one is Exit.
    EXPECT_EQ(area->menus[0].front().id, kCommandCheck);
    EXPECT_EQ(area->menus[0].back().id, kCommandExit);
    // Shown where the pointer was.
    EXPECT_EQ(area->menuAt, std::make_pair(700, 795));
    Stop();
  }
}

TEST_F(OstrelTest, TheShieldMarksTheCheckItemForUsersWhoAreNotAdministrators) {
  for (bool administrator : {false, true}) {
    SCOPED_TRACE(administrator);
    SetElevatedForTesting(administrator);
    area->calls.clear();
    area->menus.clear();
    ASSERT_TRUE(Start(Line("199", "3")));
    // The shield bitmap exists only for a user who is not elevated, and only the check item
    // carries it. WM_CONTEXTMENU opens the same menu as a right click.
    EXPECT_EQ(app->MenuBitmap() != nullptr, !administrator);
    area->Click(WM_CONTEXTMENU);
    Pump();
    ASSERT_EQ(area->menus.size(), 1u);
    EXPECT_EQ(area->menus[0][0].bitmap, !administrator);
    EXPECT_FALSE(area->menus[0][1].bitmap);
    Stop();
  }
}

TEST_F(OstrelTest, MenuCommandsStartTheMainProgramOnTheirScreenAndEnd) {
  const std::pair<UINT, const char*> cases[] = {
      {kCommandCheck, "scan"}, {kCommandKeys, "ukey"}, {kCommandQuickLinks, "quicklink"}, {kCommandHelp, "help"}};
  for (const auto& [command, screen] : cases) {
    SCOPED_TRACE(screen);
    shell->starts.clear();
    area->calls.clear();
    // The choice is set before the click so that TrackPopupMenu returns it. Each command starts
    // the main program once with its screen name and then quits the app, so Pump returns true.
    area->choice = command;
    ASSERT_TRUE(Start(Line("199", "3")));
    area->Click(WM_RBUTTONDOWN);
    EXPECT_TRUE(Pump());
    ASSERT_EQ(shell->starts.size(), 1u);
    // The relative ..\bin\Tarnvik from the command line is handed to the shell as a resolved path
    // that ends in \bin\Tarnvik.
    EXPECT_EQ(shell->starts[0].file, app->MainProgramPath());
    EXPECT_TRUE(Utf16ToUtf8(shell->starts[0].file).ends_with("\\bin\\Tarnvik"));
    EXPECT_EQ(Utf16ToUtf8(shell->starts[0].parameters), screen);
    Stop();
  }
}

TEST_F(OstrelTest, DoubleClickStartsTheCheckAndEnds_ARefusedStartKeepsTheIcon) {
  ASSERT_TRUE(Start(Line()));
  // A refused start (32 or lower) keeps the app and its icon, and single clicks do nothing. The
  // next double-click succeeds and quits. Both attempts reach the shell, so starts holds two
  // entries.
  shell->result = SE_ERR_ACCESSDENIED;
  area->Click(WM_LBUTTONDBLCLK);
  EXPECT_FALSE(Pump());
  shell->result = 42;
  area->Click(WM_LBUTTONDOWN);
  area->Click(WM_LBUTTONUP);
  EXPECT_FALSE(Pump());
  area->Click(WM_LBUTTONDBLCLK);
  EXPECT_TRUE(Pump());
  ASSERT_EQ(shell->starts.size(), 2u);
  EXPECT_EQ(Utf16ToUtf8(shell->starts[1].parameters), "scan");
  Stop();
}

TEST_F(OstrelTest, TaskbarCreatedAddsTheIconAgain) {
  ASSERT_TRUE(Start(Line()));
  // The taskbar-created message makes the app add its icon again, with the same tooltip and icon
  // bytes.
  PostTaskbarCreated(CTrayIcon::WindowOf(kOstrelIconId));
  Pump();
  ASSERT_EQ(area->calls.size(), 2u);
  EXPECT_EQ(area->calls[1].first, NIM_ADD);
  EXPECT_EQ(area->calls[1].second.tip, area->calls[0].second.tip);
  EXPECT_EQ(area->calls[1].second.iconFile, area->calls[0].second.iconFile);
  Stop();
}

TEST_F(OstrelTest, BadCommandLinesEndWithoutAnIconAndReleaseTheInstance) {
  const std::string notOurs = (std::filesystem::path(machine.Root()) / "notes.txt").string();
  std::ofstream(notOurs) << "plain text\n";
  // Relative to the program's folder, as the argument is: up to the root, then down.
  std::string relative;
  // Twelve "..\" climb past the root, and extra ones stay at the root. The host path follows with
  // its leading slash dropped and each '/' turned into '\'.
  for (int i = 0; i < 12; ++i) relative += "..\\";
  for (char c : notOurs.substr(1)) relative += c == '/' ? '\\' : c;
  // The cases are: no arguments, icon id and language missing, a main program that does not exist,
  // and an existing file that is not the main program. Each Start must fail before any icon
  // request.
  const WString cases[] = {
      u"\"Ostrel.exe\"",
      u"\"Ostrel.exe\" ..\\bin\\Tarnvik 103 102 199",
      Line("199", "0", "NoSuchProgram"),
      Line("199", "0", relative),
  };
  for (const WString& line : cases) {
    SCOPED_TRACE(Utf16ToUtf8(line));
    area->calls.clear();
    EXPECT_FALSE(Start(line));
    EXPECT_TRUE(area->calls.empty());
  }
  // Nothing was left holding the single instance.
  EXPECT_TRUE(Start(Line()));
  Stop();
}

TEST_F(OstrelTest, MissingStringAndIconIdsStillShowAnIcon) {
  ASSERT_TRUE(Start(Utf8ToUtf16("\"Ostrel.exe\" ..\\bin\\Tarnvik 103 9999 4242 0")));
  ASSERT_EQ(area->calls.size(), 1u);
  // An unknown string id shows its own digits as the tooltip. An unknown icon id sends no icon
  // bytes, yet the icon is still added.
  EXPECT_EQ(Utf16ToUtf8(area->calls[0].second.tip), "9999");
  EXPECT_TRUE(area->calls[0].second.iconFile.empty());
  Stop();
}

TEST_F(OstrelTest, ASecondInstanceEndsAndLeavesTheFirstIcon) {
  ASSERT_TRUE(Start(Line()));
  {
    COstrelApp second;
    // The second app fails while the first one holds the instance. Its destruction at the end of
    // the block removes nothing, so calls still holds only the first add.
    EXPECT_FALSE(second.Start(Line()));
  }
  EXPECT_EQ(area->calls.size(), 1u);
  Stop();
}

TEST_F(OstrelTest, ALongTooltipIsCutTo127Characters) {
  const WString longTip(300, u'字');
  TrayIconRequest request;
  request.iconId = 7;
  request.tooltip = longTip;
  ASSERT_TRUE(CTrayIcon::Notify(request, NIM_ADD));
  // The tooltip field holds 128 characters including the terminator, so 300 characters are cut to
  // the first 127.
  EXPECT_EQ(area->calls.back().second.tip, longTip.substr(0, 127));
  ASSERT_TRUE(CTrayIcon::Notify(request, NIM_DELETE));
  // After NIM_DELETE, no window is kept for icon id 7.
  EXPECT_EQ(CTrayIcon::WindowOf(7), nullptr);
}

TEST(NotifyIconDataSize, FollowsTheShellVersion) {
  struct Case {
    DWORD major, minor, build, size;
  };
  // From 6.0.6 onward the size is 956. Version 6.0.5 gets 952, 5.0 gets 936 and 4.72 gets 152.
  for (const Case& c : {Case{6, 0, 6001, 956}, Case{6, 0, 6, 956}, Case{6, 1, 0, 956}, Case{10, 0, 0, 956},
                        Case{6, 0, 5, 952}, Case{5, 0, 3900, 936}, Case{4, 72, 0, 152}}) {
    DLLVERSIONINFO v;
    v.dwMajorVersion = c.major;
    v.dwMinorVersion = c.minor;
    v.dwBuildNumber = c.build;
    EXPECT_EQ(NotifyIconDataSize(v), c.size) << c.major << "." << c.minor << "." << c.build;
  }
  // Our shell reports the newest layout.
  DLLVERSIONINFO ours;
  ASSERT_EQ(ShellDllGetVersion(&ours), S_OK);
  EXPECT_EQ(NotifyIconDataSize(ours), NOTIFYICONDATAW_V4_SIZE);
}

TEST(IconBitmap, TheShieldBecomesA16PixelTopDownBitmapWithTransparency) {
  const HICON shield = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kShieldIconId));
  ASSERT_NE(shield, nullptr);
  const HBITMAP bitmap = IconToBitmap(shield, 16);
  DestroyIcon(shield);
  ASSERT_NE(bitmap, nullptr);
  BITMAP info;
  ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 16);
  // A negative height marks a top-down bitmap, so row 0 is the top row. Each pixel takes 4 bytes:
  // blue, green, red, alpha.
  EXPECT_EQ(info.bmHeight, -16);
  EXPECT_EQ(info.bmBitsPixel, 32);
  const auto* px = static_cast<const BYTE*>(info.bmBits);
  EXPECT_EQ(px[3], 0) << "the top-left corner is transparent";
  // A pixel's offset is (row * 16 + column) * 4. Row 8, column 4 gives 528; row 8, column 11 gives
  // 556.
  const BYTE* middle = px + (8 * 16 + 4) * 4;  // left half of the shield: blue
  EXPECT_EQ(middle[3], 0xFF);
  EXPECT_GT(middle[0], middle[2]);
  const BYTE* right = px + (8 * 16 + 11) * 4;  // right half: yellow
  EXPECT_GT(right[2], right[0]);
  DeleteObject(bitmap);
  // Not an icon file, or a damaged one: no bitmap.
  EXPECT_EQ(IconFileToBitmap("", 16), nullptr);
  // A header that announces one image but has no directory entry after it is rejected.
  EXPECT_EQ(IconFileToBitmap(std::string("\0\0\1\0\1\0", 6), 16), nullptr);
}

// Starts a host program that runs until killed, named as given.
pid_t StartNamed(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path file = folder / name;
  // A shell script that loops forever, so the process stays alive until a signal ends it.
  std::ofstream(file) << "#!/bin/sh\nwhile :; do sleep 1; done\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  const pid_t pid = fork();
  if (pid == 0) {
    // argv[0] is the bare name. If exec fails, the child ends at once with status 127.
    execl(file.c_str(), name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool EndsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Polls every 20 ms with WNOHANG; a successful wait also reaps the child.
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(OstrelTest, ExitEndsOnlyProcessesNamedExactlySulmarkAndEnds) {
  const std::filesystem::path folder = std::filesystem::path(machine.Root()) / "programs";
  std::filesystem::create_directories(folder);
  const pid_t exact = StartNamed(folder, "Sulmark.exe");
  const pid_t otherCase = StartNamed(folder, "sulmark.exe");
  const pid_t longer = StartNamed(folder, "Sulmark.exe2");
  // Let the kernel name them after their files.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // Exit must end only the process named exactly Sulmark.exe. A name that differs in case, or has
  // an extra character, is left running, and no program is started.
  area->choice = kCommandExit;
  ASSERT_TRUE(Start(Line("199", "3")));
  area->Click(WM_RBUTTONDOWN);
  EXPECT_TRUE(Pump());
  EXPECT_TRUE(shell->starts.empty());
  EXPECT_TRUE(EndsWithin(exact, std::chrono::seconds(5)));
  EXPECT_FALSE(EndsWithin(otherCase, std::chrono::seconds(0)));
  EXPECT_FALSE(EndsWithin(longer, std::chrono::seconds(0)));
  // The surviving processes are killed and reaped so that no host process outlives the test.
  for (pid_t pid : {otherCase, longer}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  Stop();
}

}  // namespace
}  // namespace Kavrel
