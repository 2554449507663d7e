// The window thread's queue inside GLib's main loop: waiting in GetMessageW keeps the
// loop running, posts from other threads wake it, and sends from other threads are
// served even inside a nested loop (as a GTK dialog runs one). Needs no display.
#include "platform/gtk/MessageLoopGtk.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/user/Messages.h"
#include "platform/user/Window.h"

using namespace Kavrel::Platform;
using namespace std::chrono_literals;

namespace {

constexpr UINT WM_TEST = WM_USER + 20;

std::atomic<int> g_calls{0};
GMainLoop* g_nested = nullptr;
DWORD g_procThread = 0;

LRESULT Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_TEST) {
    ++g_calls;
    g_procThread = GetCurrentThreadId();
    if (w == 1 && g_nested) g_main_loop_quit(g_nested);
    return 41 + static_cast<LRESULT>(w);
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

// Runs the nested loop; a broken integration fails the test instead of hanging it.
void RunNestedLoop() {
  const guint guard = g_timeout_add_seconds(
      20, [](gpointer) -> gboolean {
        ADD_FAILURE() << "the nested loop was never ended";
        g_main_loop_quit(g_nested);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  g_main_loop_run(g_nested);
  g_source_remove(guard);
  g_main_loop_unref(g_nested);
  g_nested = nullptr;
}

class GtkLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = 0;
    static bool registered = [] {
      WNDCLASSEXW wc;
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = u"KavrelGtkLoopTest";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    Gtk::AttachMessageQueueToGtk();
    hwnd_ = CreateWindowExW(0, u"KavrelGtkLoopTest", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(hwnd_);
    Gtk::DetachMessageQueueFromGtk();
  }
  HWND hwnd_ = nullptr;
};

}  // namespace

TEST_F(GtkLoopTest, GetMessageRunsTheMainLoopWhileItWaits) {
  // A GLib timeout fires while we block in GetMessageW, and posts the message we wait for.
  struct Ctx {
    DWORD thread;
    bool fired = false;
  } ctx{GetCurrentThreadId()};
  g_timeout_add(
      30,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Ctx*>(p);
        c->fired = true;
        PostThreadMessageW(c->thread, WM_TEST, 7, 0);
        return G_SOURCE_REMOVE;
      },
      &ctx);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  EXPECT_TRUE(ctx.fired);
  EXPECT_EQ(msg.message, WM_TEST);
  EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(GtkLoopTest, AWorkersPostAndQuitWakeTheLoop) {
  const DWORD me = GetCurrentThreadId();
  std::thread worker([me] {
    std::this_thread::sleep_for(50ms);
    PostThreadMessageW(me, WM_QUIT, 5, 0);
  });
  MSG msg;
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 5u);
  worker.join();
}

TEST_F(GtkLoopTest, SendsAreServedInsideANestedLoop) {
  // The thread sits in a plain GLib loop (not in GetMessageW), as during a GTK dialog.
  g_nested = g_main_loop_new(nullptr, FALSE);
  HWND target = hwnd_;
  auto worker = std::async(std::launch::async, [target] {
    const LRESULT first = SendMessageW(target, WM_TEST, 0, 0);
    const LRESULT second = SendMessageW(target, WM_TEST, 1, 0);  // also ends the loop
    return first + second;
  });
  RunNestedLoop();
  ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(worker.get(), 41 + 42);
  EXPECT_EQ(g_procThread, GetCurrentThreadId());
}

TEST_F(GtkLoopTest, PostedWindowMessagesAreDispatchedInANestedLoopButThreadMessagesWait) {
  g_nested = g_main_loop_new(nullptr, FALSE);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 99, 0, 0);  // must stay for GetMessageW
  std::thread worker([h = hwnd_] {
    PostMessageW(h, WM_TEST, 0, 0);
    PostMessageW(h, WM_TEST, 1, 0);
  });
  // A thread message at the head holds back what follows it; the loop of our own takes
  // it first, as GetMessageW would before a dialog opens.
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 99u);
  worker.join();
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 98, 0, 0);
  // The window messages now at the head are dispatched by the nested loop; the thread
  // message behind them stops it.
  RunNestedLoop();
  EXPECT_EQ(g_calls.load(), 2);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 98u) << "the thread message is left for GetMessageW";
}
