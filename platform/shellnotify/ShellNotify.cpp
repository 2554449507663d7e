/*
 * Validates notification-area calls and hands them to the process's IShellNotify host. The default
 * host shows nothing and fails every icon call. Shell_NotifyIconW copies only the fields that the
 * caller's flags and size make valid into a NotifyIconRequest. TrackPopupMenu asks the host for a
 * command, then either returns it or posts it as WM_COMMAND. Hosts store the pointer position of
 * each click they deliver, and GetCursorPos reads it back.
 */
#include "platform/shellnotify/ShellNotify.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/kernel/ServiceHolder.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Platform {
namespace {

// No notification area: nothing is shown, as while the taskbar is not running.
class NoHostShellNotify final : public IShellNotify {
 public:
  BOOL NotifyIcon(DWORD message, const NotifyIconRequest& request) override {
    KAVREL_TRACE(shell, "Shell_NotifyIconW(%u, id %u): no notification area", message, request.id);
    // ERROR_TIMEOUT is also the error the desktop host gives while no tray host is present.
    SetLastError(ERROR_TIMEOUT);
    return FALSE_;
  }
  // 0 means no command was chosen.
  UINT TrackPopupMenu(HMENU, UINT, int, int, HWND) override { return 0; }
};

// These are atomic so that a host storing a click and a caller reading the position do not race on
// either coordinate.
std::atomic<LONG> g_cursorX{0};
std::atomic<LONG> g_cursorY{0};

bool KnownSize(DWORD size) {
  return size == NOTIFYICONDATAW_V1_SIZE || size == NOTIFYICONDATAW_V2_SIZE || size == NOTIFYICONDATAW_V3_SIZE ||
         size == NOTIFYICONDATAW_V4_SIZE || size == sizeof(NOTIFYICONDATAW);
}


}  // namespace

HRESULT ShellDllGetVersion(DLLVERSIONINFO* info) {
  if (!info || info->cbSize != sizeof(DLLVERSIONINFO)) return E_INVALIDARG;
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 6001;
  info->dwPlatformID = 2;  // DLLVER_PLATFORM_NT
  return S_OK;
}

namespace {

ServiceHolder<IShellNotify>& Holder() {
  static auto* holder = new ServiceHolder<IShellNotify>(
      []() -> std::shared_ptr<IShellNotify> { return std::make_shared<NoHostShellNotify>(); });
  return *holder;
}

}  // namespace

std::shared_ptr<IShellNotify> ShellNotify() { return Holder().Get(); }
void SetShellNotify(std::shared_ptr<IShellNotify> shell) { Holder().Substitute(std::move(shell)); }

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
  // Message values above NIM_DELETE (2) are rejected.
  if (!data || !KnownSize(data->cbSize) || message > NIM_DELETE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  NotifyIconRequest request;
  request.hwnd = data->hWnd;
  request.id = data->uID;
  // Only the three flags handled here reach the host; any other bits are dropped.
  request.flags = data->uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
  if (request.flags & NIF_MESSAGE) request.callbackMessage = data->uCallbackMessage;
  if (request.flags & NIF_ICON) request.iconFile = GetIconFileImage(data->hIcon);
  if (request.flags & NIF_TIP) {
    // The first size holds a tooltip of 64 characters, the later ones 128.
    const std::size_t room = data->cbSize == NOTIFYICONDATAW_V1_SIZE ? 64 : 128;
    const WCHAR* end = std::find(data->szTip, data->szTip + room, u'\0');
    // With the first size, room is 64. A tip with no terminator among its 64 characters has end at
    // szTip + 64 and is cut to 63 characters.
    request.tip.assign(data->szTip, std::min<std::size_t>(end - data->szTip, room - 1));
  }
  return ShellNotify()->NotifyIcon(message, request);
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const void*) {
  // A negative item count is taken as an invalid menu handle.
  if (GetMenuItemCount(menu) < 0) return FALSE_;
  const UINT chosen = ShellNotify()->TrackPopupMenu(menu, flags, x, y, owner);
  KAVREL_TRACE(shell, "TrackPopupMenu: command %u", chosen);
  // With TPM_RETURNCMD, the command id itself is the return value, 0 when nothing was chosen.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen != 0 && owner) PostMessageW(owner, WM_COMMAND, chosen, 0);
  return chosen != 0 ? TRUE_ : FALSE_;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  point->x = g_cursorX.load();
  point->y = g_cursorY.load();
  return TRUE_;
}

void SetCursorPosFromHost(int x, int y) {
  g_cursorX.store(x);
  g_cursorY.store(y);
}

void PostTaskbarCreated(HWND hwnd) {
  // The message id is registered once, on the first call.
  static const UINT taskbarCreated = RegisterWindowMessageW(u"TaskbarCreated");
  PostMessageW(hwnd, taskbarCreated, 0, 0);
}

}  // namespace Kavrel::Platform
