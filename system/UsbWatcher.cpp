#include "system/UsbWatcher.h"

#include "platform/kernel/Trace.h"

namespace Kavrel::System {
namespace {

using namespace Platform;

// The device interface class the watcher registers for.
constexpr GUID kWatchedInterfaceClass = {0x25DBCE51, 0x6C8F, 0x4A72, {0x8A, 0x6D, 0xB5, 0x4C, 0x2B, 0x4F, 0xC8, 0x35}};

std::unique_ptr<CUsbWatcher>& Instance() {
  static auto* watcher = new std::unique_ptr<CUsbWatcher>();
  return *watcher;
}

}  // namespace

std::unique_ptr<CUsbWatcher> CUsbWatcher::Create() {
  std::unique_ptr<CUsbWatcher> watcher(new CUsbWatcher());
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &CUsbWatcher::WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kUsbWatcherClass;
  if (RegisterClassExW(&wc) == 0) {
    // Another part of the process owns the class: subscriptions are kept, but no device
    // change will ever reach them.
    KAVREL_TRACE(system, "USB watcher: window class not registered (%u)", GetLastError());
    return watcher;
  }
  watcher->window_ = CreateWindowExW(0, kUsbWatcherClass, kUsbWatcherWindow, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (!watcher->window_) {
    UnregisterClassW(kUsbWatcherClass, instance);
    return nullptr;
  }
  SetWindowLongPtrW(watcher->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(watcher.get()));
  DEV_BROADCAST_DEVICEINTERFACE_W filter;
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kWatchedInterfaceClass;
  watcher->notification_ = RegisterDeviceNotificationW(watcher->window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!watcher->notification_) KAVREL_TRACE(system, "USB watcher: no device notifications (%u)", GetLastError());
  // The emulated desktop has no message filter for elevated processes: every sender's
  // WM_DEVICECHANGE reaches the window as it is.
  return watcher;
}

CUsbWatcher::~CUsbWatcher() {
  if (notification_) UnregisterDeviceNotification(notification_);
  if (window_) {
    DestroyWindow(window_);
    UnregisterClassW(kUsbWatcherClass, GetModuleHandleW(nullptr));
  }
}

LRESULT CUsbWatcher::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    auto* watcher = reinterpret_cast<CUsbWatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (watcher) {
      // A subscriber may subscribe another: walk by index over the list as it grows.
      for (size_t i = 0; i < watcher->subscribers_.size(); ++i) watcher->subscribers_[i](wParam, lParam);
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool SubscribeDeviceChange(DeviceChangeSubscriber subscriber) {
  std::unique_ptr<CUsbWatcher>& watcher = Instance();
  if (!watcher) {
    watcher = CUsbWatcher::Create();
    if (!watcher) {
      KAVREL_TRACE(system, "USB watcher: the window cannot be created");
      return false;
    }
  }
  watcher->Subscribe(subscriber);
  return true;
}

CUsbWatcher* UsbWatcher() { return Instance().get(); }

void DestroyUsbWatcher() { Instance().reset(); }

}  // namespace Kavrel::System
