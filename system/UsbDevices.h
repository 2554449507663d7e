// The USB devices attached to the computer, by their device ids: (idVendor << 16) |
// idProduct from the device descriptor of every non-hub device on any port of any hub
// below any host controller. Every call walks the whole tree again; the walk keeps its
// state per call, so walks on several threads may overlap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kavrel::System {

using UsbDeviceId = std::uint32_t;

// The ids found, in discovery order with duplicates kept (two identical keys give the
// id twice). A port whose device failed enumeration counts with the id 0. Controllers,
// hubs and ports that cannot be read are skipped: fewer ids, never an error.
std::vector<UsbDeviceId> EnumUsbDeviceIds();

// Whether a full walk finds the id.
bool IsUsbDeviceConnected(UsbDeviceId id);

// A key type's "keyid" text cut at every "|": empty pieces count, "," is no separator.
std::vector<std::string> SplitKeyIds(std::string_view keyIds);
// One piece as an unsigned hexadecimal number, as strtoul with base 16 reads it: leading
// blanks skipped, an optional 0x, up to the first character that is not a digit; an
// empty piece gives 0, an out-of-range value 0xFFFFFFFF.
UsbDeviceId ParseUsbDeviceId(std::string_view piece);

}  // namespace Kavrel::System
