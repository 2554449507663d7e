// Windows of the emulated desktop: classes, procedures and per-window data. A window
// here is a message target that belongs to the thread that created it; what a window
// shows on screen is up to the toolkit code that owns it (the page host's GTK window).
#pragma once

#include "platform/resources/Resources.h"
#include "platform/user/Messages.h"

namespace Kavrel::Platform {

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using ATOM = WORD;

struct HCURSOR__;
using HCURSOR = HCURSOR__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;

struct WNDCLASSEXW {
  UINT cbSize = sizeof(WNDCLASSEXW);
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;
  const WCHAR* lpszMenuName = nullptr;
  const WCHAR* lpszClassName = nullptr;  // a name, or MAKEINTATOM of a registered atom
  HICON hIconSm = nullptr;
};

// lpCreateParams of CreateWindowExW reaches WM_NCCREATE/WM_CREATE through lParam,
// pointing to this record.
struct CREATESTRUCTW {
  void* lpCreateParams = nullptr;
  HINSTANCE hInstance = nullptr;
  HMENU hMenu = nullptr;
  HWND hwndParent = nullptr;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  LONG style = 0;
  const WCHAR* lpszName = nullptr;
  const WCHAR* lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

// Window styles (the values matter to code that computes them).
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD DS_MODALFRAME = 0x00000080;
constexpr DWORD DS_FIXEDSYS = 0x00000008;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// GetWindowLongPtrW / SetWindowLongPtrW indexes.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

// Registers a class for the module (its name case-insensitive). Returns the class atom
// (0xC000..0xFFFF), or 0 with ERROR_CLASS_ALREADY_EXISTS / ERROR_INVALID_PARAMETER
// (no procedure, no name, wrong cbSize).
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
// 0 with ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows exist.
BOOL UnregisterClassW(const WCHAR* className, HINSTANCE instance);
BOOL GetClassInfoExW(HINSTANCE instance, const WCHAR* className, WNDCLASSEXW* wc);

// Creates a window owned by the calling thread; WM_NCCREATE (FALSE aborts) and
// WM_CREATE (-1 aborts) run before it returns, with a CREATESTRUCTW in lParam. With
// parent HWND_MESSAGE the window is message-only. Null with ERROR_CLASS_DOES_NOT_EXIST
// or ERROR_INVALID_WINDOW_HANDLE (bad parent); a creation refused by the procedure
// leaves the last error the procedure set (0 if none), as Windows does.
HWND CreateWindowExW(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);

// Only the window's own thread may destroy it (FALSE with ERROR_ACCESS_DENIED otherwise).
// Sends WM_DESTROY then WM_NCDESTROY; afterwards the handle is invalid. Windows owned by
// this one are destroyed first. Windows of a thread that ends are destroyed with it.
BOOL DestroyWindow(HWND hwnd);

// The default procedure: WM_CLOSE destroys the window, WM_NCCREATE succeeds, WM_GETTEXT
// and WM_SETTEXT handle the window text, anything else gives 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls a procedure (as stored with GWLP_WNDPROC) for subclassing.
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

BOOL IsWindow(HWND hwnd);
// The thread (and, through processId, the process) that owns the window; 0 when hwnd is
// not a window.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// GWLP_USERDATA, GWLP_WNDPROC, GWLP_HINSTANCE, GWLP_ID, GWL_STYLE, GWL_EXSTYLE and
// offsets 0..cbWndExtra-sizeof(LONG_PTR) of the class's extra bytes. Set returns the
// previous value. 0 with ERROR_INVALID_WINDOW_HANDLE or ERROR_INVALID_INDEX; a stored 0
// leaves the last error 0, so callers can tell them apart as on Windows.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR newValue);

// Window text (the title). GetWindowTextW copies at most maxCount-1 characters and a
// terminator and returns the number copied.
BOOL SetWindowTextW(HWND hwnd, const WCHAR* text);
int GetWindowTextW(HWND hwnd, WCHAR* buffer, int maxCount);
int GetWindowTextLengthW(HWND hwnd);

// The parent (child windows) or owner (top-level windows), null for none and for
// message-only windows.
HWND GetParent(HWND hwnd);

// Finds a top-level (not message-only) window of this process by class and/or name
// (either may be null = any; compared case-insensitively).
HWND FindWindowW(const WCHAR* className, const WCHAR* windowName);
// Child windows of parent (HWND_MESSAGE: message-only windows), after childAfter.
HWND FindWindowExW(HWND parent, HWND childAfter, const WCHAR* className, const WCHAR* windowName);

// Visibility state only (WS_VISIBLE, WS_MINIMIZE, WS_MAXIMIZE in the style); a toolkit
// window listens with SetWindowStateObserver to mirror it on screen. Returns whether the
// window was visible before.
BOOL ShowWindow(HWND hwnd, int cmdShow);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);

// The toolkit side of a window: the page host's GTK window registers one so that
// ShowWindow and SetWindowTextW on the HWND act on screen. Called on the window's thread.
class IWindowPresenter {
 public:
  virtual ~IWindowPresenter() = default;
  virtual void OnShowWindow(int cmdShow) = 0;
  virtual void OnSetText(WStringView text) = 0;
};
// nullptr removes it. The presenter must outlive the window or be removed first.
void SetWindowPresenter(HWND hwnd, IWindowPresenter* presenter);

}  // namespace Kavrel::Platform
