// Per-thread message queues with Windows' semantics: posted and sent messages, the
// quit flag, timers and registered messages. A thread gets its queue on its first call
// to any function here (GetCurrentThreadId included), and loses it when it ends.
//
// Order in which GetMessageW/PeekMessageW hand out work, as on Windows: messages sent
// from other threads are run first (inside the call, never returned), then posted
// messages in posting order, then WM_QUIT from PostQuitMessage, then due WM_TIMERs.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

using UINT = std::uint32_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// An opaque window handle (see platform/user/Window.h).
struct HWND__;
using HWND = HWND__*;

// Parent of message-only windows (CreateWindowExW).
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3));
inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(std::intptr_t{0xFFFF});

struct POINT {
  LONG x = 0;
  LONG y = 0;
};

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};

// Window messages, with Windows' values.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Hit-test value for WM_NCLBUTTONDOWN: the caption (moves the window).
constexpr WPARAM HTCAPTION = 2;

// PeekMessageW options.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// MsgWaitForMultipleObjects wake masks (all input counts the same here).
constexpr DWORD QS_ALLEVENTS = 0x04BF;
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;

// Range of ids handed out by RegisterWindowMessageW.
constexpr UINT MIN_REGISTERED_MESSAGE = 0xC000;
constexpr UINT MAX_REGISTERED_MESSAGE = 0xFFFF;

// Timers: elapse values are clamped into this range, as on Windows.
constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// Milliseconds since the system started (wraps after 49.7 days); message times.
DWORD GetTickCount();
std::uint64_t GetTickCount64();

// The calling thread's id (Linux thread id), creating its queue on first use so that
// another thread may post to it as soon as the id is known.
DWORD GetCurrentThreadId();

// Posts to the queue of the window's thread. A null hwnd posts a thread message to the
// calling thread. FALSE with ERROR_INVALID_WINDOW_HANDLE for an unknown window;
// HWND_BROADCAST is not emulated (ERROR_NOT_SUPPORTED).
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// FALSE with ERROR_INVALID_THREAD_ID when the thread has no queue (not ours, or ended).
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Runs the window procedure on the window's thread and returns its result. For a
// window of the calling thread the procedure is called directly; otherwise the caller
// waits, and while it waits it runs messages other threads send to it (so two threads
// sending to each other do not deadlock). 0 with ERROR_INVALID_WINDOW_HANDLE for an
// unknown window, and 0 when the window's thread ends before answering.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Blocks until a message passes the filter (hwnd: null for all, (HWND)-1 for thread
// messages only; min/max 0/0 for all messages; WM_QUIT always passes). Returns 0 for
// WM_QUIT, -1 on error (a filter window that does not exist, a null msg), else nonzero.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax);
// As GetMessageW without blocking; TRUE when a message was returned.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg);
// Blocks until the calling thread's queue has new input (returns at once when it has).
BOOL WaitMessage();
// Only count 0 is emulated (kernel objects cannot be waited for together with the
// queue): WAIT_OBJECT_0 when input arrived, WAIT_TIMEOUT; WAIT_FAILED with
// ERROR_INVALID_PARAMETER for count > 0. Sent messages are run while waiting.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);

// No keyboard translation exists here: returns FALSE, leaving the message as it is.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of msg->hwnd; a WM_TIMER with a TIMERPROC in lParam calls that.
// Thread messages (null hwnd) are not dispatched (0).
LRESULT DispatchMessageW(const MSG* msg);

// Sets the calling thread's quit flag: WM_QUIT (wParam = exitCode) comes once the
// posted messages before it have been retrieved.
void PostQuitMessage(int exitCode);

// The same name (compared case-insensitively) gives the same id, process-wide, in
// 0xC000..0xFFFF. 0 with ERROR_INVALID_PARAMETER for an empty or null name.
UINT RegisterWindowMessageW(const WCHAR* name);

// Timers post WM_TIMER to the calling thread when due and the queue is otherwise empty
// (never more than one pending per timer). With an hwnd (of the calling thread) the id
// is nIDEvent and replaces a timer of the same id; without, a new id is returned.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR nIDEvent, UINT elapse, TIMERPROC timerFunc);
BOOL KillTimer(HWND hwnd, UINT_PTR uIDEvent);

// How a thread waits for its next message. By default it blocks on the queue itself;
// a thread that also runs a toolkit's event loop (the window thread with GTK, see
// platform/gtk/MessageLoopGtk.h) installs a waiter that runs that loop meanwhile.
class IMessageWaiter {
 public:
  virtual ~IMessageWaiter() = default;
  // Waits at most `milliseconds` (INFINITE: no limit) or until Wake(); may return
  // early. Called with no lock of the queue held.
  virtual void Wait(DWORD milliseconds) = 0;
  // Called from any thread after work was queued for the owning thread. A Wake()
  // before the next Wait() must make that Wait() return at once.
  virtual void Wake() = 0;
};
// Replaces the calling thread's waiter (nullptr: back to the built-in one).
void SetThreadMessageWaiter(std::shared_ptr<IMessageWaiter> waiter);

// For an integrated event loop: whether the calling thread has messages sent from
// other threads waiting to run, or posted messages/quit/due timers, and running the
// sent ones now (what GetMessageW does first).
bool HasSentMessages();
bool HasPostedInput();
void RunSentMessages();
// The first posted message when DispatchMessageW would deliver it (it targets a window),
// else a due timer with a window or TIMERPROC; removed when `remove`. Never runs sent
// messages and never returns thread messages or WM_QUIT, which stay for GetMessageW.
// *timeToNextTimer: milliseconds until such a timer is due (INFINITE when none).
bool NextDispatchableMessage(MSG* msg, bool remove, DWORD* timeToNextTimer);
// Milliseconds until the calling thread's next timer is due (INFINITE when none).
DWORD TimeToNextTimer();
// Nesting depth of GetMessageW/PeekMessageW/WaitMessage on the calling thread (an
// integrated loop dispatches posted messages itself only when nobody is retrieving).
int MessageRetrievalDepth();

}  // namespace Kavrel::Platform
