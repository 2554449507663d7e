// Reading kernel uevent datagrams, and what a registration refuses.
#include <gtest/gtest.h>

#include <string>

#include "platform/usb/DeviceNotification.h"
#include "platform/user/Window.h"

using namespace Kavrel::Platform;

namespace {

// Builds a uevent datagram by ending each field with a NUL, so {"a", "b"} becomes "a\0b\0".
std::string Datagram(std::initializer_list<std::string> fields) {
  std::string datagram;
  for (const std::string& field : fields) datagram += field + '\0';
  return datagram;
}

// A datagram is an "action@devpath" header followed by KEY=VALUE fields. The good one yields its
// DEVPATH and PRODUCT and, being an added usb_device, maps to DBT_DEVICEARRIVAL.
TEST(Uevents, WellFormedOnesOnly) {
  const std::string good = Datagram({"add@/devices/usb1/1-1", "ACTION=add", "DEVPATH=/devices/usb1/1-1",
                                     "SUBSYSTEM=usb", "DEVTYPE=usb_device", "PRODUCT=4b46/1/100", "SEQNUM=7"});
  const auto event = ParseUevent(good);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->devpath, "/devices/usb1/1-1");
  EXPECT_EQ(event->product, "4b46/1/100");
  EXPECT_EQ(DeviceChangeEventCode(*event), DBT_DEVICEARRIVAL);

  // Each bad datagram breaks one rule. Cutting 3 bytes turns the last field "SEQNUM=7\0" into
  // "SEQNUM" with no '=' and no final NUL. The header action must match ACTION, every field needs
  // '=', and DEVPATH is required. The libudev-format message is refused, as is one whose last
  // field alone is kMaxUeventSize + 2 characters.
  const struct {
    const char* what;
    std::string datagram;
  } bad[] = {
      {"truncated", good.substr(0, good.size() - 3)},
      {"empty", ""},
      {"no header", Datagram({"ACTION=add", "DEVPATH=/x"})},
      {"header and fields disagree", Datagram({"add@/devices/a", "ACTION=remove", "DEVPATH=/devices/a"})},
      {"a field without =", Datagram({"add@/x", "ACTION=add", "DEVPATH=/x", "garbage"})},
      {"no DEVPATH", Datagram({"add@/x", "ACTION=add"})},
      {"libudev's own", std::string("libudev\0\xfe\xed\xca\xfe", 12) + '\0'},
      {"too long", Datagram({"add@/x", "ACTION=add", "DEVPATH=/x", "X=" + std::string(kMaxUeventSize, 'a')})},
  };
  for (const auto& c : bad) EXPECT_FALSE(ParseUevent(c.datagram)) << c.what;
}

// In these cases only a usb_device with "add" or "remove" gets an arrival or removal code. Any
// other action, a usb_interface, or another subsystem gives DBT_DEVNODES_CHANGED.
TEST(Uevents, OnlyUsbDevicesArriveAndLeave) {
  const struct {
    const char* action;
    const char* subsystem;
    const char* devtype;
    WPARAM code;
  } cases[] = {
      {"add", "usb", "usb_device", DBT_DEVICEARRIVAL},
      {"remove", "usb", "usb_device", DBT_DEVICEREMOVECOMPLETE},
      {"bind", "usb", "usb_device", DBT_DEVNODES_CHANGED},
      {"add", "usb", "usb_interface", DBT_DEVNODES_CHANGED},
      {"change", "net", "", DBT_DEVNODES_CHANGED},
  };
  for (const auto& c : cases) {
    Uevent event{c.action, "/devices/x", c.subsystem, c.devtype, ""};
    EXPECT_EQ(DeviceChangeEventCode(event), c.code) << c.action << " " << c.subsystem << " " << c.devtype;
  }
}

// Registration refuses a handle that no created window has, with ERROR_INVALID_WINDOW_HANDLE. It
// refuses a filter whose device type is not DBT_DEVTYP_DEVICEINTERFACE with
// ERROR_INVALID_PARAMETER. Only with both right does a handle come back.
TEST(DeviceNotifications, RegistrationNeedsAWindowAndAnInterfaceFilter) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter;
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // 0x4321 was never returned by CreateWindowExW, so it names no window.
  EXPECT_EQ(RegisterDeviceNotificationW(reinterpret_cast<HWND>(std::intptr_t{0x4321}), &filter,
                                        DEVICE_NOTIFY_WINDOW_HANDLE),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"KavrelNotifyTest";
  // The class must be registered first so that CreateWindowExW can find it by name.
  ASSERT_NE(RegisterClassExW(&wc), 0);
  const HWND window = CreateWindowExW(0, u"KavrelNotifyTest", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  filter.dbcc_devicetype = 2;
  EXPECT_EQ(RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A handle that registration never returned cannot be unregistered.
  EXPECT_FALSE(UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(std::intptr_t{0x99})));
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  const HDEVNOTIFY handle = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(handle, nullptr);
  // A live registration has a nonzero port; once unregistered it reads 0.
  EXPECT_NE(DeviceNotificationPort(handle), 0u);
  EXPECT_TRUE(UnregisterDeviceNotification(handle));
  EXPECT_EQ(DeviceNotificationPort(handle), 0u);
  // Destroying the window and unregistering the class frees the class name for any later
  // registration.
  DestroyWindow(window);
  UnregisterClassW(u"KavrelNotifyTest", nullptr);
}

}  // namespace
