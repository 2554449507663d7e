/*
 * Keeps the tray icons in one map from id to CTrayIcon, where each icon owns a hidden window and
 * the NOTIFYICONDATAW given to Shell_NotifyIconW. Notify finds or creates the icon for a request's
 * id, copies the request into its data and passes the action to the shell; NIM_DELETE also
 * destroys the object. WindowProc, shared by every hidden window, adds each icon again on
 * TaskbarCreated. It turns the callback message into a call to the icon's callback with the cursor
 * position and routes other messages to the callback of the icon owning the window. DeleteAll
 * empties the map and removes each icon from the shell.
 */
#include "tray/TrayIcon.h"

#include <algorithm>
#include <map>

#include "platform/kernel/Trace.h"

namespace Kavrel {

using namespace Platform;

namespace {

// One thread owns the icons: the message loop's.
std::map<WORD, std::unique_ptr<CTrayIcon>>& Icons() {
  // Allocated once and never freed, so the map stays usable to the end of the process.
  static auto* icons = new std::map<WORD, std::unique_ptr<CTrayIcon>>();
  return *icons;
}

UINT TaskbarCreatedMessage() {
  // Registered on the first call; WindowProc compares each message with this one id.
  static const UINT message = RegisterWindowMessageW(u"TaskbarCreated");
  return message;
}

bool ClassRegistered() {
  WNDCLASSEXW existing;
  // The class is registered only when a first Create finds it missing; later icons reuse it.
  return GetClassInfoExW(GetModuleHandleW(nullptr), kTrayWindowClass, &existing) != FALSE_;
}

}  // namespace

DWORD NotifyIconDataSize(const DLLVERSIONINFO& v) {
  // Versions 6.0 build 6 and later, or 6.1 and above, get V4: 6.0.5 gets V3 and 6.1 gets V4.
  if (v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && (v.dwMinorVersion > 0 || v.dwBuildNumber >= 6)))
    return NOTIFYICONDATAW_V4_SIZE;
  if (v.dwMajorVersion == 6) return NOTIFYICONDATAW_V3_SIZE;
  if (v.dwMajorVersion == 5) return NOTIFYICONDATAW_V2_SIZE;
  return NOTIFYICONDATAW_V1_SIZE;
}

std::unique_ptr<CTrayIcon> CTrayIcon::Create() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!ClassRegistered()) {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = &CTrayIcon::WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kTrayWindowClass;
    RegisterClassExW(&wc);
  }
  const HWND window = CreateWindowExW(0, kTrayWindowClass, kTrayWindowName, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (!window) return nullptr;
  // The message needs no filter here: every window of ours receives registered messages.
  TaskbarCreatedMessage();

  std::unique_ptr<CTrayIcon> icon(new CTrayIcon());
  icon->window_ = window;
  DLLVERSIONINFO version;
  // cbSize tells the shell which layout of the structure is passed.
  icon->data_.cbSize = SUCCEEDED(ShellDllGetVersion(&version)) ? NotifyIconDataSize(version) : 0;
  icon->data_.hWnd = window;
  return icon;
}

CTrayIcon::~CTrayIcon() {
  if (data_.hIcon) DestroyIcon(data_.hIcon);
  if (window_) DestroyWindow(window_);
}

void CTrayIcon::CopyRequest(const TrayIconRequest& request) {
  data_.uID = request.iconId;
  // The flags are rebuilt for each request, so only the tooltip and icon this request carries are
  // sent as changed.
  data_.uFlags = NIF_MESSAGE;
  data_.uCallbackMessage = kTrayCallbackMessage;
  if (request.tooltip) {
    data_.uFlags |= NIF_TIP;
    // szTip holds 127 characters and the terminator; a longer text is cut.
    const std::size_t count = std::min(request.tooltip->size(), std::size(data_.szTip) - 1);
    // Clearing first stops a longer earlier tooltip from leaving a tail, for example 200
    // characters cut to 127.
    std::fill(std::begin(data_.szTip), std::end(data_.szTip), u'\0');
    std::copy_n(request.tooltip->begin(), count, data_.szTip);
  }
  if (request.iconResourceId != 0) {
    // A new icon handle replaces the previous one, which is destroyed.
    if (data_.hIcon) DestroyIcon(data_.hIcon);
    data_.uFlags |= NIF_ICON;
    data_.hIcon = LoadIconW(request.module, MAKEINTRESOURCEW(request.iconResourceId));
  }
  // Each request replaces the callback, null included.
  callback_ = request.callback;
}

BOOL CTrayIcon::Notify(const TrayIconRequest& request, DWORD action) {
  auto& icons = Icons();
  auto it = icons.find(request.iconId);
  if (it == icons.end()) {
    std::unique_ptr<CTrayIcon> icon = Create();
    if (!icon) {
      KAVREL_TRACE(shell, "tray icon %u: no window (error %u)", request.iconId, GetLastError());
      return FALSE_;
    }
    it = icons.emplace(request.iconId, std::move(icon)).first;
  }
  CTrayIcon& icon = *it->second;
  icon.CopyRequest(request);
  const BOOL result = Shell_NotifyIconW(action, &icon.data_);
  KAVREL_TRACE(shell, "tray icon %u: action %u -> %d", request.iconId, action, result);
  if (action == NIM_DELETE) {
    // Out of the map before its window goes, so the window's last messages find no icon.
    std::unique_ptr<CTrayIcon> gone = std::move(it->second);
    // At the end of this block, gone destroys the object, its icon handle and its window.
    icons.erase(it);
  }
  return result;
}

void CTrayIcon::DeleteAll() {
  auto& icons = Icons();
  // The map is emptied before the shell calls, so messages arriving meanwhile find no icon. The
  // objects and windows are destroyed when gone leaves scope.
  auto gone = std::move(icons);
  icons.clear();
  for (auto& [id, icon] : gone) Shell_NotifyIconW(NIM_DELETE, &icon->data_);
}

HWND CTrayIcon::WindowOf(WORD iconId) {
  const auto it = Icons().find(iconId);
  return it == Icons().end() ? nullptr : it->second->window_;
}

LRESULT CTrayIcon::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& icons = Icons();
  if (message == TaskbarCreatedMessage()) {
    // The taskbar was (re)made: every icon goes back in.
    for (auto& [id, icon] : icons) Shell_NotifyIconW(NIM_ADD, &icon->data_);
    return 0;
  }
  if (message == kTrayCallbackMessage) {
    // For the callback message, wParam holds the icon's uID and lParam the mouse message.
    const auto it = icons.find(static_cast<WORD>(wParam));
    if (it == icons.end() || !it->second->callback_) return 0;
    POINT pt;
    GetCursorPos(&pt);
    // The cursor position is packed into 16-bit halves as for a mouse message: x -5 becomes 0xFFFB
    // in the low word.
    const LPARAM position = static_cast<LPARAM>((pt.x & 0xFFFF) | ((pt.y & 0xFFFF) << 16));
    bool handled = true;
    const LRESULT result =
        it->second->callback_(static_cast<UINT>(wParam), hwnd, static_cast<UINT>(lParam), 0, position, &handled);
    return handled ? result : 0;
  }
  // Only the first icon whose window is hwnd is asked. If it clears handled, the message goes to
  // DefWindowProcW.
  for (auto& [id, icon] : icons) {
    if (icon->window_ != hwnd || !icon->callback_) continue;
    bool handled = true;
    const LRESULT result = icon->callback_(id, hwnd, message, wParam, lParam, &handled);
    if (handled) return result;
    break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace Kavrel
