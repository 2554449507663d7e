// The device-change watcher: a hidden top-level window (class "Message", name
// "KavrelUSBWatcher") registered for device notifications, whose procedure passes every
// WM_DEVICECHANGE, whatever its event code, to every subscriber in subscription order,
// on the window's thread. Nothing is filtered or coalesced.
#pragma once

#include <memory>
#include <vector>

#include "platform/usb/DeviceNotification.h"
#include "platform/user/Window.h"

namespace Kavrel::System {

// A subscriber gets the message's wParam (event code) and lParam (event data, valid
// for the call only); what it returns is ignored.
using DeviceChangeSubscriber = Platform::LRESULT (*)(Platform::WPARAM, Platform::LPARAM);

inline constexpr Platform::WCHAR kUsbWatcherClass[] = u"Message";
inline constexpr Platform::WCHAR kUsbWatcherWindow[] = u"KavrelUSBWatcher";

class CUsbWatcher {
 public:
  // Creates the window on the calling thread. When the class cannot be registered the
  // watcher has no window and never calls anyone; a failed notification registration
  // leaves the window without events. Fails (null) only when the window cannot be
  // created.
  static std::unique_ptr<CUsbWatcher> Create();
  ~CUsbWatcher();
  CUsbWatcher(const CUsbWatcher&) = delete;
  CUsbWatcher& operator=(const CUsbWatcher&) = delete;

  void Subscribe(DeviceChangeSubscriber subscriber) { subscribers_.push_back(subscriber); }

  Platform::HWND Window() const { return window_; }
  Platform::HDEVNOTIFY Notification() const { return notification_; }

 private:
  CUsbWatcher() = default;
  static Platform::LRESULT WindowProc(Platform::HWND, Platform::UINT, Platform::WPARAM, Platform::LPARAM);

  Platform::HWND window_ = nullptr;
  Platform::HDEVNOTIFY notification_ = nullptr;
  std::vector<DeviceChangeSubscriber> subscribers_;
};

// Appends the subscriber to the process's watcher, creating the watcher on first use
// (on the calling thread, which must run a message loop). False when the watcher's
// window cannot be created; a later call tries again.
bool SubscribeDeviceChange(DeviceChangeSubscriber subscriber);

// The process's watcher, null before the first subscription.
CUsbWatcher* UsbWatcher();
// Destroys the process's watcher (at exit; tests). Its window's thread only.
void DestroyUsbWatcher();

}  // namespace Kavrel::System
