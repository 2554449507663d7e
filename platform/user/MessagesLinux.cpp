/*
 * Implements per-thread message queues: each thread's ThreadQueue is created on first use,
 * registered by OS thread id in g_queues, and torn down by a pthread key destructor when the
 * thread ends. Posting and sending push onto the target queue under its lock and then call Wake()
 * on its waiter outside that lock. The owning thread's Retrieve loop runs sent items first, then
 * TakeMessage picks a posted message, a pending quit or a due timer, and otherwise waits until the
 * next timer is due. SendAndWait blocks the sender on its own waiter, which Complete wakes, and
 * meanwhile runs what is sent to it.
 */
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>

#include "platform/kernel/Text.h"
#include "platform/user/MessageQueueInternal.h"

namespace Kavrel::Platform {
namespace Internal {
namespace {

// Blocks on a condition variable; a Wake() that comes first is remembered.
class CondWaiter : public IMessageWaiter {
 public:
  // A Wake() that came earlier left woken_ set, so the predicate passes at once; woken_ is cleared
  // whether woken or timed out, so one Wake() satisfies at most the next Wait().
  void Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> l(m_);
    if (milliseconds == INFINITE) {
      cv_.wait(l, [this] { return woken_; });
    } else {
      cv_.wait_for(l, std::chrono::milliseconds(milliseconds), [this] { return woken_; });
    }
    woken_ = false;
  }
  void Wake() override {
    {
      std::lock_guard<std::mutex> l(m_);
      woken_ = true;
    }
    // Notifying after the lock is released spares the woken thread from blocking on m_ again.
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool woken_ = false;
};

std::mutex g_queuesLock;
std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> g_queues;

DWORD OsThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

void Complete(const std::shared_ptr<SentItem>& item, LRESULT result);

// The thread's queue. A plain pointer, so that code running during process exit (after
// thread-local objects are gone) can still reach it; the reference that keeps it alive
// sits in a pthread key, whose destructor runs when a thread ends: then the queue goes,
// its windows go, and threads waiting for it in SendMessageW are released with 0. The
// main thread's queue simply lives until the process ends.
thread_local ThreadQueue* t_queue = nullptr;
pthread_key_t g_queueKey;
std::once_flag g_queueKeyOnce;

// Runs at thread exit with the key's heap-allocated shared_ptr; copying it before deleting the
// holder keeps the queue alive through the cleanup below.
void EndQueue(void* p) {
  auto* holder = static_cast<std::shared_ptr<ThreadQueue>*>(p);
  std::shared_ptr<ThreadQueue> queue = *holder;
  delete holder;
  {
    std::lock_guard<std::mutex> g(g_queuesLock);
    // Leaving g_queues first means no new look-up finds this queue; those that already found it
    // meet alive == false under the queue lock.
    g_queues.erase(queue->threadId);
  }
  std::deque<std::shared_ptr<SentItem>> pending;
  {
    std::lock_guard<std::mutex> g(queue->lock);
    // Senders check alive under this same lock, so nothing is queued after the swap; each item
    // taken here is completed with 0 so its sender returns.
    queue->alive = false;
    pending.swap(queue->sent);
  }
  for (auto& item : pending) Complete(item, 0);
  ForgetThreadWindows(queue->threadId);
  // A later call on this thread during exit then makes a fresh queue instead of reaching this one.
  t_queue = nullptr;
}

void Complete(const std::shared_ptr<SentItem>& item, LRESULT result) {
  item->result = result;
  // done is stored before the wake, so a sender that sees it also sees result already written.
  item->done.store(true);
  if (item->senderWaiter) item->senderWaiter->Wake();
}

bool Matches(const MSG& m, HWND filter, UINT min, UINT max) {
  if (m.message == WM_QUIT) return true;
  // (HWND)-1 selects only thread messages, those with a null hwnd.
  if (filter == reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1))) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter) {
    return false;
  }
  // No range when both are 0 or min exceeds max: a filter of 0x0200..0x0100 lets every message
  // through.
  if ((min == 0 && max == 0) || min > max) return true;
  return m.message >= min && m.message <= max;
}

void RunSent(ThreadQueue& q) {
  for (;;) {
    std::shared_ptr<SentItem> item;
    {
      // Each item is taken under the lock but run without it, so the procedure may post or send to
      // this thread; items sent meanwhile are handled by the next turn of the loop.
      std::lock_guard<std::mutex> g(q.lock);
      if (q.sent.empty()) return;
      item = q.sent.front();
      q.sent.pop_front();
    }
    LRESULT result = 0;
    if (item->task) {
      result = item->task();
    } else if (WindowExists(item->hwnd)) {
      result = CallWindowProcedure(item->hwnd, item->message, item->wParam, item->lParam);
    }
    Complete(item, result);
  }
}

// One look at the queue in Windows' order. True when *msg was filled.
bool TakeMessage(ThreadQueue& q, MSG* msg, HWND hwnd, UINT min, UINT max, bool remove, DWORD* wait) {
  // All three sources are checked under one lock hold; anything posted later comes with a Wake()
  // that makes the caller's next Wait() return.
  std::lock_guard<std::mutex> g(q.lock);
  // The first matching posted message wins; the ones skipped stay in place and keep their order.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, hwnd, min, max)) continue;
    *msg = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  // Quit is handed out only once no matching posted message is left.
  if (q.quitPending) {
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(q.quitCode);
    msg->time = GetTickCount();
    if (remove) q.quitPending = false;
    return true;
  }
  const std::uint64_t now = GetTickCount64();
  std::uint64_t next = UINT64_MAX;
  for (auto& t : q.timers) {
    MSG m{};
    m.hwnd = t.hwnd;
    m.message = WM_TIMER;
    m.wParam = t.id;
    m.lParam = reinterpret_cast<LPARAM>(t.proc);
    if (!Matches(m, hwnd, min, max)) continue;
    if (t.due <= now) {
      m.time = static_cast<DWORD>(now);
      *msg = m;
      // The next due time counts from now, not from the old due time, so a late timer gives one
      // WM_TIMER rather than a burst: due 1000, elapse 100, taken at 1350, next due 1450.
      if (remove) t.due = now + t.elapse;
      return true;
    }
    next = std::min(next, t.due);
  }
  *wait = next == UINT64_MAX ? INFINITE : static_cast<DWORD>(std::min<std::uint64_t>(next - now, 0x7FFFFFFF));
  return false;
}

// GetMessageW and PeekMessageW: 1 with a message, 0 without (or WM_QUIT for Get), -1 error.
int Retrieve(MSG* msg, HWND hwnd, UINT min, UINT max, UINT removeMsg, bool block) {
  ThreadQueue& q = CurrentQueue();
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // The filter window must exist; (HWND)-1 is exempt as it names no window.
  if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)) && !WindowExists(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  // The Depth guard undoes the count on every return path.
  ++q.retrievalDepth;
  struct Depth {
    ThreadQueue& q;
    ~Depth() { --q.retrievalDepth; }
  } depth{q};
  for (;;) {
    RunSent(q);
    DWORD wait = INFINITE;
    // GetMessageW always removes; PeekMessageW removes only with PM_REMOVE.
    if (TakeMessage(q, msg, hwnd, min, max, !block ? (removeMsg & PM_REMOVE) != 0 : true, &wait)) return 1;
    if (!block) return 0;
    // Sleeps until a Wake() or the next timer's due time, then looks again; an early return only
    // costs another pass.
    q.Waiter()->Wait(wait);
  }
}

std::mutex g_atomLock;
std::map<WString, WORD> g_atoms;  // by upper-cased name
WORD g_nextAtom = MIN_REGISTERED_MESSAGE;

}  // namespace

ThreadQueue& CurrentQueue() { return t_queue ? *t_queue : *CurrentQueueShared(); }

std::shared_ptr<ThreadQueue> CurrentQueueShared() {
  // shared_from_this works here because each queue is made with make_shared below.
  if (t_queue) return t_queue->shared_from_this();
  // The key is created once per process, with EndQueue run for each thread that set it.
  std::call_once(g_queueKeyOnce, [] { pthread_key_create(&g_queueKey, EndQueue); });
  auto q = std::make_shared<ThreadQueue>();
  q->threadId = OsThreadId();
  q->waiter = std::make_shared<CondWaiter>();
  {
    std::lock_guard<std::mutex> g(g_queuesLock);
    // Registered before the key and t_queue are set, so other threads can post to the id as soon
    // as it exists.
    g_queues[q->threadId] = q;
  }
  pthread_setspecific(g_queueKey, new std::shared_ptr<ThreadQueue>(q));
  t_queue = q.get();
  return q;
}

std::shared_ptr<ThreadQueue> FindQueue(DWORD threadId) {
  std::lock_guard<std::mutex> g(g_queuesLock);
  auto it = g_queues.find(threadId);
  return it == g_queues.end() ? nullptr : it->second;
}

namespace {

// Queues `item` for `target` and waits for it, running what is sent to us meanwhile.
LRESULT SendAndWait(const std::shared_ptr<ThreadQueue>& target, const std::shared_ptr<SentItem>& item) {
  ThreadQueue& me = CurrentQueue();
  // Storing the sender's own waiter lets Complete on the target thread wake this thread.
  item->senderWaiter = me.Waiter();
  std::shared_ptr<IMessageWaiter> targetWaiter;
  {
    std::lock_guard<std::mutex> g(target->lock);
    // A queue that has ended gets nothing queued and the send yields 0 at once.
    if (!target->alive) return 0;
    target->sent.push_back(item);
    targetWaiter = target->waiter;
  }
  targetWaiter->Wake();
  // Counted as retrieval, so an integrated loop does not dispatch posted messages while this
  // thread waits for an answer.
  ++me.retrievalDepth;
  // Running what is sent to us meanwhile lets two threads sending to each other both progress;
  // done is checked again after RunSent so an answer that came meanwhile skips the Wait.
  while (!item->done.load()) {
    RunSent(me);
    if (item->done.load()) break;
    item->senderWaiter->Wait(INFINITE);
  }
  --me.retrievalDepth;
  return item->result;
}

}  // namespace

bool RunOnThread(DWORD threadId, const std::function<LRESULT()>& task, LRESULT* result) {
  LRESULT r = 0;
  // The calling thread runs the task directly, with no queue involved.
  if (threadId == GetCurrentThreadId()) {
    r = task();
  } else {
    auto target = FindQueue(threadId);
    if (!target) return false;
    auto item = std::make_shared<SentItem>();
    item->task = task;
    r = SendAndWait(target, item);
  }
  if (result) *result = r;
  return true;
}

void ForgetWindowMessages(HWND hwnd) {
  ThreadQueue& q = CurrentQueue();
  std::lock_guard<std::mutex> g(q.lock);
  // The window belongs to the calling thread, so only its own queue can hold its messages and
  // timers.
  q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                 q.posted.end());
  q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                 q.timers.end());
}

WORD AddAtom(WStringView name) {
  // Names are keyed upper-cased, so "MyMsg" and "MYMSG" share one atom.
  const WString key = ToUpper(name);
  std::lock_guard<std::mutex> g(g_atomLock);
  auto it = g_atoms.find(key);
  if (it != g_atoms.end()) return it->second;
  // After 0xFFFF is handed out g_nextAtom wraps to 0, which from then on reads as a full table.
  if (g_nextAtom == 0 || g_nextAtom > MAX_REGISTERED_MESSAGE) return 0;
  const WORD atom = g_nextAtom++;
  g_atoms.emplace(key, atom);
  return atom;
}

}  // namespace Internal

using namespace Internal;

std::uint64_t GetTickCount64() {
  timespec ts{};
  // CLOCK_BOOTTIME keeps counting while the system is suspended.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Truncating to 32 bits wraps after 2^32 ms.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

DWORD GetCurrentThreadId() { return CurrentQueue().threadId; }

namespace {

BOOL PostTo(const std::shared_ptr<ThreadQueue>& q, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  std::shared_ptr<IMessageWaiter> waiter;
  {
    std::lock_guard<std::mutex> g(q->lock);
    if (!q->alive) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE_;
    }
    q->posted.push_back(m);
    waiter = q->waiter;
  }
  waiter->Wake();
  return TRUE_;
}

}  // namespace

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null hwnd posts a thread message to the caller, creating its queue if needed.
  if (!hwnd) return PostTo(CurrentQueueShared(), nullptr, message, wParam, lParam);
  if (hwnd == HWND_BROADCAST) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE_;
  }
  const DWORD tid = WindowThread(hwnd);
  // A window whose thread has ended has no queue and is reported as unknown.
  auto q = tid ? FindQueue(tid) : nullptr;
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  return PostTo(q, hwnd, message, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto q = FindQueue(threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE_;
  }
  return PostTo(q, nullptr, message, wParam, lParam);
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const DWORD tid = WindowThread(hwnd);
  if (!tid) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Same thread: the procedure is called directly, and no sent messages are run.
  if (tid == GetCurrentThreadId()) return CallWindowProcedure(hwnd, message, wParam, lParam);
  auto target = FindQueue(tid);
  // The window's thread has no queue: 0, with no error set.
  if (!target) return 0;
  auto item = std::make_shared<SentItem>();
  item->hwnd = hwnd;
  item->message = message;
  item->wParam = wParam;
  item->lParam = lParam;
  return SendAndWait(target, item);
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax) {
  const int r = Retrieve(msg, hwnd, msgFilterMin, msgFilterMax, PM_REMOVE, true);
  if (r < 0) return -1;
  // Retrieve only returns 1 when blocking, so WM_QUIT alone decides between 0 and 1.
  return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg) {
  const int r = Retrieve(msg, hwnd, msgFilterMin, msgFilterMax, removeMsg, false);
  return r > 0 ? TRUE_ : FALSE_;
}

namespace {

// Waits until the queue has posted input, a quit or a due timer, or `milliseconds`
// passed; runs sent messages meanwhile. True when input is there.
bool WaitForInput(DWORD milliseconds) {
  ThreadQueue& q = CurrentQueue();
  ++q.retrievalDepth;
  struct Depth {
    ThreadQueue& q;
    ~Depth() { --q.retrievalDepth; }
  } depth{q};
  const std::uint64_t start = GetTickCount64();
  for (;;) {
    RunSent(q);
    MSG m;
    DWORD timerWait = INFINITE;
    // A look across all messages that removes nothing.
    if (TakeMessage(q, &m, nullptr, 0, 0, false, &timerWait)) return true;
    DWORD wait = timerWait;
    if (milliseconds != INFINITE) {
      const std::uint64_t elapsed = GetTickCount64() - start;
      if (elapsed >= milliseconds) return false;
      // The remaining time shrinks each pass, so early wakes do not stretch the timeout: 500 ms
      // asked, nothing there at 320, the next wait is at most 180.
      wait = std::min<DWORD>(wait, static_cast<DWORD>(milliseconds - elapsed));
    }
    q.Waiter()->Wait(wait);
  }
}

}  // namespace

BOOL WaitMessage() {
  WaitForInput(INFINITE);
  return TRUE_;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  if (count != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return WaitForInput(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL TranslateMessage(const MSG*) { return FALSE_; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  // A timer with a TIMERPROC calls it even without a window, passing the current tick.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  // Only windows of the calling thread are dispatched.
  if (WindowThread(msg->hwnd) != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CallWindowProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  ThreadQueue& q = CurrentQueue();
  std::shared_ptr<IMessageWaiter> waiter;
  {
    std::lock_guard<std::mutex> g(q.lock);
    // A flag, not a posted message: several calls leave one WM_QUIT carrying the last code.
    q.quitPending = true;
    q.quitCode = exitCode;
    waiter = q.waiter;
  }
  waiter->Wake();
}

UINT RegisterWindowMessageW(const WCHAR* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddAtom(name);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR nIDEvent, UINT elapse, TIMERPROC timerFunc) {
  if (hwnd) {
    const DWORD tid = WindowThread(hwnd);
    if (!tid) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (tid != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  // An elapse of 0 becomes 10.
  elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  ThreadQueue& q = CurrentQueue();
  std::lock_guard<std::mutex> g(q.lock);
  const std::uint64_t due = GetTickCount64() + elapse;
  for (auto& t : q.timers) {
    // A window timer with the same id, or a thread timer whose id is given again.
    if (t.hwnd == hwnd && t.id == nIDEvent && (hwnd || nIDEvent)) {
      t.elapse = elapse;
      t.proc = timerFunc;
      t.due = due;
      return hwnd ? 1 : t.id;
    }
  }
  Timer t;
  t.hwnd = hwnd;
  t.elapse = elapse;
  t.proc = timerFunc;
  t.due = due;
  if (hwnd) {
    t.id = nIDEvent;
  } else {
    // Thread timers get ids of their own, never one in use.
    do {
      t.id = q.nextTimerId++;
      // Id 0 is skipped on wrap-around, since 0 is the failure value.
      if (q.nextTimerId == 0) q.nextTimerId = 1;
    } while (std::any_of(q.timers.begin(), q.timers.end(),
                         [&](const Timer& o) { return !o.hwnd && o.id == t.id; }));
  }
  q.timers.push_back(t);
  return hwnd ? 1 : t.id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR uIDEvent) {
  ThreadQueue& q = CurrentQueue();
  std::lock_guard<std::mutex> g(q.lock);
  auto it = std::find_if(q.timers.begin(), q.timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == uIDEvent; });
  if (it == q.timers.end()) {
    // A missing window is reported as such; otherwise the timer itself was not found.
    SetLastError(hwnd && !WindowExists(hwnd) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  q.timers.erase(it);
  return TRUE_;
}

void SetThreadMessageWaiter(std::shared_ptr<IMessageWaiter> waiter) {
  ThreadQueue& q = CurrentQueue();
  if (!waiter) waiter = std::make_shared<CondWaiter>();
  std::lock_guard<std::mutex> g(q.lock);
  q.waiter = std::move(waiter);
}

bool HasSentMessages() {
  ThreadQueue& q = CurrentQueue();
  std::lock_guard<std::mutex> g(q.lock);
  return !q.sent.empty();
}

bool HasPostedInput() {
  ThreadQueue& q = CurrentQueue();
  MSG m;
  DWORD wait;
  // The same unfiltered look GetMessageW makes, without removing, so it is true when GetMessageW
  // would return without waiting once sent messages have run.
  return TakeMessage(q, &m, nullptr, 0, 0, false, &wait);
}

void RunSentMessages() { RunSent(CurrentQueue()); }

bool NextDispatchableMessage(MSG* msg, bool remove, DWORD* timeToNextTimer) {
  ThreadQueue& q = CurrentQueue();
  std::lock_guard<std::mutex> g(q.lock);
  *timeToNextTimer = INFINITE;
  if (!q.posted.empty()) {
    // Posting order is kept: nothing behind a leading thread message is handed out here.
    if (!q.posted.front().hwnd) return false;  // a thread message first: GetMessageW's turn
    *msg = q.posted.front();
    if (remove) q.posted.pop_front();
    return true;
  }
  const std::uint64_t now = GetTickCount64();
  std::uint64_t next = UINT64_MAX;
  for (auto& t : q.timers) {
    // Thread timers without a procedure are left for GetMessageW and do not count toward the wait.
    if (!t.hwnd && !t.proc) continue;
    if (t.due <= now) {
      *msg = MSG{};
      msg->hwnd = t.hwnd;
      msg->message = WM_TIMER;
      msg->wParam = t.id;
      msg->lParam = reinterpret_cast<LPARAM>(t.proc);
      msg->time = static_cast<DWORD>(now);
      if (remove) t.due = now + t.elapse;
      return true;
    }
    next = std::min(next, t.due);
  }
  if (next != UINT64_MAX) *timeToNextTimer = static_cast<DWORD>(std::min<std::uint64_t>(next - now, 0x7FFFFFFF));
  return false;
}

DWORD TimeToNextTimer() {
  ThreadQueue& q = CurrentQueue();
  std::lock_guard<std::mutex> g(q.lock);
  const std::uint64_t now = GetTickCount64();
  std::uint64_t next = UINT64_MAX;
  for (const auto& t : q.timers) next = std::min(next, t.due);
  if (next == UINT64_MAX) return INFINITE;
  // All timers count here, including those with neither window nor procedure; an overdue one gives
  // 0.
  return next <= now ? 0 : static_cast<DWORD>(std::min<std::uint64_t>(next - now, 0x7FFFFFFF));
}

int MessageRetrievalDepth() { return CurrentQueue().retrievalDepth; }

}  // namespace Kavrel::Platform
