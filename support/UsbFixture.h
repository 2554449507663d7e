// A made-up sysfs USB tree for tests, benchmarks and the demo's checks: root hubs
// "usbN", devices by port path ("1-2", "1-2.3") with the attribute files the walk reads.
// The object points KAVREL_USB_SYSFS at the tree while it lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Kavrel::Test {

class UsbFixture {
 public:
  UsbFixture();
  ~UsbFixture();
  UsbFixture(const UsbFixture&) = delete;
  UsbFixture& operator=(const UsbFixture&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Devices() const { return root_ / "bus/usb/devices"; }

  void AddRootHub(unsigned bus, unsigned ports);
  void AddHub(const std::string& name, unsigned ports, std::uint16_t vendor = 0x05e3, std::uint16_t product = 0x0608);
  void AddDevice(const std::string& name, std::uint16_t vendor, std::uint16_t product);
  // One attribute file with any text (garbage included).
  void WriteAttribute(const std::string& device, const std::string& name, const std::string& text);
  void Remove(const std::string& device);

 private:
  std::filesystem::path root_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace Kavrel::Test
