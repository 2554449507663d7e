// Window classes, creation and destruction messages, per-window data, text, look-up
// and the owning thread's rights.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/user/Window.h"

using namespace Kavrel::Platform;

namespace {

// Records every message its windows get, in order.
std::vector<std::pair<HWND, UINT>> g_log;
// What RecordingProc returns for WM_CREATE; -1 makes creation fail.
LRESULT g_createResult = 0;
// When false, RecordingProc refuses WM_NCCREATE.
BOOL g_nccreateResult = TRUE_;

// Each message is logged before it is handled, so refused creations still leave a trace.
// WM_NCCREATE copies lpCreateParams into GWLP_USERDATA so a test can see where the creation
// parameter arrives. WM_CREATE returns the chosen result, and everything else goes to
// DefWindowProcW.
LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  g_log.emplace_back(hwnd, msg);
  if (msg == WM_NCCREATE) {
    if (!g_nccreateResult) return FALSE_;
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  if (msg == WM_CREATE) return g_createResult;
  return DefWindowProcW(hwnd, msg, w, l);
}

class WindowTest : public ::testing::Test {
 protected:
  // The globals are shared by every test, so they are reset before registering. The class reserves
  // two LONG_PTR slots of extra window memory, which makes indices 0 and sizeof(LONG_PTR) the
  // valid per-window slots.
  void SetUp() override {
    g_log.clear();
    g_createResult = 0;
    g_nccreateResult = TRUE_;
    WNDCLASSEXW wc;
    wc.lpfnWndProc = RecordingProc;
    wc.cbWndExtra = 2 * sizeof(LONG_PTR);
    wc.lpszClassName = u"KavrelWindowTest";
    atom_ = RegisterClassExW(&wc);
    ASSERT_NE(atom_, 0);
  }
  // Windows still alive are destroyed first, because unregistering a class that has windows fails
  // with ERROR_CLASS_HAS_WINDOWS.
  void TearDown() override {
    for (HWND w : created_)
      if (IsWindow(w)) DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassW(u"KavrelWindowTest", nullptr));
  }
  // Creates a message-only window by default and names the class in lower case, so each test also
  // relies on case-insensitive class lookup. Every handle is kept for TearDown.
  HWND Create(HWND parent = HWND_MESSAGE, const WCHAR* name = u"", void* param = nullptr, DWORD style = 0) {
    HWND w = CreateWindowExW(0, u"kavrelwindowtest", name, style, 0, 0, 10, 10, parent, nullptr, nullptr, param);
    if (w) created_.push_back(w);
    return w;
  }
  std::vector<UINT> MessagesOf(HWND w) const {
    std::vector<UINT> out;
    for (auto& [h, m] : g_log)
      if (h == w) out.push_back(m);
    return out;
  }

  ATOM atom_ = 0;
  std::vector<HWND> created_;
};

}  // namespace

// An upper-case spelling of a registered name is refused as a duplicate. A missing procedure, a
// missing name or a wrong cbSize each gives ERROR_INVALID_PARAMETER.
TEST_F(WindowTest, ClassRegistrationRules) {
  WNDCLASSEXW wc;
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = u"KAVRELWINDOWTEST";
  EXPECT_EQ(RegisterClassExW(&wc), 0) << "class names are case-insensitive";
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  struct Case {
    const char* what;
    WNDCLASSEXW wc;
  };
  WNDCLASSEXW noProc;
  noProc.lpszClassName = u"A";
  WNDCLASSEXW noName;
  noName.lpfnWndProc = RecordingProc;
  WNDCLASSEXW badSize;
  badSize.cbSize = 12;
  badSize.lpfnWndProc = RecordingProc;
  badSize.lpszClassName = u"B";
  for (const Case& c : {Case{"no procedure", noProc}, Case{"no name", noName}, Case{"wrong cbSize", badSize}}) {
    EXPECT_EQ(RegisterClassExW(&c.wc), 0) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }

  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  // The atom names the class too.
  HWND byAtom =
      CreateWindowExW(0, MAKEINTRESOURCEW(atom_), u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(byAtom, nullptr);
  EXPECT_FALSE(UnregisterClassW(u"KavrelWindowTest", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(byAtom);
}

TEST_F(WindowTest, CreationAndDestructionMessagesInWindowsOrder) {
  int param = 5;
  // The parent is top-level, and the address of param must arrive in its user data through
  // WM_NCCREATE.
  HWND parent = Create(nullptr, u"Parent", &param);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(MessagesOf(parent), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(GetWindowLongPtrW(parent, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&param))
      << "lpCreateParams reaches WM_NCCREATE";
  HWND child = Create(parent, u"Child", nullptr, WS_CHILD);
  // Without WS_CHILD the second window is owned rather than a child, yet GetParent still reports
  // parent for it.
  HWND owned = Create(parent, u"Owned");
  ASSERT_TRUE(child && owned);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetParent(owned), parent);

  // Cleared so the log holds only the destruction messages.
  g_log.clear();
  ASSERT_TRUE(DestroyWindow(parent));
  // Owned windows first; then WM_DESTROY goes parent-first and WM_NCDESTROY child-first.
  const std::vector<std::pair<HWND, UINT>> expected = {
      {owned, WM_DESTROY}, {owned, WM_NCDESTROY}, {parent, WM_DESTROY},
      {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
  EXPECT_EQ(g_log, expected);
  for (HWND w : {parent, child, owned}) EXPECT_FALSE(IsWindow(w));
  // A second destroy fails with ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, RefusedCreationLeavesNoWindow) {
  g_createResult = -1;
  EXPECT_EQ(Create(), nullptr);
  // Refusing WM_CREATE still produces WM_DESTROY and WM_NCDESTROY, making 4 entries. The handle
  // seen in the log is no longer a window.
  ASSERT_EQ(g_log.size(), 4u);
  EXPECT_EQ(g_log[2].second, WM_DESTROY);
  EXPECT_EQ(g_log[3].second, WM_NCDESTROY);
  EXPECT_FALSE(IsWindow(g_log[0].first));

  g_log.clear();
  g_createResult = 0;
  g_nccreateResult = FALSE_;
  EXPECT_EQ(Create(), nullptr);
  // Refusing WM_NCCREATE skips WM_CREATE and WM_DESTROY, leaving only WM_NCCREATE and
  // WM_NCDESTROY.
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[1].second, WM_NCDESTROY);
  EXPECT_FALSE(IsWindow(g_log[0].first));
}

TEST_F(WindowTest, WindowLongsKeepValuesAndReturnThePreviousOne) {
  HWND w = Create();
  struct Case {
    int index;
    LONG_PTR first;
    LONG_PTR second;
  };
  // Each index is set twice. The first set returns 0 and the second returns the first value. The
  // last error must stay 0, which shows that a 0 return here is not a failure.
  for (const Case& c : {Case{GWLP_USERDATA, 11, 22}, Case{GWLP_ID, 3, 4}, Case{0, -1, 7},
                        Case{static_cast<int>(sizeof(LONG_PTR)), 1234, 5678}}) {
    SetLastError(0);
    EXPECT_EQ(SetWindowLongPtrW(w, c.index, c.first), 0) << c.index;
    EXPECT_EQ(SetWindowLongPtrW(w, c.index, c.second), c.first) << c.index;
    EXPECT_EQ(GetWindowLongPtrW(w, c.index), c.second) << c.index;
    EXPECT_EQ(GetLastError(), 0u) << c.index;
  }
  // Past the class's extra bytes, or an unknown negative index.
  for (int bad : {static_cast<int>(2 * sizeof(LONG_PTR)), 1 + static_cast<int>(sizeof(LONG_PTR)), -100}) {
    EXPECT_EQ(GetWindowLongPtrW(w, bad), 0) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << bad;
  }
  DestroyWindow(w);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

namespace {
// Counts WM_USER messages answered by SubclassProc.
int g_subclassCalls = 0;
WNDPROC g_previous = nullptr;
// Answers WM_USER itself and hands every other message to the procedure it replaced.
LRESULT SubclassProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_USER) return ++g_subclassCalls;
  return CallWindowProcW(g_previous, hwnd, msg, w, l);
}
}  // namespace

TEST_F(WindowTest, SubclassingThroughTheProcedureSlot) {
  g_subclassCalls = 0;
  HWND w = Create();
  // Setting GWLP_WNDPROC returns the old procedure, which SubclassProc needs in order to forward
  // messages.
  g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
  EXPECT_EQ(g_previous, RecordingProc);
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 1);
  g_log.clear();
  SendMessageW(w, WM_USER + 1, 0, 0);
  EXPECT_EQ(MessagesOf(w), (std::vector<UINT>{WM_USER + 1})) << "other messages reach the old procedure";
}

TEST_F(WindowTest, TextAndDefaultProcedure) {
  HWND w = Create(nullptr, u"Title");
  WCHAR buffer[4];
  // Four slots hold 3 characters plus a terminator, so 3 are returned.
  EXPECT_EQ(GetWindowTextW(w, buffer, 4), 3);
  EXPECT_EQ(WString(buffer), u"Tit") << "cut to the buffer with a terminator";
  EXPECT_TRUE(SetWindowTextW(w, u"凯夫"));
  // Length is counted in UTF-16 units: two CJK characters give 2.
  EXPECT_EQ(GetWindowTextLengthW(w), 2);
  WCHAR big[16];
  EXPECT_EQ(SendMessageW(w, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(big)), 2);
  EXPECT_EQ(WString(big), u"凯夫");
  // WM_CLOSE through the default procedure destroys the window.
  SendMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(WindowTest, FindWindowSeparatesTopLevelAndMessageOnlyWindows) {
  HWND top = Create(nullptr, u"Visible One");
  HWND hidden = Create(HWND_MESSAGE, u"KavrelOstrel");
  // Class and title match without regard to case, but FindWindowW searches only top-level windows.
  EXPECT_EQ(FindWindowW(u"KAVRELWINDOWTEST", u"visible one"), top);
  EXPECT_EQ(FindWindowW(nullptr, u"KavrelOstrel"), nullptr) << "message-only windows are not top-level";
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, nullptr, u"KavrelOstrel"), hidden);
  // The search starts after hidden, and no other message-only window has this title.
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, hidden, nullptr, u"KavrelOstrel"), nullptr);
}

TEST_F(WindowTest, OnlyTheOwningThreadDestroysAndThreadEndDestroys) {
  HWND mine = Create();
  bool destroyed = true;
  DWORD error = 0;
  std::thread([&] {
    // Another thread may not destroy the window: the call fails with ERROR_ACCESS_DENIED and the
    // window survives.
    destroyed = DestroyWindow(mine);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWindow(mine));

  HWND theirs = nullptr;
  DWORD theirThread = 0;
  std::thread([&] {
    // This window belongs to the worker thread, so it is destroyed when that thread ends. After
    // the join the handle is invalid and has no owning thread (0).
    theirs = CreateWindowExW(0, u"KavrelWindowTest", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    theirThread = GetCurrentThreadId();
    EXPECT_EQ(GetWindowThreadProcessId(theirs, nullptr), theirThread);
  }).join();
  ASSERT_NE(theirs, nullptr);
  EXPECT_FALSE(IsWindow(theirs));
  EXPECT_EQ(GetWindowThreadProcessId(theirs, nullptr), 0u);
}

namespace {
// Records each show command with the thread that ran it, plus the last text set.
struct RecordingPresenter : IWindowPresenter {
  std::vector<int> shows;
  std::vector<DWORD> threads;
  WString text;
  void OnShowWindow(int cmd) override {
    shows.push_back(cmd);
    threads.push_back(GetCurrentThreadId());
  }
  void OnSetText(WStringView t) override { text = WString(t); }
};
}  // namespace

TEST_F(WindowTest, ShowWindowFromAnotherThreadActsOnTheWindowsThread) {
  HWND w = Create(nullptr, u"Dialog", nullptr, WS_POPUP);
  RecordingPresenter presenter;
  SetWindowPresenter(w, &presenter);
  // ShowWindow returns the previous visibility, which is false for a new window.
  EXPECT_FALSE(ShowWindow(w, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(w));
  // A worker minimises it (as a command on a worker thread does); the window's thread
  // serves that while it waits in GetMessage.
  auto worker = std::async(std::launch::async, [&] {
    const BOOL wasVisible = ShowWindow(w, SW_MINIMIZE);
    PostMessageW(w, WM_USER, 0, 0);
    return wasVisible;
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != WM_USER) {
  }
  EXPECT_TRUE(worker.get());
  EXPECT_TRUE(IsIconic(w));
  ShowWindow(w, SW_RESTORE);
  EXPECT_FALSE(IsIconic(w));
  SetWindowTextW(w, u"New title");
  EXPECT_EQ(presenter.shows, (std::vector<int>{SW_SHOW, SW_MINIMIZE, SW_RESTORE}));
  // Every presenter call, including the worker's, must run on the window's own thread.
  for (DWORD t : presenter.threads) EXPECT_EQ(t, GetCurrentThreadId());
  EXPECT_EQ(presenter.text, u"New title");
  // Detached so the window, destroyed later in TearDown, keeps no pointer to this local presenter.
  SetWindowPresenter(w, nullptr);
}
