// The walk over host controllers, hubs and ports (on made-up sysfs trees), and the
// reading of a key type's id text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/UsbFixture.h"
#include "system/UsbDevices.h"

using namespace Kavrel;
using Kavrel::System::EnumUsbDeviceIds;
using Kavrel::System::UsbDeviceId;

namespace {

TEST(UsbKeyIds, PiecesAreCutAtBarsOnly) {
  const struct {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"1234abcd|1234abce", {"1234abcd", "1234abce"}},
      {"", {""}},
      {"a||b|", {"a", "", "b", ""}},
      {"1234abcd,1234abce", {"1234abcd,1234abce"}},
  };
  for (const auto& c : cases) EXPECT_EQ(System::SplitKeyIds(c.text), c.pieces) << c.text;
}

TEST(UsbKeyIds, PiecesParseAsHexadecimalUpToTheFirstOtherCharacter) {
  const struct {
    std::string piece;
    UsbDeviceId id;
  } cases[] = {
      {"1234abcd", 0x1234abcd}, {"0x4B460011", 0x4b460011}, {"  0X10", 0x10},
      {"", 0},                  {"1234abcd,1234abce", 0x1234abcd}, {"zz", 0},
      {"0x", 0},                {"123456789", 0xFFFFFFFFu},        {"4b46 0001", 0x4b46},
  };
  for (const auto& c : cases) EXPECT_EQ(System::ParseUsbDeviceId(c.piece), c.id) << c.piece;
}

// Two controllers; a key and a hub on bus 1, with a hub behind the hub and keys behind
// both; the same key twice (bus 2) and a device whose descriptor could not be read.
void BuildTree(Test::UsbFixture& usb) {
  usb.AddRootHub(1, 4);
  usb.AddDevice("1-1", 0x4b46, 0x0001);
  usb.AddHub("1-2", 4);
  usb.AddHub("1-2.1", 2);
  usb.AddDevice("1-2.1.2", 0x4b46, 0x0011);
  usb.AddDevice("1-2.3", 0x046d, 0xc52b);
  usb.AddRootHub(2, 2);
  usb.AddDevice("2-1", 0x4b46, 0x0001);
  usb.WriteAttribute("2-2", "bDeviceClass", "00\n");  // no descriptor values
}

TEST(UsbWalk, FindsEveryNonHubDeviceOnceInPortOrder) {
  Kavrel::Test::UsbFixture usb;
  BuildTree(usb);
  // Each controller is reached by its HCD name and by its interface path, and walked once.
  EXPECT_EQ(EnumUsbDeviceIds(), (std::vector<UsbDeviceId>{0x4b460001, 0x4b460011, 0x046dc52b, 0x4b460001, 0}));
  EXPECT_TRUE(System::IsUsbDeviceConnected(0x4b460011));
  EXPECT_TRUE(System::IsUsbDeviceConnected(0));  // the failed enumeration
  EXPECT_FALSE(System::IsUsbDeviceConnected(0x05e30608));  // hubs never count
  usb.Remove("1-2");
  EXPECT_FALSE(System::IsUsbDeviceConnected(0x4b460011));
}

TEST(UsbWalk, ControllersBeyondTheTenHcdNamesAreFoundByInterface) {
  Kavrel::Test::UsbFixture usb;
  usb.AddRootHub(12, 1);
  usb.AddDevice("12-1", 0x1234, 0xabcd);
  EXPECT_EQ(EnumUsbDeviceIds(), (std::vector<UsbDeviceId>{0x1234abcd}));
}

TEST(UsbWalk, NoUsbAtAllIsAnEmptyList) {
  Kavrel::Test::UsbFixture usb;
  std::filesystem::remove_all(usb.Root() / "bus");
  EXPECT_TRUE(EnumUsbDeviceIds().empty());
}

TEST(UsbWalk, BrokenTreesGiveFewerDevicesNeverAHang) {
  Kavrel::Test::UsbFixture usb;
  usb.AddRootHub(1, 6);
  usb.WriteAttribute("1-1", "idVendor", "zz\n");  // garbage: failed enumeration
  usb.WriteAttribute("1-1", "idProduct", "0001\n");
  usb.AddHub("1-2", 3);
  usb.WriteAttribute("1-2", "maxchild", "many\n");  // an unreadable hub is skipped
  usb.AddDevice("1-2.1", 0x1111, 0x1111);
  std::filesystem::create_directory_symlink("1-3", usb.Devices() / "1-3");  // a link to itself
  usb.AddHub("1-4", 1);
  usb.WriteAttribute("1-4", "maxchild", "4294967295\n");  // capped at 255 ports
  usb.AddDevice("1-4.200", 0x2222, 0x2222);
  // A chain of hubs deeper than any real tree stops at the depth limit.
  std::string hub = "1-5";
  for (int depth = 0; depth < 40; ++depth, hub += ".1") usb.AddHub(hub, 1);
  usb.AddDevice(hub, 0x3333, 0x3333);
  usb.AddDevice("1-6", 0x4444, 0x4444);
  EXPECT_EQ(EnumUsbDeviceIds(), (std::vector<UsbDeviceId>{0, 0x22222222, 0x44444444}));
}

TEST(UsbWalk, AThousandDevices) {
  Kavrel::Test::UsbFixture usb;
  for (unsigned bus = 1; bus <= 4; ++bus) {
    usb.AddRootHub(bus, 250);
    for (unsigned port = 1; port <= 250; ++port) {
      usb.AddDevice(std::to_string(bus) + "-" + std::to_string(port), static_cast<std::uint16_t>(bus),
                    static_cast<std::uint16_t>(port));
    }
  }
  const auto ids = EnumUsbDeviceIds();
  ASSERT_EQ(ids.size(), 1000u);
  EXPECT_EQ(ids.front(), 0x00010001u);
  EXPECT_EQ(ids.back(), (4u << 16) | 250u);
}

// The real tree, where the machine has USB.
TEST(UsbWalk, RealSysfsSmoke) {
  if (!std::filesystem::exists("/sys/bus/usb/devices")) GTEST_SKIP() << "this machine has no USB";
  ::unsetenv("KAVREL_USB_SYSFS");
  // Whatever is plugged in now is found again by the next walk.
  for (UsbDeviceId id : EnumUsbDeviceIds()) EXPECT_TRUE(System::IsUsbDeviceConnected(id)) << std::hex << id;
}

}  // namespace
