// Icons in the notification area, one hidden window each. A request names the icon by a
// 16-bit id of the caller's choosing; the first request for an id makes its object
// (the window "KavrelOstrel" of the class "Message" and a NOTIFYICONDATAW sized by the
// shell's version). The window procedure hands the icon's clicks, and every other
// message of the window, to the request's callback, and adds every icon again when the
// shell says "TaskbarCreated".
#pragma once

#include <memory>
#include <optional>

#include "platform/shellnotify/ShellNotify.h"
#include "platform/user/Window.h"

namespace Kavrel {

// The callback of an icon: (icon id, window, message, first parameter, second parameter,
// handled flag preset to true). Its result is the window procedure's while it leaves the
// flag set. For a click, message is the mouse message and the second parameter the
// pointer's position, x in the low and y in the high 16 bits.
using TrayNotifyCallback = Platform::LRESULT (*)(Platform::UINT iconId, Platform::HWND hwnd, Platform::UINT message,
                                                 Platform::WPARAM wParam, Platform::LPARAM lParam, bool* handled);

struct TrayIconRequest {
  Platform::WORD iconId = 0;
  Platform::HMODULE module = nullptr;    // holds the icon resource
  Platform::WORD iconResourceId = 0;     // 0: no icon in this request
  std::optional<Platform::WString> tooltip;
  TrayNotifyCallback callback = nullptr;
};

// The callback message of every icon.
constexpr Platform::UINT kTrayCallbackMessage = Platform::WM_APP;
// Window class and name of the hidden windows.
inline constexpr Platform::WCHAR kTrayWindowClass[] = u"Message";
inline constexpr Platform::WCHAR kTrayWindowName[] = u"KavrelOstrel";

// NOTIFYICONDATAW's size for a shell of this version: 956 from 6.0.6, 952 for other 6.0
// versions, 936 for version 5, 152 before.
Platform::DWORD NotifyIconDataSize(const Platform::DLLVERSIONINFO& version);

class CTrayIcon {
 public:
  // NIM_ADD, NIM_MODIFY or NIM_DELETE for the request's icon: the result of
  // Shell_NotifyIconW, FALSE when the icon's window cannot be made. After NIM_DELETE the
  // icon's object is gone.
  static Platform::BOOL Notify(const TrayIconRequest& request, Platform::DWORD action);
  // Deletes every icon and its window (at the program's end).
  static void DeleteAll();
  // The hidden window of an icon (null when there is none).
  static Platform::HWND WindowOf(Platform::WORD iconId);

  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

 private:
  CTrayIcon() = default;
  // The object of a new id, or null when its window cannot be made.
  static std::unique_ptr<CTrayIcon> Create();
  void CopyRequest(const TrayIconRequest& request);
  static Platform::LRESULT WindowProc(Platform::HWND hwnd, Platform::UINT message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam);

  Platform::HWND window_ = nullptr;
  Platform::NOTIFYICONDATAW data_;
  TrayNotifyCallback callback_ = nullptr;
};

}  // namespace Kavrel
