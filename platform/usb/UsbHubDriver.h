// The USB host controllers, hubs and ports of the computer, as the hub driver's device
// requests report them. On Linux they come from sysfs (<root>/bus/usb/devices, root
// KAVREL_USB_SYSFS, default /sys): each root hub "usbN" stands for a host controller
// (reachable as "\\.\HCD<N-1>" and by an interface path), hubs are devices of class 09,
// and port P of hub H holds the device "H.P" ("N-P" on root hub usbN).
//
// Nothing is cached: every query reads sysfs again, so a tree that changes between two
// queries is seen as it is now. Names and paths that do not exist, attribute files that
// are missing or hold garbage, and loops through symlinks give a failed query (false or
// an empty name), never an error of another kind.
#pragma once

#include <memory>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// The host controllers' device interface class {3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}.
inline constexpr WCHAR kUsbHostControllerInterfaceClass[] = u"{3abf6f2d-71c4-462a-8a92-1e6861e6af27}";

// USB_CONNECTION_STATUS.
enum USB_CONNECTION_STATUS : ULONG {
  NoDeviceConnected = 0,
  DeviceConnected = 1,
  DeviceFailedEnumeration = 2,
};

// The fields of USB_NODE_CONNECTION_INFORMATION(_EX) that callers read.
struct UsbNodeConnectionInformation {
  ULONG ConnectionIndex = 0;
  WORD idVendor = 0;   // from the device descriptor; 0 when it could not be read
  WORD idProduct = 0;
  bool DeviceIsHub = false;
  USB_CONNECTION_STATUS ConnectionStatus = NoDeviceConnected;
};

// Hubs never have more ports than a descriptor's byte can count; deeper chains than
// this are not walked (USB allows five hubs between a device and its root).
inline constexpr ULONG kMaxHubPorts = 255;
inline constexpr int kMaxHubDepth = 16;

class IUsbHubDriver {
 public:
  virtual ~IUsbHubDriver() = default;

  // The device paths of the present host-controller interfaces, in bus order.
  virtual std::vector<WString> HostControllerInterfaces() = 0;
  // Whether a host controller of that name ("\\.\HCDn" or an interface path) exists.
  virtual bool OpenHostController(WStringView name) = 0;
  // IOCTL_GET_HCD_DRIVERKEY_NAME: the controller's identity, the same by every name.
  virtual WString HostControllerDriverKeyName(WStringView name) = 0;
  // IOCTL_USB_GET_ROOT_HUB_NAME.
  virtual WString RootHubName(WStringView name) = 0;
  // IOCTL_USB_GET_NODE_INFORMATION: false when the hub cannot be read; the port count
  // is bNumberOfPorts (at most kMaxHubPorts).
  virtual bool HubPortCount(WStringView hubName, ULONG* ports) = 0;
  // IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX for one port (1-based).
  virtual bool NodeConnectionInformation(WStringView hubName, ULONG port, UsbNodeConnectionInformation* info) = 0;
  // IOCTL_USB_GET_NODE_CONNECTION_NAME: the name of the hub on that port, else empty.
  virtual WString NodeConnectionName(WStringView hubName, ULONG port) = 0;
};

// The hub driver in use (sysfs by default); tests may substitute their own.
std::shared_ptr<IUsbHubDriver> UsbHubDriver();
void SetUsbHubDriver(std::shared_ptr<IUsbHubDriver> driver);

}  // namespace Kavrel::Platform
