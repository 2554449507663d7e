#include "support/UsbFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/TempMachine.h"

namespace Kavrel::Test {
namespace {

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

}  // namespace

UsbFixture::UsbFixture() : root_(MakeTempDir("kavrel-usb")) {
  std::filesystem::create_directories(Devices());
  if (const char* previous = std::getenv("KAVREL_USB_SYSFS")) {
    previous_ = previous;
    hadPrevious_ = true;
  }
  ::setenv("KAVREL_USB_SYSFS", root_.c_str(), 1);
}

UsbFixture::~UsbFixture() {
  if (hadPrevious_) ::setenv("KAVREL_USB_SYSFS", previous_.c_str(), 1);
  else ::unsetenv("KAVREL_USB_SYSFS");
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void UsbFixture::WriteAttribute(const std::string& device, const std::string& name, const std::string& text) {
  std::filesystem::create_directories(Devices() / device);
  std::ofstream(Devices() / device / name, std::ios::binary) << text;
}

void UsbFixture::AddRootHub(unsigned bus, unsigned ports) {
  AddHub("usb" + std::to_string(bus), ports, 0x1d6b, 0x0002);
}

void UsbFixture::AddHub(const std::string& name, unsigned ports, std::uint16_t vendor, std::uint16_t product) {
  AddDevice(name, vendor, product);
  WriteAttribute(name, "bDeviceClass", "09\n");
  WriteAttribute(name, "maxchild", std::to_string(ports) + "\n");
}

void UsbFixture::AddDevice(const std::string& name, std::uint16_t vendor, std::uint16_t product) {
  WriteAttribute(name, "idVendor", Hex4(vendor) + "\n");
  WriteAttribute(name, "idProduct", Hex4(product) + "\n");
  WriteAttribute(name, "bDeviceClass", "00\n");
  WriteAttribute(name, "maxchild", "0\n");
}

void UsbFixture::Remove(const std::string& device) { std::filesystem::remove_all(Devices() / device); }

}  // namespace Kavrel::Test
