// Internal to the platform layer: the per-thread queue record shared by the message
// functions (MessagesLinux.cpp) and the window functions (WindowLinux.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/user/Messages.h"

namespace Kavrel::Platform::Internal {

// A message sent from another thread, or a piece of work that must run on the queue's
// thread (ShowWindow from another thread). The sender waits until `done`.
struct SentItem {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<LRESULT()> task;  // set: run this instead of the window procedure
  LRESULT result = 0;
  std::atomic<bool> done{false};
  std::shared_ptr<IMessageWaiter> senderWaiter;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  TIMERPROC proc = nullptr;
  std::uint64_t due = 0;
};

struct ThreadQueue : std::enable_shared_from_this<ThreadQueue> {
  DWORD threadId = 0;
  std::mutex lock;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentItem>> sent;
  std::vector<Timer> timers;
  bool quitPending = false;
  int quitCode = 0;
  bool alive = true;
  std::shared_ptr<IMessageWaiter> waiter;  // guarded by lock; never null
  int retrievalDepth = 0;                  // only touched by the owning thread
  UINT_PTR nextTimerId = 1;

  std::shared_ptr<IMessageWaiter> Waiter() {
    std::lock_guard<std::mutex> g(lock);
    return waiter;
  }
};

// The calling thread's queue (created on first use).
ThreadQueue& CurrentQueue();
std::shared_ptr<ThreadQueue> CurrentQueueShared();
// The live queue of a thread, or null.
std::shared_ptr<ThreadQueue> FindQueue(DWORD threadId);

// Runs `task` on thread `threadId` as a sent message would run, waiting for it; runs it
// directly when that is the calling thread. False when the thread has no live queue.
bool RunOnThread(DWORD threadId, const std::function<LRESULT()>& task, LRESULT* result);

// Drops the posted messages and timers of a window being destroyed (its own thread).
void ForgetWindowMessages(HWND hwnd);

// Window look-ups used by the message functions (WindowLinux.cpp).
bool WindowExists(HWND hwnd);
DWORD WindowThread(HWND hwnd);  // 0 when not a window
LRESULT CallWindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Called once when a thread's queue goes: its windows go with it, without messages.
void ForgetThreadWindows(DWORD threadId);

// The process's atom table, shared by registered messages and window classes as on
// Windows: the same name (case-insensitive) always gives the same atom, 0xC000..0xFFFF.
// 0 when the table is full.
WORD AddAtom(WStringView name);

}  // namespace Kavrel::Platform::Internal
