/*
 * Carries out the tray icon's actions through OnTrayNotify, the callback that CTrayIcon's window
 * procedure calls. A right click shows the language's popup menu, and a double click starts the
 * main program with "scan". Menu WM_COMMAND ids go either to Exit or, through FirstScreenOf, to an
 * argument for StartMainProgram. Each action reads the running COstrelApp through
 * COstrelApp::Current and does nothing without one. Exit and a successful start both end the
 * message loop by posting the quit message.
 */
#include "tray/TrayCommands.h"

#include <map>

#include "platform/kernel/Handles.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/ToolHelp.h"
#include "platform/kernel/Trace.h"
#include "platform/shell/Shell.h"
#include "platform/shellnotify/ShellNotify.h"
#include "platform/user/Menu.h"
#include "platform/user/Window.h"
#include "tray/OstrelApp.h"

namespace Kavrel {

using namespace Platform;

namespace {

// Shows the language's menu at the position, for the icon's hidden window.
void ShowMenu(const COstrelApp& app, HWND hwnd, LPARAM position) {
  // The menu id comes from MenuForLanguage, and the popup is the resource's first submenu.
  const HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(MenuForLanguage(app.LanguageNumber())));
  if (!menu) return;
  const HMENU popup = GetSubMenu(menu, 0);
  // For a non-administrator the shield serves as both the checked and the unchecked bitmap, so the
  // check item always shows it.
  if (!app.IsAdministrator()) SetMenuItemBitmaps(popup, kCommandCheck, MF_BYCOMMAND, app.MenuBitmap(), app.MenuBitmap());
  // The cast to short keeps negative coordinates of screens left of or above the primary one: a
  // low word of 0xFFF6 gives x -10.
  const int x = static_cast<short>(position & 0xFFFF);
  const int y = static_cast<short>((position >> 16) & 0xFFFF);
  // The chosen item arrives at hwnd as WM_COMMAND and comes back through OnTrayNotify. The menu,
  // submenu included, is destroyed once TrackPopupMenu returns.
  if (popup) TrackPopupMenu(popup, TPM_LEFTBUTTON, x, y, 0, hwnd, nullptr);
  DestroyMenu(menu);
}

void Exit() {
  // Companion processes are ended before the loop is told to quit.
  const int ended = EndProcessesNamed(kCompanionProcessName);
  KAVREL_TRACE(app, "tray exit: %d companion processes ended", ended);
  PostQuitMessage(0);
}

}  // namespace

WORD MenuForLanguage(int languageNumber) {
  switch (languageNumber) {
    case 2: return kMenuTraditionalChinese;
    case 3: return kMenuEnglish;
    default: return kMenuSimplifiedChinese;
  }
}

const WCHAR* FirstScreenOf(UINT command) {
  switch (command) {
    case kCommandCheck: return u"scan";
    case kCommandKeys: return u"ukey";
    case kCommandQuickLinks: return u"quicklink";
    case kCommandHelp: return u"help";
    default: return nullptr;
  }
}

std::intptr_t StartMainProgram(const WCHAR* argument) {
  const COstrelApp* app = COstrelApp::Current();
  if (!app) return 0;
  const std::intptr_t result =
      ShellResult(ShellExecuteW(nullptr, u"open", app->MainProgramPath().c_str(), argument, nullptr, SW_SHOW));
  KAVREL_TRACE(app, "tray starts the main program: %d", static_cast<int>(result));
  // A refused start (the user declined elevation, say) leaves the icon in place.
  if (result > 32) PostQuitMessage(0);
  return result;
}

int EndProcessesNamed(WStringView name) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  // The map is keyed by process id, so each id is tried once, in ascending order.
  std::map<DWORD, WString> processes;
  PROCESSENTRY32W entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    processes[entry.th32ProcessID] = entry.szExeFile;
  CloseHandle(snapshot);

  int ended = 0;
  for (const auto& [id, file] : processes) {
    // Every character and the length: "sulmark.exe" is another program.
    if (file != name) continue;
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE_, id);
    // A process that cannot be opened for termination is skipped and not counted.
    if (!process) continue;
    if (TerminateProcess(process, 0)) ++ended;
    CloseHandle(process);
  }
  return ended;
}

LRESULT OnTrayNotify(UINT iconId, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  const COstrelApp* app = COstrelApp::Current();
  // Without an application object, handled is set to false, so the window procedure falls back to
  // default handling.
  if (!app) {
    *handled = false;
    return 0;
  }
  switch (message) {
    case WM_RBUTTONDOWN:
    case WM_CONTEXTMENU:
      ShowMenu(*app, hwnd, lParam);
      return 0;
    case WM_LBUTTONDBLCLK:
      StartMainProgram(u"scan");
      return 0;
    case WM_COMMAND: {
      // The low word of wParam is the menu command id.
      const UINT command = static_cast<UINT>(wParam & 0xFFFF);
      if (command == kCommandExit) {
        Exit();
        return 0;
      }
      if (const WCHAR* screen = FirstScreenOf(command)) {
        StartMainProgram(screen);
        return 0;
      }
      break;
    }
    default:
      break;
  }
  *handled = false;
  return 0;
}

}  // namespace Kavrel
