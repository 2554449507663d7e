/*
 * Walks the USB tree through IUsbHubDriver. UsbWalk opens host controllers by the names HCD0 to
 * HCD9 and then by their interface paths, and skips any controller whose driver key was already
 * walked. From each root hub it descends through child hubs and records an id for each connected
 * non-hub port. Each EnumUsbDeviceIds call keeps its state in its own UsbWalk, while SplitKeyIds
 * and ParseUsbDeviceId turn "|"-separated text into ids.
 */
#include "system/UsbDevices.h"

#include <cctype>
#include <string>

#include "platform/kernel/Trace.h"
#include "platform/usb/UsbHubDriver.h"

namespace Kavrel::System {
namespace {

using Platform::IUsbHubDriver;
using Platform::ULONG;
using Platform::UsbNodeConnectionInformation;
using Platform::WString;

// Ten numbered names are tried, \\.\HCD0 through \\.\HCD9, before the interface paths.
constexpr int kHostControllerNames = 10;

class UsbWalk {
 public:
  explicit UsbWalk(IUsbHubDriver& driver) : driver_(driver) {}

  std::vector<UsbDeviceId> Run() {
    for (int n = 0; n < kHostControllerNames; ++n) {
      const std::string name = "\\\\.\\HCD" + std::to_string(n);
      const WString wide(name.begin(), name.end());
      if (driver_.OpenHostController(wide)) WalkHostController(wide);
    }
    for (const WString& path : driver_.HostControllerInterfaces()) {
      if (driver_.OpenHostController(path)) WalkHostController(path);
    }
    return ids_;
  }

 private:
  void WalkHostController(const WString& name) {
    const WString driverKey = driver_.HostControllerDriverKeyName(name);
    if (driverKey.empty()) return;
    // One controller is reachable by its HCD name and by its interface path.
    for (const WString& walked : walkedControllers_) {
      if (walked == driverKey) return;
    }
    walkedControllers_.push_back(driverKey);
    // The root hub is walked at depth 0; an empty name means the controller gives no hub.
    const WString rootHub = driver_.RootHubName(name);
    if (!rootHub.empty()) WalkHub(rootHub, 0);
  }

  void WalkHub(const WString& hubName, int depth) {
    // The depth cap bounds the recursion, so hubs at kMaxHubDepth or deeper are not read.
    if (depth >= Platform::kMaxHubDepth) return;
    ULONG ports = 0;
    // The port count is asked for with "\\.\" before the hub name, while the per-port queries take
    // the bare name.
    if (!driver_.HubPortCount(u"\\\\.\\" + hubName, &ports)) return;
    // Ports are numbered from 1; a hub that reports zero ports adds nothing.
    for (ULONG port = 1; port <= ports; ++port) {
      UsbNodeConnectionInformation info;
      if (!driver_.NodeConnectionInformation(hubName, port, &info)) continue;
      if (info.DeviceIsHub) {
        const WString child = driver_.NodeConnectionName(hubName, port);
        if (!child.empty()) WalkHub(child, depth + 1);
      } else if (info.ConnectionStatus != Platform::NoDeviceConnected) {
        // The vendor id is widened before the shift so it is not lost: vendor 0x1234 and product
        // 0x5678 give 0x12345678.
        ids_.push_back((UsbDeviceId{info.idVendor} << 16) | info.idProduct);
      }
    }
  }

  IUsbHubDriver& driver_;
  std::vector<WString> walkedControllers_;
  std::vector<UsbDeviceId> ids_;
};

}  // namespace

std::vector<UsbDeviceId> EnumUsbDeviceIds() {
  const auto driver = Platform::UsbHubDriver();
  std::vector<UsbDeviceId> ids = UsbWalk(*driver).Run();
  KAVREL_TRACE(system, "USB walk: %zu devices", ids.size());
  return ids;
}

// Every call runs a complete new walk of the tree.
bool IsUsbDeviceConnected(UsbDeviceId id) {
  for (UsbDeviceId found : EnumUsbDeviceIds()) {
    if (found == id) return true;
  }
  return false;
}

// The text is cut at every bar, keeping empty pieces: "" gives one empty piece, "a||b" gives "a",
// "" and "b", and a trailing bar gives a trailing empty piece.
std::vector<std::string> SplitKeyIds(std::string_view keyIds) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t bar = keyIds.find('|', start);
    pieces.emplace_back(keyIds.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return pieces;
    start = bar + 1;
  }
}

// The "0x" prefix is skipped only when a hex digit follows, so "0xg" reads the single 0 and gives
// 0. "-1" reads 1 and negates it to 0xFFFFFFFF.
UsbDeviceId ParseUsbDeviceId(std::string_view piece) {
  size_t i = 0;
  while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
  // strtoul takes a sign too; a minus negates the value modulo 2^32.
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  const auto isHex = [&](size_t at) { return at < piece.size() && std::isxdigit(static_cast<unsigned char>(piece[at])); };
  if (i + 1 < piece.size() && piece[i] == '0' && (piece[i + 1] == 'x' || piece[i + 1] == 'X') && isHex(i + 2)) i += 2;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; isHex(i); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(piece[i])));
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    // Clamping keeps value*16 within 64 bits for any number of further digits; an overflow gives
    // 0xFFFFFFFF even when a minus sign was read.
    if (value > 0xFFFFFFFFu) overflow = true, value = 0xFFFFFFFFu;
  }
  if (overflow) return 0xFFFFFFFFu;
  return negative ? static_cast<UsbDeviceId>(0u - static_cast<UsbDeviceId>(value)) : static_cast<UsbDeviceId>(value);
}

}  // namespace Kavrel::System
