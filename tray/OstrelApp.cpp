#include "tray/OstrelApp.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/MessageLoop.h"
#include "app/ProcessSetup.h"
#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Elevation.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"
#include "tray/IconBitmap.h"
#include "tray/TrayCommands.h"
#include "tray/TrayIcon.h"

namespace Kavrel {

using namespace Platform;

namespace {

COstrelApp* g_current = nullptr;

// _wtoi: leading blanks, a sign and digits; anything else ends the number.
long long LeadingNumber(WStringView text) {
  const std::string ascii = Utf16ToUtf8(text);
  return std::strtoll(ascii.c_str(), nullptr, 10);
}

}  // namespace

COstrelApp::COstrelApp() { g_current = this; }

COstrelApp::~COstrelApp() {
  if (menuBitmap_) DeleteObject(menuBitmap_);
  if (g_current == this) g_current = nullptr;
}

COstrelApp* COstrelApp::Current() { return g_current; }

void COstrelApp::InitInstance() {
  if (!Start(GetCommandLineW())) return;
  RunMessageLoop(running_);
  CleanUp();
}

bool COstrelApp::ReadArguments(WStringView commandLine) {
  const std::vector<WString> args = SplitCommandLine(commandLine);
  // The program's path and five arguments; anything beyond them is not looked at.
  if (args.size() < 6) {
    KAVREL_TRACE(app, "tray: %zu arguments, 5 needed", args.empty() ? 0 : args.size() - 1);
    return false;
  }
  // The main program is beside us: our own full path, "..", then its name.
  mainProgramPath_ = PathAppend(PathAppend(ModuleFileName(), u".."), args[1]);
  tooltip_ = args[3];
  iconId_ = args[4];
  language_ = args[5];
  return true;
}

void COstrelApp::CheckAdministrator() {
  isAdministrator_ = IsProcessElevated();
  if (isAdministrator_) return;
  const HICON shield = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kShieldIconId));
  if (!shield) return;
  menuBitmap_ = IconToBitmap(shield, kSmallIconSize);
  DestroyIcon(shield);
}

bool COstrelApp::ShowIcon() {
  const HMODULE program = LoadLibraryW(mainProgramPath_.c_str());
  if (!program) {
    KAVREL_TRACE(app, "tray: the main program's file does not open (error %u)", GetLastError());
    return false;
  }
  // The tooltip id as _wtoi reads it; an id the file lacks leaves the argument's text.
  const UINT tooltipId = static_cast<UINT>(LeadingNumber(tooltip_));
  const WString text = LoadStringText(program, tooltipId);
  if (!text.empty()) tooltip_ = text;
  languageNumber_ = static_cast<int>(LeadingNumber(language_));

  TrayIconRequest request;
  request.iconId = kOstrelIconId;
  request.module = program;
  request.iconResourceId = static_cast<WORD>(LeadingNumber(iconId_));
  request.tooltip = tooltip_;
  request.callback = &OnTrayNotify;
  if (!CTrayIcon::Notify(request, NIM_ADD))
    KAVREL_TRACE(app, "tray: no notification area yet (error %u); waiting for \"TaskbarCreated\"", GetLastError());
  FreeLibrary(program);
  return true;
}

bool COstrelApp::Start(WStringView commandLine) {
  if (!ReadArguments(commandLine)) return false;
  if (FAILED(SetUpProcess(kOstrelInstanceName, instance_))) {
    KAVREL_TRACE(app, "tray: another tray program runs, or the set-up failed");
    return false;
  }
  setUp_ = true;
  CheckAdministrator();
  // Without the main program's file there is nothing to show: end, mutex released.
  if (!ShowIcon()) {
    CleanUp();
    return false;
  }
  return true;
}

void COstrelApp::CleanUp() {
  CTrayIcon::DeleteAll();
  if (setUp_) CleanUpProcess(instance_);
  setUp_ = false;
}

}  // namespace Kavrel
