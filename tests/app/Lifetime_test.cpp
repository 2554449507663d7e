// quit, restart_app and delay_ms: how the commands end or hold the thread they run on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/AssistantApp.h"
#include "app/DispatchCommand.h"
#include "app/ProcessSetup.h"
#include "platform/kernel/WinPath.h"
#include "platform/user/Messages.h"
#include "platform/user/Window.h"
#include "support/TempMachine.h"
#include "tests/app/AppTestDoubles.h"

namespace Kavrel {
namespace {

using namespace Platform;
using namespace std::chrono_literals;

constexpr WCHAR kInstanceName[] = u"{FDE57A5B-CBC5-48AC-A8D5-CA2E02212E81}";

VARIANT RunCommand(const WCHAR* name, const Variant& a1 = {}) {
  const Variant command = Variant::Bstr(name);
  const Variant empty;
  return DispatchCommand(nullptr, &command, &a1, &empty, &empty, &empty);
}

// The application's main loop on a thread of its own, as start-up runs it.
class MainLoopThread {
 public:
  MainLoopThread() {
    std::promise<DWORD> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] {
      App().BeginMainLoop();
      started.set_value(GetCurrentThreadId());
      App().RunMainLoop();
      ended_.set_value();
    });
    threadId_ = id.get();
  }
  ~MainLoopThread() {
    if (!Ended(0s)) PostThreadMessageW(threadId_, WM_QUIT, 0, 0);  // unblock a loop that missed its end
    thread_.join();
  }
  bool Ended(std::chrono::milliseconds within) {
    return endedFuture_.wait_for(within) == std::future_status::ready;
  }
  DWORD ThreadId() const { return threadId_; }

 private:
  std::promise<void> ended_;
  std::future<void> endedFuture_ = ended_.get_future();
  std::thread thread_;
  DWORD threadId_ = 0;
};

TEST(Lifetime, QuitOnAWorkerEndsTheMainLoopWithoutAnotherMessage) {
  Kavrel::Test::TempMachine machine;
  ASSERT_EQ(App().SingleInstance().Create(kInstanceName, true), 0);
  MainLoopThread loop;
  std::thread worker([] { EXPECT_EQ(RunCommand(u"quit").vt, VT_EMPTY); });
  worker.join();
  // Nothing else is posted to the main loop: it must have been woken by the quit.
  EXPECT_TRUE(loop.Ended(10s));
  EXPECT_FALSE(App().IsRunning());
  // The single-instance object was released: a new instance may start.
  EXPECT_TRUE(App().SingleInstance().IsEmpty());
  Mutex next;
  EXPECT_EQ(next.Create(kInstanceName, true), 0);
}

TEST(Lifetime, QuitInsideAMessageOfTheMainLoopEndsIt) {
  Kavrel::Test::TempMachine machine;
  std::promise<void> ended;
  std::thread main([&] {
    App().BeginMainLoop();
    // As callc runs it: inside a message the loop dispatched.
    struct Task {
      static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_APP) RunCommand(u"quit");
        return DefWindowProcW(hwnd, message, wParam, lParam);
      }
    };
    WNDCLASSEXW wc;
    wc.lpfnWndProc = &Task::Proc;
    wc.lpszClassName = u"QuitTaskWindow";
    RegisterClassExW(&wc);
    HWND hwnd =
        CreateWindowExW(0, u"QuitTaskWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    PostMessageW(hwnd, WM_APP, 0, 0);
    App().RunMainLoop();
    DestroyWindow(hwnd);
    ended.set_value();
  });
  const bool done = ended.get_future().wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(done);
  main.join();
  EXPECT_FALSE(App().IsRunning());
}

TEST(Lifetime, RestartAppStartsTheProgramAgainAfterReleasingTheInstance) {
  Kavrel::Test::TempMachine machine;
  Kavrel::Test::Recorders recorders;
  ASSERT_EQ(App().SingleInstance().Create(kInstanceName, true), 0);
  int newInstanceCouldStart = -1;
  recorders.shell->onCall = [&](const Kavrel::Test::ShellCall&) {
    // What the new instance's start-up would find at this moment.
    Mutex probe;
    newInstanceCouldStart = probe.Create(kInstanceName, true) == 0 ? 1 : 0;
  };
  MainLoopThread loop;
  std::thread worker([] { RunCommand(u"restart_app"); });
  worker.join();
  EXPECT_TRUE(loop.Ended(10s));

  ASSERT_EQ(recorders.shell->calls.size(), 1u);
  const Kavrel::Test::ShellCall& call = recorders.shell->calls[0];
  EXPECT_EQ(call.verb, u"open");
  EXPECT_EQ(call.file, ModuleFileName());
  EXPECT_FALSE(call.hasParameters);
  EXPECT_EQ(call.show, SW_SHOWNORMAL);
  EXPECT_EQ(newInstanceCouldStart, 1);
  // The exit sequence then leaves the tray program alone.
  EXPECT_TRUE(App().RestartRequested());
  EXPECT_FALSE(App().IsRunning());
}

// --- delay_ms ----------------------------------------------------------------------------------

struct CountingWindow {
  CountingWindow() {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = u"DelayCountingWindow";
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(0, u"DelayCountingWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
  }
  ~CountingWindow() { DestroyWindow(hwnd); }
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) ++count;
    if (message == WM_USER) return 77;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  static inline int count = 0;
  HWND hwnd = nullptr;
};

TEST(DelayMs, ServesTheThreadsMessagesWhileItWaits) {
  CountingWindow window;
  CountingWindow::count = 0;
  LRESULT sentAnswer = 0;
  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    PostMessageW(window.hwnd, WM_APP, 0, 0);
    // A sent message is answered from inside the wait, too.
    sentAnswer = SendMessageW(window.hwnd, WM_USER, 0, 0);
  });
  const DWORD start = GetTickCount();
  EXPECT_EQ(RunCommand(u"delay_ms", Variant::I4(300)).vt, VT_EMPTY);
  const DWORD waited = GetTickCount() - start;
  other.join();
  EXPECT_EQ(CountingWindow::count, 1);
  EXPECT_EQ(sentAnswer, 77);
  EXPECT_GE(waited, 300u);
}

TEST(DelayMs, EndsWhenNoMessageComes) {
  std::promise<DWORD> started;
  std::promise<void> ended;
  std::thread waiter([&] {
    started.set_value(GetCurrentThreadId());
    RunCommand(u"delay_ms", Variant::I4(50));
    ended.set_value();
  });
  const DWORD id = started.get_future().get();
  auto done = ended.get_future();
  // Nothing is posted to the waiting thread: the wait must end by itself.
  const bool endedAlone = done.wait_for(10s) == std::future_status::ready;
  while (done.wait_for(100ms) != std::future_status::ready) PostThreadMessageW(id, WM_NULL, 0, 0);
  waiter.join();
  EXPECT_TRUE(endedAlone);
}

TEST(DelayMs, KeepsAQuitMessageForTheLoopThatRunsTheThread) {
  PostQuitMessage(5);
  RunCommand(u"delay_ms", Variant::I4(30));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 5u);
}

TEST(DelayMs, DoesNothingWithoutAnIntegerArgument) {
  CountingWindow window;
  CountingWindow::count = 0;
  PostMessageW(window.hwnd, WM_APP, 0, 0);
  for (const Variant& notInt : {Variant::Bstr(u"100"), Variant::Int(100), Variant{}}) {
    EXPECT_EQ(RunCommand(u"delay_ms", notInt).vt, VT_EMPTY);
  }
  // No message was retrieved: the command returned without waiting.
  EXPECT_EQ(CountingWindow::count, 0);
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
}

}  // namespace
}  // namespace Kavrel
