#include "app/AssistantApp.h"

#include <chrono>
#include <cstdio>

#include "app/DeviceChange.h"
#include "app/DispatchCommand.h"
#include "app/MessageLoop.h"
#include "app/ProcessSetup.h"
#include "app/SettingsStore.h"
#include "app/TrayLauncher.h"
#include "app/Wiring.h"
#include "common/FeatureSwitches.h"
#include "common/Language.h"
#include "common/LogFile.h"
#include "common/MessageBox.h"
#include "engine/ChangesInProgress.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Shell.h"
#include "platform/user/Messages.h"
#include "platform/user/Modal.h"
#include "platform/user/Window.h"
#include "ui/CBSDialog.h"
#include "ui/DialogCreateParams.h"

namespace Kavrel {

using namespace Platform;

namespace {

// The page of the dialog: RT_HTML 200.
constexpr UINT kPageResourceId = 200;

// How long the window thread waits for another process's lock on the registry.
constexpr std::chrono::milliseconds kWindowThreadRegistryWait{250};

// Creates the dialog with the page, the product name as title and the command table
// behind window.external, and publishes it. Null when it cannot start.
UI::IBSDialog* CreateMainDialog(HICON icon) {
  const WString title = LoadLocalizedString(kProductNameStringId);
  UI::DialogCreateParams params;  // size set, fit to page on
  params.title = title.c_str();
  params.systemCaption = 0;
  params.icon = icon;
  params.htmlResourceId = LocalizedStringId(kPageResourceId);
  params.commandHandler = &DispatchCommand;
  UI::IBSDialog* dialog = UI::CreateBSDialog(&params);
  if (dialog) UI::PublishDialog(dialog);
  return dialog;
}

// Tells whoever started the program where its page is: headless runs are opened in a
// browser, which needs the bridge's token. A desktop start shows the page itself and
// keeps the token out of the output (session logs keep what a program prints).
void AnnouncePage(UI::IBSDialog* dialog) {
  std::string url = static_cast<UI::CBSDialog*>(dialog)->PageUrl();
  if (!Platform::IsHeadless()) url = url.substr(0, url.find('#'));
  std::printf("page: %s\n", url.c_str());
  std::fflush(stdout);
}

// A repair or install still changing the computer when the user quits is let finish,
// with the window open and saying so, up to this long; a change stopped half way could
// leave a program or setting broken.
constexpr std::chrono::seconds kQuitWaitLimit{120};

void LetChangesFinish(UI::IBSDialog* dialog) {
  if (Assistant::ChangesInProgress() == 0) return;
  WriteLog("quit: waiting for a repair or install to finish");
  if (dialog->GetHwnd()) dialog->CallScript(u"showQuitting", nullptr, 0, nullptr);
  const auto end = std::chrono::steady_clock::now() + kQuitWaitLimit;
  while (!Assistant::WaitForChanges(std::chrono::milliseconds(20))) {
    if (std::chrono::steady_clock::now() >= end) {
      WriteLog("quit: a repair or install is still running; quitting anyway");
      return;
    }
    // The page and the running change may still need the window thread meanwhile.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

CAssistantApp& App() {
  // Never destroyed: threads still running while the process exits may ask for it.
  static auto* app = new CAssistantApp;
  return *app;
}

void CAssistantApp::BeginMainLoop() {
  m_mainThread.store(GetCurrentThreadId());
  m_running.store(true);
}

void CAssistantApp::RunMainLoop() { RunMessageLoop(m_running); }

void CAssistantApp::EndMainLoop() {
  PostQuitMessage(0);
  m_running.store(false);
  // On another thread the quit message went to that thread's queue: wake the main loop
  // so it sees the cleared run flag now, not at the next stray message.
  const DWORD mainThread = m_mainThread.load();
  if (mainThread != 0 && mainThread != GetCurrentThreadId()) PostThreadMessageW(mainThread, WM_NULL, 0, 0);
}

void CAssistantApp::Quit() {
  m_instance.Clear();
  EndMainLoop();
}

void CAssistantApp::RestartApp() {
  m_instance.Clear();
  const WString program = ModuleFileName();
  ShellExecuteW(nullptr, u"open", program.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  EndMainLoop();
}

bool CAssistantApp::InitInstance() {
  // 1. Common controls and 2. the framework's own set-up (restart-manager registration,
  //    ActiveX hosting): nothing here stands for them; the page host brings its own.
  // 3. The settings location: HKCU\Software\Kavrel\<application>.
  Settings().SetRegistryKey(kRegistryKeyName);

  // 4. Process set-up; its failure (a second instance above all) ends the program
  //    silently.
  if (SUCCEEDED(SetUpProcess(kSingleInstanceName, m_instance))) {
    // 5. Language and feature switches.
    SetLanguageIndex(0);
    SetStartupFeatureSwitches();
    // The modules that plug into the engine, in one place.
    WireModules();
    // 6. Device changes make the page check again.
    SubscribeToDeviceChanges();

    // The window thread never freezes on another program's lock on the registry: it
    // waits a moment, then the call fails and says so.
    SetThreadRegistryWaitLimit(kWindowThreadRegistryWait);

    // 7. The dialog with the page.
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId));
    BeginMainLoop();
    if (UI::IBSDialog* dialog = CreateMainDialog(icon)) {
      AnnouncePage(dialog);
      // 8. Show it and run the main loop until quit.
      ShowWindow(dialog->GetHwnd(), SW_SHOW);
      RunMainLoop();
      LetChangesFinish(dialog);
      UI::DestroyBSDialog(dialog);
    }
    if (icon) DestroyIcon(icon);

    // 9. Leave the tray program in our place when the user chose so, unless the program
    //    is restarting. A failure to start it is ignored.
    if (Settings().GetProfileInt(kSettingsSection, kSettingCloseType, 0) == 1 && !m_restart.load())
      StartTrayProgram();

    // 10. Undo the process set-up.
    EndDeviceChanges();
    CleanUpProcess(m_instance);
  }
  // 11.
  return false;
}

}  // namespace Kavrel
