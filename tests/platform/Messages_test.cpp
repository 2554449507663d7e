// Message queues: order, filters, quit, cross-thread posting and sending (with the
// re-entrancy Windows guarantees), registered messages and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/user/Messages.h"
#include "platform/user/Window.h"

using namespace Kavrel::Platform;
using namespace std::chrono_literals;

namespace {

// WM_TEST is a private message id in the WM_USER range.
constexpr UINT WM_TEST = WM_USER + 10;
// Asks the receiving window to send WM_ANSWER back to a peer window.
constexpr UINT WM_ASK_BACK = WM_USER + 11;
// The reply sent back in answer to WM_ASK_BACK.
constexpr UINT WM_ANSWER = WM_USER + 12;

// A window class whose procedure forwards to a per-window std::function in GWLP_USERDATA.
using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// WM_NCCREATE carries the CREATESTRUCTW whose lpCreateParams is the Handler pointer given to
// CreateWindowExW. Storing it in GWLP_USERDATA lets every later message find the handler. An empty
// Handler falls back to DefWindowProcW, and the caller must keep the Handler alive for the
// window's life.
LRESULT TestProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* h = reinterpret_cast<Handler*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (h && *h) return (*h)(hwnd, msg, w, l);
  return DefWindowProcW(hwnd, msg, w, l);
}

// The static initializer registers the class once per process. Each call still checks that the
// registration succeeded.
const WCHAR* TestClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = u"KavrelMessagesTest";
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return u"KavrelMessagesTest";
}

// Makes a message-only window owned by the calling thread, with handler passed through as its
// creation parameter.
HWND MakeWindow(Handler* handler) {
  return CreateWindowExW(0, TestClass(), u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, handler);
}

// A thread with a window and a message loop, ended by WM_QUIT.
class LoopThread {
 public:
  // Blocks until the thread has made its window and stored its id, so Hwnd and ThreadId are valid
  // once construction returns. ready lives on this stack frame, which is safe only because
  // set_value happens before started.wait returns.
  explicit LoopThread(Handler handler) : handler_(std::move(handler)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      hwnd_ = MakeWindow(&handler_);
      tid_ = GetCurrentThreadId();
      ready.set_value();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    started.wait();
  }
  // The posted WM_QUIT ends the GetMessageW loop, so join returns.
  ~LoopThread() {
    PostThreadMessageW(tid_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND Hwnd() const { return hwnd_; }
  DWORD ThreadId() const { return tid_; }

 private:
  Handler handler_;
  std::thread thread_;
  HWND hwnd_ = nullptr;
  DWORD tid_ = 0;
};

// Removes every message now in the calling thread's queue and returns their ids in order. It stops
// at the first empty peek and never blocks.
std::vector<UINT> Drain() {
  std::vector<UINT> got;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) got.push_back(msg.message);
  return got;
}

}  // namespace

TEST(MessageQueue, PostedMessagesComeInPostingOrderAndQuitAfterThem) {
  Handler none;
  HWND w = MakeWindow(&none);
  ASSERT_TRUE(w);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 1, 0);
  // The quit is a flag, not a queue entry, so WM_QUIT comes after WM_USER + 2 and + 3 even though
  // they are posted later.
  PostQuitMessage(7);  // a flag: comes after everything posted, even later posts
  PostMessageW(w, WM_USER + 2, 2, 0);
  PostMessageW(nullptr, WM_USER + 3, 3, 0);  // null window: a thread message to us

  std::vector<UINT> order;
  MSG msg;
  BOOL r;
  while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) order.push_back(msg.message);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
  EXPECT_TRUE(Drain().empty()) << "WM_QUIT is handed out once";
  DestroyWindow(w);
}

TEST(MessageQueue, FiltersLeaveOtherMessagesInPlace) {
  Handler none;
  HWND w = MakeWindow(&none);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 0, 0);
  PostMessageW(w, WM_USER + 2, 0, 0);
  PostMessageW(w, WM_APP + 1, 0, 0);

  MSG msg;
  // A message range, without removing.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP + 10, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_APP + 1);
  // Only thread messages.
  ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  // Only the window's, in order.
  ASSERT_TRUE(PeekMessageW(&msg, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2);
  EXPECT_EQ(msg.hwnd, w);
  EXPECT_EQ(Drain(), (std::vector<UINT>{WM_APP + 1}));

  // A filter window that does not exist is an error.
  DestroyWindow(w);
  // Filtering on a destroyed window returns -1, not 0, so a loop on "> 0" also stops. A null MSG
  // pointer also gives -1.
  EXPECT_EQ(GetMessageW(&msg, w, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
}

TEST(MessageQueue, DestroyingAWindowDropsItsPostedMessages) {
  Handler none;
  HWND w = MakeWindow(&none);
  PostMessageW(w, WM_USER + 1, 0, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 0, 0);
  DestroyWindow(w);
  // The window's posted message went with the window, and only the thread message is left.
  EXPECT_EQ(Drain(), (std::vector<UINT>{WM_USER + 2}));
  // Posting to the destroyed window fails with the same error as filtering on it.
  EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(MessageQueue, AWorkersPostWakesABlockedGetMessage) {
  const DWORD me = GetCurrentThreadId();
  std::thread worker([me] {
    // The second post, a WM_QUIT from another thread, must also wake the main thread and carry its
    // code 3.
    std::this_thread::sleep_for(50ms);  // let the main thread block first
    PostThreadMessageW(me, WM_TEST, 42, 0);
    std::this_thread::sleep_for(20ms);
    PostThreadMessageW(me, WM_QUIT, 3, 0);  // a quit from another thread
  });
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_TEST);
  EXPECT_EQ(msg.wParam, 42u);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 3u);
  worker.join();
}

TEST(MessageQueue, PostingToAThreadWithoutQueueFails) {
  // No thread has this id, so there is no queue to post to.
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_TEST, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

  DWORD ended = 0;
  std::thread([&] { ended = GetCurrentThreadId(); }).join();
  // A thread that has ended has no queue, even though its id was real.
  EXPECT_FALSE(PostThreadMessageW(ended, WM_TEST, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(SendMessage, RunsTheProcedureOnTheWindowsThreadAndReturnsItsResult) {
  std::atomic<DWORD> ranOn{0};
  LoopThread other([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_TEST) {
      ranOn = GetCurrentThreadId();
      return static_cast<LRESULT>(w * 2);
    }
    return DefWindowProcW(h, m, w, l);
  });
  // 21 × 2 = 42, computed by the procedure on the other thread and returned to the sender.
  EXPECT_EQ(SendMessageW(other.Hwnd(), WM_TEST, 21, 0), 42);
  EXPECT_EQ(ranOn.load(), other.ThreadId());
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(other.Hwnd(), &pid), other.ThreadId());
  EXPECT_NE(pid, 0u);
}

TEST(SendMessage, ToAWindowOfTheCallingThreadCallsTheProcedureDirectly) {
  int calls = 0;
  Handler h = [&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_TEST) return ++calls;
    return DefWindowProcW(hw, m, w, l);
  };
  HWND w = MakeWindow(&h);
  // Nobody retrieves messages here: a queued send would never be answered.
  EXPECT_EQ(SendMessageW(w, WM_TEST, 0, 0), 1);
  EXPECT_EQ(calls, 1);
  DestroyWindow(w);
  // Sending to a destroyed window returns 0 and sets ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_EQ(SendMessageW(w, WM_TEST, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(SendMessage, AWaitingSenderServesMessagesSentToIt) {
  // Main sends to B; B's procedure sends back to main's window while main waits.
  std::atomic<DWORD> answeredOn{0};
  Handler mine = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_ANSWER) {
      answeredOn = GetCurrentThreadId();
      return static_cast<LRESULT>(w + 1);
    }
    return DefWindowProcW(h, m, w, l);
  };
  HWND mainWindow = MakeWindow(&mine);
  LoopThread b([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_ASK_BACK) {
      const LRESULT first = SendMessageW(mainWindow, WM_ANSWER, w, 0);
      const LRESULT second = SendMessageW(mainWindow, WM_ANSWER, first, 0);
      return second * 10;
    }
    return DefWindowProcW(h, m, w, l);
  });
  // B receives 5. The first WM_ANSWER turns 5 into 6, the second turns 6 into 7, and B returns 7 ×
  // 10 = 70. This works only if the main thread runs WM_ANSWER while it is blocked in its own
  // send.
  EXPECT_EQ(SendMessageW(b.Hwnd(), WM_ASK_BACK, 5, 0), 70);
  EXPECT_EQ(answeredOn.load(), GetCurrentThreadId());
  DestroyWindow(mainWindow);
}

TEST(SendMessage, TwoThreadsSendingToEachOtherAtOnceDoNotDeadlock) {
  // Each thread, inside one of its own messages, sends to the other many times.
  std::promise<HWND> aWindow, bWindow;
  auto aw = aWindow.get_future().share();
  auto bw = bWindow.get_future().share();
  std::atomic<int> served{0};
  std::promise<void> doneA, doneB;
  // Each handler captures its peer's window as a shared_future, because the peer's window does not
  // exist yet when the handler is built. get blocks until the set_value calls below.
  auto make = [&](std::shared_future<HWND> peer, std::promise<void>& done) {
    return [&, peer](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == WM_ASK_BACK) {
        for (int i = 0; i < 200; ++i) SendMessageW(peer.get(), WM_ANSWER, 0, 0);
        done.set_value();
        return 0;
      }
      if (m == WM_ANSWER) return ++served;
      return DefWindowProcW(h, m, w, l);
    };
  };
  LoopThread a(make(bw, doneA));
  LoopThread b(make(aw, doneB));
  aWindow.set_value(a.Hwnd());
  bWindow.set_value(b.Hwnd());
  // Both asks are posted, so both loops start their 200 sends at about the same time and each must
  // serve the other's sends while waiting. That gives 200 + 200 = 400 answers in total.
  PostMessageW(a.Hwnd(), WM_ASK_BACK, 0, 0);
  PostMessageW(b.Hwnd(), WM_ASK_BACK, 0, 0);
  EXPECT_EQ(doneA.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(doneB.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(served.load(), 400);
}

TEST(SendMessage, CrossedSendsBetweenTwoBusyThreadsComplete) {
  // A and B each send to the other at the same moment from inside their procedures.
  std::promise<HWND> aWindow, bWindow;
  auto aw = aWindow.get_future().share();
  auto bw = bWindow.get_future().share();
  std::atomic<int> answers{0};
  auto make = [&](std::shared_future<HWND> peer) {
    return [&, peer](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      // The peer's WM_ANSWER returns 1, so each ask returns 1 + 1 = 2.
      if (m == WM_ASK_BACK) return SendMessageW(peer.get(), WM_ANSWER, 0, 0) + 1;
      if (m == WM_ANSWER) {
        ++answers;
        return 1;
      }
      return DefWindowProcW(h, m, w, l);
    };
  };
  LoopThread a(make(bw));
  LoopThread b(make(aw));
  aWindow.set_value(a.Hwnd());
  bWindow.set_value(b.Hwnd());
  // The sends run from async helpers, so both asks start together and the main thread can wait on
  // them with a timeout.
  auto fromMainToA = std::async(std::launch::async, [&] { return SendMessageW(a.Hwnd(), WM_ASK_BACK, 0, 0); });
  auto fromMainToB = std::async(std::launch::async, [&] { return SendMessageW(b.Hwnd(), WM_ASK_BACK, 0, 0); });
  ASSERT_EQ(fromMainToA.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(fromMainToB.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(fromMainToA.get(), 2);
  EXPECT_EQ(fromMainToB.get(), 2);
  EXPECT_EQ(answers.load(), 2);
}

TEST(SendMessage, ReturnsZeroWhenTheWindowsThreadEndsWithoutAnswering) {
  std::promise<HWND> created;
  std::promise<void> leave;
  Handler h = [](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return m == WM_TEST ? 99 : DefWindowProcW(hw, m, w, l);
  };
  std::thread owner([&] {
    created.set_value(MakeWindow(&h));
    // This thread never retrieves messages, so the send below stays unanswered until the thread
    // ends.
    leave.get_future().wait();  // never retrieves messages
  });
  HWND w = created.get_future().get();
  auto send = std::async(std::launch::async, [&] { return SendMessageW(w, WM_TEST, 0, 0); });
  // Gives the send time to start waiting before the owner thread ends.
  std::this_thread::sleep_for(50ms);
  leave.set_value();
  owner.join();
  ASSERT_EQ(send.wait_for(30s), std::future_status::ready);
  // When the owner thread ends, its window is destroyed and the waiting send returns 0 instead of
  // 99.
  EXPECT_EQ(send.get(), 0);
  EXPECT_FALSE(IsWindow(w)) << "a thread's windows go with it";
}

TEST(RegisteredMessages, SameNameSameIdCaseInsensitiveAcrossThreads) {
  // Names are compared without case, so all three spellings, one of them from another thread, give
  // one id within the registered-message range.
  const UINT a = RegisterWindowMessageW(u"AssistantNotify");
  const UINT b = RegisterWindowMessageW(u"assistantnotify");
  const UINT other = RegisterWindowMessageW(u"TaskbarCreated");
  UINT fromThread = 0;
  std::thread([&] { fromThread = RegisterWindowMessageW(u"ASSISTANTNOTIFY"); }).join();
  EXPECT_GE(a, MIN_REGISTERED_MESSAGE);
  EXPECT_LE(a, MAX_REGISTERED_MESSAGE);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, fromThread);
  EXPECT_NE(a, other);
  EXPECT_GE(other, MIN_REGISTERED_MESSAGE);

  // An empty name is refused with ERROR_INVALID_PARAMETER, and a null name also gives 0.
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

TEST(Timers, WindowTimerPostsWmTimerUntilKilled) {
  Handler none;
  HWND w = MakeWindow(&none);
  // Timer id 7 on the window, due every 10 ms with no procedure, so it arrives as WM_TIMER.
  ASSERT_NE(SetTimer(w, 7, 10, nullptr), 0u);
  // A posted message goes before a due timer.
  PostMessageW(w, WM_TEST, 0, 0);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_TEST);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.hwnd, w);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_TRUE(KillTimer(w, 7));
  // The id is gone after the first kill, so a second kill fails.
  EXPECT_FALSE(KillTimer(w, 7));
  // 40 ms covers four intervals, and still no WM_TIMER is queued.
  std::this_thread::sleep_for(40ms);
  EXPECT_TRUE(Drain().empty());
  DestroyWindow(w);
}

namespace {
std::atomic<int> g_timerProcCalls{0};
void CountingTimerProc(HWND, UINT, UINT_PTR, DWORD) { ++g_timerProcCalls; }
}  // namespace

TEST(Timers, ThreadTimerWithProcIsRunByDispatchMessage) {
  g_timerProcCalls = 0;
  // With no window and id 0, SetTimer picks a new id.
  const UINT_PTR id = SetTimer(nullptr, 0, 10, CountingTimerProc);
  ASSERT_NE(id, 0u);
  const UINT_PTR second = SetTimer(nullptr, 0, 10, CountingTimerProc);
  EXPECT_NE(second, id) << "thread timers get distinct ids";
  // Only the first timer is left to fire, so its id is the one expected below.
  KillTimer(nullptr, second);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, id);
  // The timer has a procedure, so dispatching the WM_TIMER calls it exactly once.
  DispatchMessageW(&msg);
  EXPECT_EQ(g_timerProcCalls.load(), 1);
  KillTimer(nullptr, id);
}

TEST(Timers, ATimerOfAnotherThreadsWindowIsRefused) {
  LoopThread other([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); });
  // SetTimer refuses a window owned by another thread, with ERROR_ACCESS_DENIED.
  EXPECT_EQ(SetTimer(other.Hwnd(), 1, 10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(MsgWait, ReturnsOnInputAndTimesOutWithout) {
  // With no handles and an empty queue, the 20 ms wait ends in a timeout.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE_, 20, QS_ALLINPUT), WAIT_TIMEOUT);
  PostThreadMessageW(GetCurrentThreadId(), WM_TEST, 0, 0);
  // With zero handles, queued input is reported as WAIT_OBJECT_0 + 0.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE_, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  EXPECT_EQ(Drain(), (std::vector<UINT>{WM_TEST})) << "waiting does not remove";
  HANDLE h = reinterpret_cast<HANDLE>(0x100);
  // A value no call here returned is not a waitable object, so the wait fails at once.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE_, 0, QS_ALLINPUT), WAIT_FAILED);
}
