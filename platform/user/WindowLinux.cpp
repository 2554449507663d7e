/*
 * Keeps window classes and windows in process-wide tables under one mutex: classes by upper-cased
 * name, each with an atom and a count of live windows, and windows in a handle table keyed by
 * HWND. CreateWindowExW lists the window before sending WM_NCCREATE and WM_CREATE. Procedures run
 * outside the lock and may destroy the window, so each later step checks again that it still
 * exists. DestroyWindow walks owned windows, then children, and unlinks last. The Internal
 * functions let message-queue code dispatch to a procedure and drop a finished thread's windows.
 * ShowWindow keeps visibility in the style bits and tells an optional presenter.
 */
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/kernel/HandleTable.h"
#include "platform/kernel/Text.h"
#include "platform/user/MessageQueueInternal.h"
#include "platform/user/Window.h"

namespace Kavrel::Platform {
namespace {

// windows is raised in CreateWindowExW and lowered by Unlink; while it is above zero,
// UnregisterClassW refuses.
struct WindowClass {
  ATOM atom = 0;
  WString name;
  WNDCLASSEXW info;  // lpszClassName/lpszMenuName not kept (they may not outlive the call)
  int windows = 0;
};

// The table holds this by shared_ptr, and callers keep their own copy, so fields stay readable
// after Unlink. destroying stops a nested DestroyWindow and hides the window from the Find
// functions.
struct WindowObject {
  HWND hwnd = nullptr;
  DWORD threadId = 0;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  HINSTANCE instance = nullptr;
  WString text;
  HWND parent = nullptr;  // parent of a child window, owner of a top-level one
  bool messageOnly = false;
  bool destroying = false;
  std::vector<BYTE> extra;
  IWindowPresenter* presenter = nullptr;
};

// One lock over classes and the windows' fields; window procedures always run outside
// it. Windows enter and leave the table only under it (the table's own lock is taken
// inside it, never the other way), so a window found while holding it stays listed.
std::mutex g_lock;
// Names are upper-cased, so "Foo" and "FOO" name the same class.
std::map<WString, std::shared_ptr<WindowClass>> g_classes;  // by upper-cased name
HandleTable<WindowObject> g_windows(0x00010010);

std::shared_ptr<WindowObject> Find(HWND hwnd) { return g_windows.Lookup(hwnd); }

// Callers hold g_lock. An atom is looked up by a linear scan; a name by its upper-cased key.
std::shared_ptr<WindowClass> FindClass(const WCHAR* className) {
  if (!className) return nullptr;
  if (IS_INTRESOURCE(className)) {
    const ATOM atom = RESOURCE_ID(className);
    for (auto& [key, cls] : g_classes)
      if (cls->atom == atom) return cls;
    return nullptr;
  }
  auto it = g_classes.find(ToUpper(className));
  return it == g_classes.end() ? nullptr : it->second;
}

// Takes the window out of the table; g_lock held.
void Unlink(const std::shared_ptr<WindowObject>& w) {
  // Remove's result makes the counter drop only once, even if ForgetThreadWindows and
  // DestroyWindow both unlink the same window.
  if (g_windows.Remove(w->hwnd) && w->cls) --w->cls->windows;
}

// A WS_CHILD window with a null parent counts as top-level.
bool IsChild(const WindowObject& w) { return (w.style & WS_CHILD) != 0 && w.parent; }

}  // namespace

namespace Internal {

bool WindowExists(HWND hwnd) { return Find(hwnd) != nullptr; }

DWORD WindowThread(HWND hwnd) {
  auto w = Find(hwnd);
  return w ? w->threadId : 0;
}

// The procedure is read under g_lock because SetWindowLongPtrW may swap it from another thread. It
// is called after the lock is released, so it can call these functions without deadlocking on the
// non-recursive mutex.
LRESULT CallWindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w || !w->proc) return 0;
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> g(g_lock);
    proc = w->proc;
  }
  return proc(hwnd, message, wParam, lParam);
}

// Unlinks without sending WM_DESTROY or WM_NCDESTROY; iterating a snapshot lets entries be removed
// during the loop.
void ForgetThreadWindows(DWORD threadId) {
  std::lock_guard<std::mutex> g(g_lock);
  for (auto& [key, w] : g_windows.Snapshot())
    if (w->threadId == threadId) Unlink(w);
}

}  // namespace Internal

using namespace Internal;

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // Also rejects atoms, empty names and negative extra-byte counts.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpfnWndProc || !wc->lpszClassName ||
      IS_INTRESOURCE(wc->lpszClassName) || !*wc->lpszClassName || wc->cbWndExtra < 0 || wc->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> g(g_lock);
  const WString key = ToUpper(wc->lpszClassName);
  if (g_classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto cls = std::make_shared<WindowClass>();
  cls->name = wc->lpszClassName;
  cls->info = *wc;
  cls->info.lpszClassName = nullptr;
  cls->info.lpszMenuName = nullptr;
  // If no atom is obtained, the class is not stored.
  cls->atom = AddAtom(cls->name);
  if (!cls->atom) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  g_classes.emplace(key, cls);
  return cls->atom;
}

BOOL UnregisterClassW(const WCHAR* className, HINSTANCE) {
  std::lock_guard<std::mutex> g(g_lock);
  auto cls = FindClass(className);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE_;
  }
  if (cls->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE_;
  }
  // Erased by the stored name, since className may be an atom.
  g_classes.erase(ToUpper(cls->name));
  return TRUE_;
}

BOOL GetClassInfoExW(HINSTANCE, const WCHAR* className, WNDCLASSEXW* wc) {
  std::lock_guard<std::mutex> g(g_lock);
  auto cls = FindClass(className);
  if (!cls || !wc) {
    SetLastError(cls ? ERROR_INVALID_PARAMETER : ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE_;
  }
  *wc = cls->info;
  // The stored copy has no name pointer, so the caller's own pointer is handed back.
  wc->lpszClassName = className;
  return TRUE_;
}

HWND CreateWindowExW(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  GetCurrentThreadId();  // the window's thread needs a queue
  auto w = std::make_shared<WindowObject>();
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto cls = FindClass(className);
    if (!cls) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    // HWND_MESSAGE is accepted without a lookup.
    if (parent && parent != HWND_MESSAGE && !Find(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    w->cls = cls;
    // Counted before any procedure runs, so the class cannot be unregistered while a window of it
    // is being created.
    ++cls->windows;
    w->proc = cls->info.lpfnWndProc;
    w->style = style;
    w->exStyle = exStyle;
    w->instance = instance;
    w->text = windowName ? WString(windowName) : WString();
    w->messageOnly = parent == HWND_MESSAGE;
    w->parent = w->messageOnly ? nullptr : parent;
    // The menu argument becomes the id only for child windows; for other windows it is ignored.
    if (style & WS_CHILD) w->id = reinterpret_cast<LONG_PTR>(menu);
    // Extra bytes start as cbWndExtra zeros.
    w->extra.assign(static_cast<size_t>(cls->info.cbWndExtra), 0);
    w->threadId = GetCurrentThreadId();
    // Everything that reads hwnd from the table's entries holds g_lock, as here.
    w->hwnd = g_windows.Add<HWND>(w);
  }
  CREATESTRUCTW cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  // Cleared so that a procedure refusing creation without setting an error leaves 0.
  SetLastError(ERROR_SUCCESS);
  const HWND hwnd = w->hwnd;
  // A zero result from WM_NCCREATE refuses creation.
  if (!CallWindowProcedure(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    // A refused WM_NCCREATE still gets WM_NCDESTROY.
    if (WindowExists(hwnd)) {
      // Checked first because the procedure may already have destroyed the window.
      CallWindowProcedure(hwnd, WM_NCDESTROY, 0, 0);
      std::lock_guard<std::mutex> g(g_lock);
      // Checked again under the lock because the WM_NCDESTROY handler may have destroyed the
      // window.
      if (Find(hwnd)) Unlink(w);
    }
    return nullptr;
  }
  // The procedure may have destroyed the window while handling WM_NCCREATE.
  if (!WindowExists(hwnd)) return nullptr;
  if (CallWindowProcedure(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    // Saved because the procedure calls made by DestroyWindow may overwrite the last error.
    const DWORD err = GetLastError();
    DestroyWindow(hwnd);
    SetLastError(err);
    return nullptr;
  }
  // A window destroyed during WM_CREATE yields null.
  return WindowExists(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  if (w->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE_;
  }
  // Owned windows belonging to other threads are skipped below, since only their own thread may
  // destroy them.
  std::vector<HWND> owned;
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // A nested call, for example from a WM_DESTROY handler, returns TRUE without sending the
    // messages again.
    if (w->destroying) return TRUE_;
    w->destroying = true;
    // Windows already being destroyed are skipped, so no window is queued twice.
    for (auto& [key, o] : g_windows.Snapshot()) {
      if (o->parent != hwnd || o->destroying) continue;
      (IsChild(*o) ? children : owned).push_back(o->hwnd);
    }
  }
  // Owned windows go first, then the window hears WM_DESTROY before its children do,
  // and WM_NCDESTROY after them, as on Windows.
  for (HWND o : owned)
    if (WindowThread(o) == GetCurrentThreadId()) DestroyWindow(o);
  CallWindowProcedure(hwnd, WM_DESTROY, 0, 0);
  for (HWND c : children) DestroyWindow(c);
  CallWindowProcedure(hwnd, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> g(g_lock);
    // By now the window may already be unlinked, for example by ForgetThreadWindows.
    if (Find(hwnd)) Unlink(w);
  }
  ForgetWindowMessages(hwnd);
  return TRUE_;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE_;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETTEXT: {
      auto w = Find(hwnd);
      if (!w) return FALSE_;
      const auto* text = reinterpret_cast<const WCHAR*>(lParam);
      IWindowPresenter* presenter;
      // The copy is made, and the presenter called, outside g_lock so the presenter may call back
      // into these functions.
      WString copy = text ? WString(text) : WString();
      {
        std::lock_guard<std::mutex> g(g_lock);
        w->text = copy;
        presenter = w->presenter;
      }
      if (presenter) presenter->OnSetText(copy);
      return TRUE_;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<WCHAR*>(lParam);
      // wParam is the buffer size in characters, counting the terminator.
      const int n = GetWindowTextW(hwnd, buffer, static_cast<int>(wParam));
      return n;
    }
    case WM_GETTEXTLENGTH:
      return GetWindowTextLengthW(hwnd);
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

BOOL IsWindow(HWND hwnd) { return WindowExists(hwnd) ? TRUE_ : FALSE_; }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Every window belongs to this process, so the process id is always getpid().
  if (processId) *processId = static_cast<DWORD>(::getpid());
  return w->threadId;
}

namespace {

// The field behind an index, or null (last error set).
LONG_PTR* Field(WindowObject& w, int index, DWORD** dwordField) {
  *dwordField = nullptr;
  // GWL_STYLE and GWL_EXSTYLE are DWORD fields: they come back through dwordField with a null
  // return, so callers check dw after the pointer.
  switch (index) {
    case GWLP_USERDATA:
      return &w.userData;
    case GWLP_ID:
      return &w.id;
    case GWL_STYLE:
      *dwordField = &w.style;
      return nullptr;
    case GWL_EXSTYLE:
      *dwordField = &w.exStyle;
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // WNDPROC and HINSTANCE are handled before Field, which does not know them.
  if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(w->proc);
  if (index == GWLP_HINSTANCE) return reinterpret_cast<LONG_PTR>(w->instance);
  if (index >= 0) {
    // Offsets need no alignment. For example, with cbWndExtra 16 and an 8-byte LONG_PTR, offsets 0
    // to 8 work and 9 fails.
    if (static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG_PTR v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  DWORD* dw;
  if (LONG_PTR* f = Field(*w, index, &dw)) return *f;
  if (dw) return static_cast<LONG_PTR>(*dw);
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR newValue) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  if (index == GWLP_WNDPROC) {
    // A null procedure is refused and the old one stays.
    if (!newValue) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    old = reinterpret_cast<LONG_PTR>(w->proc);
    w->proc = reinterpret_cast<WNDPROC>(newValue);
    return old;
  }
  if (index == GWLP_HINSTANCE) {
    old = reinterpret_cast<LONG_PTR>(w->instance);
    w->instance = reinterpret_cast<HINSTANCE>(newValue);
    return old;
  }
  if (index >= 0) {
    if (static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &newValue, sizeof newValue);
    return old;
  }
  DWORD* dw;
  if (LONG_PTR* f = Field(*w, index, &dw)) {
    old = *f;
    *f = newValue;
    return old;
  }
  if (dw) {
    old = static_cast<LONG_PTR>(*dw);
    *dw = static_cast<DWORD>(newValue);
    return old;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

BOOL SetWindowTextW(HWND hwnd, const WCHAR* text) {
  if (!WindowExists(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  // Goes through WM_SETTEXT, so a subclassing procedure sees the change. The result follows that
  // procedure's return; a procedure that answers 0 makes this FALSE.
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE_ : FALSE_;
}

int GetWindowTextW(HWND hwnd, WCHAR* buffer, int maxCount) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    // On a bad handle a usable buffer is still emptied.
    if (buffer && maxCount > 0) buffer[0] = 0;
    return 0;
  }
  if (!buffer || maxCount <= 0) return 0;
  // For example, text "Hello" with maxCount 4 copies "Hel" and returns 3.
  const size_t n = std::min(w->text.size(), static_cast<size_t>(maxCount - 1));
  std::copy_n(w->text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

int GetWindowTextLengthW(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(w->text.size());
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Message-only windows store a null parent, so they return null.
  return w->parent;
}

namespace {

bool NameMatches(const WindowObject& w, const WCHAR* className, const WCHAR* windowName) {
  if (className) {
    if (IS_INTRESOURCE(className)) {
      if (w.cls->atom != RESOURCE_ID(className)) return false;
    } else if (!EqualsNoCase(WStringView(w.cls->name), WStringView(className))) {
      return false;
    }
  }
  // A null windowName matches any text.
  return !windowName || EqualsNoCase(WStringView(w.text), WStringView(windowName));
}

// Windows in creation order (handle values grow).
std::vector<std::shared_ptr<WindowObject>> InCreationOrder() {
  std::vector<std::shared_ptr<WindowObject>> all;
  for (auto& [key, w] : g_windows.Snapshot()) all.push_back(std::move(w));
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->hwnd < b->hwnd; });
  return all;
}

}  // namespace

HWND FindWindowW(const WCHAR* className, const WCHAR* windowName) {
  std::lock_guard<std::mutex> g(g_lock);
  // Skips message-only windows, children and windows being destroyed, and returns the earliest
  // created match.
  for (auto& w : InCreationOrder())
    if (!w->messageOnly && !IsChild(*w) && !w->destroying && NameMatches(*w, className, windowName))
      return w->hwnd;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND FindWindowExW(HWND parent, HWND childAfter, const WCHAR* className, const WCHAR* windowName) {
  std::lock_guard<std::mutex> g(g_lock);
  // If childAfter is never met, nothing matches and the search reports not found.
  bool started = childAfter == nullptr;
  for (auto& w : InCreationOrder()) {
    if (!started) {
      started = w->hwnd == childAfter;
      continue;
    }
    if (w->destroying) continue;
    // A null parent searches top-level windows, HWND_MESSAGE searches message-only ones, and any
    // other parent searches only its direct children.
    const bool inScope = parent == HWND_MESSAGE ? w->messageOnly
                         : parent              ? (IsChild(*w) && w->parent == parent)
                                               : (!w->messageOnly && !IsChild(*w));
    if (inScope && NameMatches(*w, className, windowName)) return w->hwnd;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

BOOL ShowWindow(HWND hwnd, int cmdShow) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  // The presenter acts on the window's own thread, as Windows runs ShowWindow there.
  LRESULT wasVisible = 0;
  // The lambda's result is read back through wasVisible.
  RunOnThread(
      w->threadId,
      [&]() -> LRESULT {
        IWindowPresenter* presenter;
        bool before;
        {
          std::lock_guard<std::mutex> g(g_lock);
          before = (w->style & WS_VISIBLE) != 0;
          switch (cmdShow) {
            case SW_HIDE:
              w->style &= ~WS_VISIBLE;
              break;
            case SW_SHOWMINIMIZED:
            case SW_MINIMIZE:
            case SW_SHOWMINNOACTIVE:
              // Minimizing clears the maximized bit, and maximizing clears the minimized bit.
              w->style = (w->style | WS_VISIBLE | WS_MINIMIZE) & ~WS_MAXIMIZE;
              break;
            case SW_SHOWMAXIMIZED:
              w->style = (w->style | WS_VISIBLE | WS_MAXIMIZE) & ~WS_MINIMIZE;
              break;
            case SW_SHOWNORMAL:
            case SW_RESTORE:
            case SW_SHOWDEFAULT:
              w->style = (w->style | WS_VISIBLE) & ~(WS_MINIMIZE | WS_MAXIMIZE);
              break;
            default:
              // SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE and unknown commands only set WS_VISIBLE,
              // keeping the min/max state.
              w->style |= WS_VISIBLE;
              break;
          }
          presenter = w->presenter;
        }
        // Called outside g_lock so the presenter may call back in.
        if (presenter) presenter->OnShowWindow(cmdShow);
        return before ? 1 : 0;
      },
      &wasVisible);
  return wasVisible ? TRUE_ : FALSE_;
}

namespace {
DWORD StyleOf(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = Find(hwnd);
  // An unknown handle gives style 0, so the three queries below return FALSE.
  return w ? w->style : 0;
}
}  // namespace

BOOL IsWindowVisible(HWND hwnd) { return (StyleOf(hwnd) & WS_VISIBLE) ? TRUE_ : FALSE_; }
BOOL IsIconic(HWND hwnd) { return (StyleOf(hwnd) & WS_MINIMIZE) ? TRUE_ : FALSE_; }
BOOL IsZoomed(HWND hwnd) { return (StyleOf(hwnd) & WS_MAXIMIZE) ? TRUE_ : FALSE_; }

void SetWindowPresenter(HWND hwnd, IWindowPresenter* presenter) {
  std::lock_guard<std::mutex> g(g_lock);
  // An unknown handle is ignored without setting an error.
  if (auto w = Find(hwnd)) w->presenter = presenter;
}

}  // namespace Kavrel::Platform
