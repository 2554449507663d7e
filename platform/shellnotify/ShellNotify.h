// The notification area: Shell_NotifyIconW, the pop-up menus of its icons
// (TrackPopupMenu) and the pointer position of a click on them (GetCursorPos).
//
// The area is a host behind IShellNotify; one per process, tests substitute a
// recording one. Without a host (the default, and a desktop without a tray) adding an
// icon fails, as Shell_NotifyIconW fails while the taskbar is not running, and nothing
// is shown. A host that appears later posts the registered message "TaskbarCreated" to
// every window that asked for an icon, as the shell does when the taskbar starts, so
// those programs add their icons again. A host delivers a click on an icon as Windows
// does: it posts the icon's callback message to its window, wParam the icon's id and
// lParam the mouse message (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
// WM_RBUTTONDOWN, WM_RBUTTONUP, ...).
#pragma once

#include <memory>
#include <string>

#include "platform/kernel/WinTypes.h"
#include "platform/resources/Resources.h"
#include "platform/user/Menu.h"
#include "platform/user/Messages.h"

namespace Kavrel::Platform {

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;

constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

// The sizes a caller gives in cbSize, as 32-bit Windows counts them: the shell reads
// only the fields that size covers (with the first, a tooltip of 64 characters).
constexpr DWORD NOTIFYICONDATAW_V1_SIZE = 152;
constexpr DWORD NOTIFYICONDATAW_V2_SIZE = 936;
constexpr DWORD NOTIFYICONDATAW_V3_SIZE = 952;
constexpr DWORD NOTIFYICONDATAW_V4_SIZE = 956;

struct NOTIFYICONDATAW {
  DWORD cbSize = 0;
  HWND hWnd = nullptr;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  HICON hIcon = nullptr;
  WCHAR szTip[128] = {};
  DWORD dwState = 0;
  DWORD dwStateMask = 0;
  WCHAR szInfo[256] = {};
  UINT uVersion = 0;
  WCHAR szInfoTitle[64] = {};
  DWORD dwInfoFlags = 0;
};

// shell32's DllGetVersion.
struct DLLVERSIONINFO {
  DWORD cbSize = sizeof(DLLVERSIONINFO);
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformID = 0;
};
// The emulated shell is that of Windows 10 (6.0.6001 and later in shell32's own count).
HRESULT ShellDllGetVersion(DLLVERSIONINFO* info);

// One icon as the host gets it: the fields the caller's flags and size made valid.
struct NotifyIconRequest {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT flags = 0;  // NIF_*
  UINT callbackMessage = 0;
  std::string iconFile;  // the .ico bytes of hIcon (NIF_ICON), copied at the call
  WString tip;           // (NIF_TIP), cut to what the size allows
};

class IShellNotify {
 public:
  virtual ~IShellNotify() = default;
  // NIM_ADD, NIM_MODIFY or NIM_DELETE; FALSE with the last error set on failure.
  virtual BOOL NotifyIcon(DWORD message, const NotifyIconRequest& request) = 0;
  // Shows the menu at the point for its owner window and waits until it closes: the
  // chosen command id, 0 when none was chosen (or no menu can be shown).
  virtual UINT TrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner) = 0;
};

std::shared_ptr<IShellNotify> ShellNotify();
// nullptr: back to the default (no host).
void SetShellNotify(std::shared_ptr<IShellNotify> shell);

// Checks cbSize (one of the four sizes above or the full size of our structure, else
// FALSE with ERROR_INVALID_PARAMETER) and forwards to ShellNotify()->NotifyIcon.
BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

// Shows a pop-up menu through the host. The chosen command arrives as WM_COMMAND
// (posted to the owner); with TPM_RETURNCMD it is returned instead and nothing is
// posted. FALSE/0 when nothing was chosen.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const void* rect);

// The pointer's position on screen as of the last click the host delivered (0, 0
// before any).
BOOL GetCursorPos(POINT* point);
// For hosts: records the pointer position of the click they deliver.
void SetCursorPosFromHost(int x, int y);

// For hosts: posts "TaskbarCreated" to the window, as the shell does when it starts.
void PostTaskbarCreated(HWND hwnd);

}  // namespace Kavrel::Platform
