// The hub driver over sysfs. Names: a root hub is "usbN" (bus N); port P of hub H holds
// the device "N-P" when H is usbN, else "H.P". The host controller of bus N is
// "\\.\HCD<N-1>" or "\\?\usb#root_hub#usbN#<interface class>"; its driver key name is
// the root hub's real sysfs path, so both names reach the same controller.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/kernel/ServiceHolder.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/usb/UsbHubDriver.h"

namespace Kavrel::Platform {
namespace {

constexpr std::string_view kHcdPrefix = "\\\\.\\HCD";
constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr std::string_view kInterfacePrefix = "\\\\?\\usb#root_hub#";

std::string DevicesFolder() {
  const char* root = std::getenv("KAVREL_USB_SYSFS");
  std::string folder = root && *root ? root : "/sys";
  return folder + "/bus/usb/devices";
}

// A device name as sysfs spells it: no separators, nothing that leaves the folder.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name.size() < 64 && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The text of a small attribute file without its line end; nothing when it cannot be read.
std::optional<std::string> ReadAttribute(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  char buffer[64];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got < 0) return std::nullopt;
  std::string_view text(buffer, static_cast<size_t>(got));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

template <class Number>
std::optional<Number> ParseAttribute(const std::optional<std::string>& text, int base) {
  if (!text || text->empty()) return std::nullopt;
  Number value{};
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<unsigned> BusOfRootHub(std::string_view name) {
  if (!name.starts_with("usb")) return std::nullopt;
  return ParseAttribute<unsigned>(std::string(name.substr(3)), 10);
}

// The root hub that a host controller's name reaches, if that hub exists.
std::optional<std::string> RootHubOf(WStringView wideName) {
  const std::string name = Utf16ToUtf8(wideName);
  std::string hub;
  if (name.starts_with(kHcdPrefix)) {
    const auto index = ParseAttribute<unsigned>(name.substr(kHcdPrefix.size()), 10);
    if (!index || *index >= 1000) return std::nullopt;
    hub = "usb" + std::to_string(*index + 1);
  } else if (name.starts_with(kInterfacePrefix)) {
    const std::string rest = name.substr(kInterfacePrefix.size());
    const size_t hash = rest.find('#');
    if (hash == std::string::npos) return std::nullopt;
    hub = rest.substr(0, hash);
    if (!BusOfRootHub(hub)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  struct stat info{};
  if (::stat((DevicesFolder() + "/" + hub).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return hub;
}

// A hub's name as callers give it, with or without the "\\.\" of an opened path.
std::optional<std::string> HubOf(WStringView wideName) {
  std::string name = Utf16ToUtf8(wideName);
  if (name.starts_with(kDevicePrefix)) name.erase(0, kDevicePrefix.size());
  if (!IsPlainName(name)) return std::nullopt;
  return name;
}

std::string PortDevice(const std::string& hub, ULONG port) {
  if (const auto bus = BusOfRootHub(hub)) return std::to_string(*bus) + "-" + std::to_string(port);
  return hub + "." + std::to_string(port);
}

// Depth of a device below its root hub: "1-2" is 1, "1-2.3" is 2.
int DepthOf(const std::string& device) {
  if (BusOfRootHub(device)) return 0;
  return 1 + static_cast<int>(std::count(device.begin(), device.end(), '.'));
}

class SysfsHubDriver final : public IUsbHubDriver {
 public:
  std::vector<WString> HostControllerInterfaces() override {
    std::vector<unsigned> buses;
    if (DIR* folder = ::opendir(DevicesFolder().c_str())) {
      while (const dirent* entry = ::readdir(folder)) {
        if (const auto bus = BusOfRootHub(entry->d_name)) buses.push_back(*bus);
      }
      ::closedir(folder);
    }
    std::sort(buses.begin(), buses.end());
    std::vector<WString> paths;
    for (unsigned bus : buses) {
      paths.push_back(Utf8ToUtf16(std::string(kInterfacePrefix) + "usb" + std::to_string(bus) + "#") +
                      kUsbHostControllerInterfaceClass);
    }
    return paths;
  }

  bool OpenHostController(WStringView name) override { return RootHubOf(name).has_value(); }

  WString HostControllerDriverKeyName(WStringView name) override {
    const auto hub = RootHubOf(name);
    if (!hub) return {};
    char real[PATH_MAX];
    if (!::realpath((DevicesFolder() + "/" + *hub).c_str(), real)) return {};
    return Utf8ToUtf16(real);
  }

  WString RootHubName(WStringView name) override {
    const auto hub = RootHubOf(name);
    return hub ? Utf8ToUtf16(*hub) : WString();
  }

  bool HubPortCount(WStringView hubName, ULONG* ports) override {
    const auto hub = HubOf(hubName);
    if (!hub || DepthOf(*hub) >= kMaxHubDepth) return false;
    const auto count = ParseAttribute<ULONG>(ReadAttribute(DevicesFolder() + "/" + *hub + "/maxchild"), 10);
    if (!count) return false;
    *ports = std::min(*count, kMaxHubPorts);
    return true;
  }

  bool NodeConnectionInformation(WStringView hubName, ULONG port, UsbNodeConnectionInformation* info) override {
    const auto hub = HubOf(hubName);
    if (!hub || port == 0 || port > kMaxHubPorts) return false;
    UsbNodeConnectionInformation result;
    result.ConnectionIndex = port;
    const std::string device = DevicesFolder() + "/" + PortDevice(*hub, port);
    struct stat status{};
    if (::stat(device.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      *info = result;  // nothing on the port (a link that loops counts as nothing)
      return true;
    }
    const auto vendor = ParseAttribute<WORD>(ReadAttribute(device + "/idVendor"), 16);
    const auto product = ParseAttribute<WORD>(ReadAttribute(device + "/idProduct"), 16);
    if (!vendor || !product) {
      // The device is there but its descriptor could not be read.
      result.ConnectionStatus = DeviceFailedEnumeration;
      *info = result;
      return true;
    }
    result.ConnectionStatus = DeviceConnected;
    result.idVendor = *vendor;
    result.idProduct = *product;
    result.DeviceIsHub = ParseAttribute<unsigned>(ReadAttribute(device + "/bDeviceClass"), 16) == 9u;
    *info = result;
    return true;
  }

  WString NodeConnectionName(WStringView hubName, ULONG port) override {
    UsbNodeConnectionInformation info;
    if (!NodeConnectionInformation(hubName, port, &info) || !info.DeviceIsHub) return {};
    return Utf8ToUtf16(PortDevice(*HubOf(hubName), port));
  }
};

ServiceHolder<IUsbHubDriver>& Holder() {
  static auto* holder = new ServiceHolder<IUsbHubDriver>([]() -> std::shared_ptr<IUsbHubDriver> {
    KAVREL_TRACE(system, "USB devices from %s", DevicesFolder().c_str());
    return std::make_shared<SysfsHubDriver>();
  });
  return *holder;
}

}  // namespace

std::shared_ptr<IUsbHubDriver> UsbHubDriver() { return Holder().Get(); }
void SetUsbHubDriver(std::shared_ptr<IUsbHubDriver> driver) { Holder().Substitute(std::move(driver)); }

}  // namespace Kavrel::Platform
