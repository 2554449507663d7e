// Device-change notifications for windows, as RegisterDeviceNotificationW gives them:
// every device event the kernel reports becomes one WM_DEVICECHANGE sent to the
// window, on the window's thread, in the order the kernel reported them.
//
// Events come from the kernel's uevent netlink socket (NETLINK_KOBJECT_UEVENT, the
// kernel's multicast group). A USB device ("SUBSYSTEM=usb", "DEVTYPE=usb_device")
// arriving or leaving is DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE with a
// DEV_BROADCAST_DEVICEINTERFACE_W in lParam (valid for the call only); every other event
// is DBT_DEVNODES_CHANGED with lParam 0. A datagram that is not a well-formed uevent
// (truncated, not NUL-separated, larger than kMaxUeventSize) is dropped and the
// listening goes on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/user/Messages.h"

namespace Kavrel::Platform {

struct HDEVNOTIFY__;
using HDEVNOTIFY = HDEVNOTIFY__*;

// WM_DEVICECHANGE event codes (wParam).
constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0;

struct GUID {
  DWORD Data1 = 0;
  WORD Data2 = 0;
  WORD Data3 = 0;
  BYTE Data4[8] = {};
};

// The filter of RegisterDeviceNotificationW, and the record of arrival and removal
// events (the name runs past the end of the record, zero-terminated).
struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size = 0;
  DWORD dbcc_devicetype = 0;
  DWORD dbcc_reserved = 0;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1] = {};
};

// Registers the window for device events. Null with ERROR_INVALID_WINDOW_HANDLE for a
// window that does not exist, ERROR_INVALID_PARAMETER for a filter other than a device
// interface one or flags other than DEVICE_NOTIFY_WINDOW_HANDLE, or the error of the
// socket (as a Win32 error) when the kernel's events cannot be received.
HDEVNOTIFY RegisterDeviceNotificationW(HWND recipient, const void* filter, DWORD flags);
// Stops the events; none is sent after it returns. FALSE for an unknown handle.
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

// The netlink port the registration receives on: tests (as root) send synthetic
// uevents straight to it, so that they reach this registration only.
std::uint32_t DeviceNotificationPort(HDEVNOTIFY handle);

// The largest datagram taken as a uevent (the kernel's own are at most 2 KiB).
constexpr size_t kMaxUeventSize = 16 * 1024;

// One kernel uevent: "ACTION@DEVPATH" and the KEY=VALUE pairs that follow it.
struct Uevent {
  std::string action;
  std::string devpath;
  std::string subsystem;
  std::string devtype;
  std::string product;  // "vendor/product/bcdDevice" in hexadecimal, USB devices only
};
// Nothing when the datagram is not one: no "@" header, a field without "=" or not
// NUL-terminated, no ACTION or DEVPATH, or a libudev datagram.
std::optional<Uevent> ParseUevent(std::span<const char> datagram);

// The WM_DEVICECHANGE event code of a uevent.
WPARAM DeviceChangeEventCode(const Uevent& event);

}  // namespace Kavrel::Platform
