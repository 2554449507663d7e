// The dialog as the host of its browser window: what it does with the window's events
// (document loads, navigations, new windows, keys, context menus, closing) and what it
// asks of the window. A recording web view stands in for the desktop one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/WebView.h"
#include "platform/user/Messages.h"
#include "platform/user/Window.h"
#include "support/BridgeHarness.h"

namespace Kavrel::Test {
namespace {

using namespace std::chrono_literals;
using Platform::HMENU;
using Platform::HRESULT;
using Platform::HWND;
using Platform::IWebViewEvents;
using Platform::WebViewOptions;

// What the dialog asked of its window.
struct ViewRecord {
  // Stored by the factory; tests call these handlers to play the window's events.
  IWebViewEvents* events = nullptr;
  WebViewOptions options;
  std::vector<std::string> navigations;
  std::vector<std::pair<int, int>> clientSizes;
  int centred = 0;
  int moveDrags = 0;
  std::vector<HMENU> menus;
  int pageWidth = 900;  // what MeasureContent answers
  int pageHeight = 700;
  // Returned by MeasureContent; a failure here leaves the fitted size unchanged.
  HRESULT measureResult = Platform::S_OK;
};
// Global because the factory is a plain function with no context; set in SetUp and cleared in
// TearDown.
ViewRecord* g_view = nullptr;

class RecordingView final : public Platform::IWebView {
 public:
  void Navigate(const std::string& url) override { g_view->navigations.push_back(url); }
  HRESULT MeasureContent(int* width, int* height) override {
    *width = g_view->pageWidth;
    *height = g_view->pageHeight;
    return g_view->measureResult;
  }
  void SetClientSize(int width, int height) override { g_view->clientSizes.emplace_back(width, height); }
  void CenterOnWorkArea() override { ++g_view->centred; }
  void BeginMoveDrag() override { ++g_view->moveDrags; }
  // Always reports the menu as shown.
  bool TrackPopupMenu(HMENU menu, HWND) override {
    g_view->menus.push_back(menu);
    return true;
  }
};

std::unique_ptr<Platform::IWebView> MakeRecordingView(HWND, const WebViewOptions& options,
                                                      IWebViewEvents* events) {
  g_view->events = events;
  g_view->options = options;
  return std::make_unique<RecordingView>();
}

// These handles are only compared, never used as real menus.
HMENU FakeMenu(std::uintptr_t value) { return reinterpret_cast<HMENU>(value); }
HMENU ProvidedMenu(UI::IBSDialog*) { return FakeMenu(0x2222); }

// A dialog with a window on screen, created on the test's own thread.
class DialogWindowTest : public ::testing::Test {
 protected:
  // Headless is turned off so the dialog creates its window; the recording factory is installed
  // before any Create.
  void SetUp() override {
    setenv("TARNVIK_HEADLESS", "0", 1);
    setenv("DISPLAY", ":recording", 1);
    g_view = &view_;
    Platform::SetWebViewFactory(&MakeRecordingView);
  }
  void TearDown() override {
    // The dialog is destroyed before draining, so messages from its destruction are handled in
    // this test.
    if (dialog_) UI::DestroyBSDialog(dialog_);
    Drain();
    Platform::SetWebViewFactory(nullptr);
    g_view = nullptr;
    setenv("TARNVIK_HEADLESS", "1", 1);
    // Cleared so a handler capturing one test's locals is never called later.
    TestCommands() = nullptr;
  }

  UI::CBSDialog* Create(UI::DialogCreateParams params = UI::DialogCreateParams{}) {
    // Every dialog here uses page 200 and the test command handler, whatever params says.
    params.htmlResourceId = 200;
    params.commandHandler = &TestCommandHandler;
    dialog_ = UI::CreateBSDialog(&params);
    return static_cast<UI::CBSDialog*>(dialog_);
  }
  // Valid only after Create has run the factory.
  IWebViewEvents& Events() { return *view_.events; }

  // Runs this thread's messages until `done` holds; whether it did within the limit.
  template <class Done>
  bool PumpUntil(Done done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Platform::MSG msg;
      // Non-blocking; an empty queue sleeps 1 ms instead of spinning. WM_QUIT is noted and still
      // dispatched here.
      if (Platform::PeekMessageW(&msg, nullptr, 0, 0, Platform::PM_REMOVE)) {
        if (msg.message == Platform::WM_QUIT) quitSeen_ = true;
        if (msg.message == Platform::WM_TIMER) ++timersSeen_;
        Platform::DispatchMessageW(&msg);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return true;
  }
  // Takes what is left in this thread's queue, so the next test starts clean.
  void Drain() {
    Platform::MSG msg;
    while (Platform::PeekMessageW(&msg, nullptr, 0, 0, Platform::PM_REMOVE)) {
      // Unlike PumpUntil, WM_QUIT is noted but not dispatched.
      if (msg.message == Platform::WM_QUIT) quitSeen_ = true;
      else Platform::DispatchMessageW(&msg);
    }
  }

  ViewRecord view_;
  UI::IBSDialog* dialog_ = nullptr;
  bool quitSeen_ = false;
  int timersSeen_ = 0;
};

TEST_F(DialogWindowTest, OpensThePageWithItsTokenAndFitsAndCentresOnTheFirstLoadOnly) {
  UI::DialogCreateParams params;
  params.width = 800;  // bounds the fitted width; the height has no bound
  params.systemCaption = 0;
  UI::CBSDialog* dialog = Create(params);
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(view_.events, nullptr);
  EXPECT_FALSE(view_.options.caption);
  EXPECT_FALSE(view_.options.resizable);
  ASSERT_EQ(view_.navigations.size(), 1u);
  // The one navigation is to the page URL, which carries the bridge token in its fragment.
  EXPECT_EQ(view_.navigations[0], dialog->PageUrl());
  EXPECT_NE(dialog->PageUrl().find("/200#token=" + dialog->BridgeToken()), std::string::npos);

  Events().OnDocumentComplete(dialog->PageUrl());
  EXPECT_EQ(view_.centred, 1);
  ASSERT_FALSE(view_.clientSizes.empty());
  // On the first load the measured 900 is bounded to 800, while 700 is taken as measured.
  EXPECT_EQ(view_.clientSizes.back(), std::make_pair(800, 700));

  view_.pageWidth = 300;
  view_.pageHeight = 200;
  Events().OnContentResized();
  // A later resize refits: 300 by 200 lies within the bound.
  EXPECT_EQ(view_.clientSizes.back(), std::make_pair(300, 200));
  Events().OnDocumentComplete(dialog->PageUrl());
  EXPECT_EQ(view_.centred, 1) << "only the first document centres the window";

  // Explicit sizes are bounded too; a non-positive one fits that dimension alone.
  EXPECT_EQ(dialog->SetSize(1000, 50), Platform::S_OK);
  // 1000 is bounded to 800; 50 is kept.
  EXPECT_EQ(view_.clientSizes.back(), std::make_pair(800, 50));
  EXPECT_EQ(dialog->SetSize(120, 0), Platform::S_OK);
  // A height of 0 takes the measured page height, 200.
  EXPECT_EQ(view_.clientSizes.back(), std::make_pair(120, 200));
  // A page that cannot be measured: its failure is the result and nothing changes.
  const size_t sizes = view_.clientSizes.size();
  view_.measureResult = Platform::E_FAIL;
  // Width -1 needs a measurement, so the failure is returned and no size is set.
  EXPECT_EQ(dialog->SetSize(-1, 40), Platform::E_FAIL);
  EXPECT_EQ(view_.clientSizes.size(), sizes);
}

TEST_F(DialogWindowTest, AResizableDialogIsNotFittedToItsPage) {
  UI::DialogCreateParams params;
  // Not fitted, with a system caption: the window gets a caption and may be resized.
  params.fitToPage = 0;
  params.systemCaption = 1;
  params.width = 640;
  params.height = 480;
  UI::CBSDialog* dialog = Create(params);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(view_.options.caption);
  EXPECT_TRUE(view_.options.resizable);
  const auto initial = view_.clientSizes;
  Events().OnDocumentComplete(dialog->PageUrl());
  Events().OnContentResized();
  // Neither the first load nor a resize refits the window, though it is still centred once.
  EXPECT_EQ(view_.clientSizes, initial);
  EXPECT_EQ(view_.centred, 1);
}

TEST_F(DialogWindowTest, NavigationsToThePageItselfAreCancelledAndOthersAllowed) {
  UI::CBSDialog* dialog = Create();
  ASSERT_NE(dialog, nullptr);
  const std::string root = "http://127.0.0.1:" + std::to_string(dialog->BridgePort());
  // Before the first document nothing is current, so the page itself loads.
  EXPECT_TRUE(Events().OnBeforeNavigate(dialog->PageUrl()));
  Events().OnDocumentComplete(dialog->PageUrl());
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {dialog->PageUrl(), false},
      {root + "/200", false},
      {root + "/200/", false},
      {root + "/200#section", false},
      {root + "/js/other.htm", true},
      {"https://bank.example/help", true},
  };
  // The current page under any of these spellings is cancelled; other paths and other hosts load.
  for (const auto& c : cases) EXPECT_EQ(Events().OnBeforeNavigate(c.url), c.allowed) << c.url;
}

TEST_F(DialogWindowTest, BrowserShortcutsAndContextMenusAreKeptFromThePage) {
  ASSERT_NE(Create(), nullptr);
  using namespace Platform;
  struct Key {
    UINT vk;
    bool ctrl, alt;
    bool blocked;
  } keys[] = {
      {VK_F5, false, false, true}, {VK_ESCAPE, false, false, true}, {VK_F1, false, false, true},
      {VK_LEFT, false, true, true}, {'P', true, false, true},       {'C', true, false, false},
      {'V', true, false, false},   {VK_LEFT, false, false, false}, {'S', false, false, false},
  };
  // Dialog keys follow the same rules as IsBlockedBrowserKey.
  for (const auto& k : keys) EXPECT_EQ(Events().OnKeyDown(k.vk, k.ctrl, k.alt, false), k.blocked) << k.vk;
  // The two arguments get opposite answers from the dialog.
  EXPECT_FALSE(Events().OnContextMenu(false));
  EXPECT_TRUE(Events().OnContextMenu(true));
}

TEST_F(DialogWindowTest, TitleBarDragsMoveTheWindowUnlessAButtonInItWasHit) {
  UI::CBSDialog* dialog = Create();
  ASSERT_NE(dialog, nullptr);
  PageClient page(dialog->BridgePort(), dialog->BridgeToken());
  // Posts a title-bar mousedown through the bridge and yields only the HTTP status.
  auto mousedown = [&](const char* target) {
    return page.Post("/external/chrome",
                     std::string(R"({"id":"ui_title","event":"mousedown","target":")") + target + "\"}")
        .first;
  };
  // A button target must not start a drag; only the empty and "ui_title" targets below do.
  EXPECT_EQ(mousedown("ui_minimize"), 204);
  EXPECT_EQ(mousedown(""), 204);
  // Moves happen through this thread's messages, hence pumping until the drag is seen.
  EXPECT_TRUE(PumpUntil([&] { return view_.moveDrags > 0; }));
  EXPECT_EQ(mousedown("ui_title"), 204);
  EXPECT_TRUE(PumpUntil([&] { return view_.moveDrags > 1; }));
  Drain();
  // Exactly two drags, so the "ui_minimize" press started none.
  EXPECT_EQ(view_.moveDrags, 2);
}

TEST_F(DialogWindowTest, TheMenuElementShowsTheProvidedMenuBeforeTheFixedOne) {
  // A provider's menu wins over the fixed one; with neither, nothing is shown, though the click
  // still reaches the command handler.
  struct Case {
    UI::MenuProvider provider;
    HMENU menu;
    std::optional<HMENU> shown;
  } cases[] = {
      {&ProvidedMenu, FakeMenu(0x1111), FakeMenu(0x2222)},
      {nullptr, FakeMenu(0x1111), FakeMenu(0x1111)},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    view_.menus.clear();
    UI::DialogCreateParams params;
    params.menuProvider = c.provider;
    params.menu = c.menu;
    UI::CBSDialog* dialog = Create(params);
    ASSERT_NE(dialog, nullptr);
    int notified = 0;
    TestCommands() = [&](UI::IBSDialog*, const Variant&, const UI::ScriptArgs&) {
      ++notified;
      return Variant{};
    };
    {
      PageClient page(dialog->BridgePort(), dialog->BridgeToken());
      EXPECT_EQ(page.Post("/external/chrome", R"({"id":"ui_menu","event":"click"})").first, 204);
    }
    // Every case waits for the handler, so the menu has been handled before it is checked.
    EXPECT_TRUE(PumpUntil([&] { return notified > 0; }));
    if (c.shown) {
      EXPECT_EQ(view_.menus, std::vector<HMENU>{*c.shown});
    } else {
      EXPECT_TRUE(view_.menus.empty());
    }
    TestCommands() = nullptr;
    // Each case destroys its own dialog; clearing dialog_ stops TearDown from destroying it again.
    UI::DestroyBSDialog(dialog_);
    dialog_ = nullptr;
    Drain();
  }
}

struct Forwarded {
  Platform::UINT message;
  Platform::WPARAM wParam;
  Platform::LPARAM lParam;
  bool operator==(const Forwarded&) const = default;
};
std::vector<Forwarded> g_forwarded;
// Returns 77 so the test can see the handler's result pass back through SendMessageW.
int RecordMessage(UI::IBSDialog*, Platform::UINT message, Platform::WPARAM wParam, Platform::LPARAM lParam) {
  g_forwarded.push_back({message, wParam, lParam});
  return 77;
}

TEST_F(DialogWindowTest, ForwardsItsMessagesToTheMessageHandlerAndKillsStrayTimers) {
  g_forwarded.clear();
  UI::DialogCreateParams params;
  params.messageHandler = &RecordMessage;
  UI::CBSDialog* dialog = Create(params);
  ASSERT_NE(dialog, nullptr);
  HWND hwnd = dialog->GetHwnd();
  using namespace Platform;
  int data = 0;
  const auto dataAddress = reinterpret_cast<LPARAM>(&data);
  const auto sender = reinterpret_cast<WPARAM>(hwnd);
  const UINT notify = RegisterWindowMessageW(u"AssistantNotify");
  // The expected record shows the forwarded lParam is the low 16 bits of wParam: 0x10042 gives
  // 0x42.
  SendMessageW(hwnd, WM_COMMAND, 0x10042, 0);
  EXPECT_EQ(SendMessageW(hwnd, WM_COPYDATA, sender, dataAddress), 77);
  // The registered message reaches the handler as kAssistantNotifyForward with its parameters
  // unchanged.
  EXPECT_EQ(SendMessageW(hwnd, notify, 5, 6), 77);
  EXPECT_EQ(g_forwarded, (std::vector<Forwarded>{{WM_COMMAND, 0x10042, 0x42},
                                                 {WM_COPYDATA, sender, dataAddress},
                                                 {UI::kAssistantNotifyForward, 5, 6}}));

  // The private message without its parameter block fails and does nothing.
  for (WPARAM op : {WPARAM{1}, WPARAM{2}, WPARAM{6}, WPARAM{9}})
    EXPECT_EQ(static_cast<HRESULT>(SendMessageW(hwnd, UI::WM_BSDIALOG_SCRIPT, op, 0)), E_FAIL) << op;

  // A 1 ms timer with id 7 set straight on the dialog's window; once it has fired, KillTimer fails
  // if the dialog already killed it.
  ASSERT_NE(SetTimer(hwnd, 7, 1, nullptr), 0u);
  ASSERT_TRUE(PumpUntil([&] { return timersSeen_ > 0; }));
  EXPECT_FALSE(KillTimer(hwnd, 7)) << "the dialog kept a timer that fired on it";
}

TEST_F(DialogWindowTest, ClosingTheWindowEndsTheMessageLoopThroughTheOpenDialogList) {
  UI::CBSDialog* dialog = Create();
  ASSERT_NE(dialog, nullptr);
  HWND hwnd = dialog->GetHwnd();
  // The new dialog is the only one listed as open.
  ASSERT_EQ(UI::GetOpenDialogs(), std::vector<UI::IBSDialog*>{dialog});
  Events().OnCloseRequest();  // the window manager's close, Alt+F4
  EXPECT_FALSE(Platform::IsWindow(hwnd));
  EXPECT_TRUE(UI::GetOpenDialogs().empty());
  Drain();
  // Closing the last open dialog leaves WM_QUIT in this thread's queue, where Drain finds it.
  EXPECT_TRUE(quitSeen_);
}

}  // namespace
}  // namespace Kavrel::Test
