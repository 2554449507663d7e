// Get_DeviceInfo: the device description (argument true) and the activity record
// (false) that the page sends to the bank's server, as JSON text written by jsoncpp's
// styled writer (members in key order, three-space indentation). Every key is always
// there; a source that fails gives its empty value ("Unknown" for the computer name).
//
// The report lives in app/ because the activity record keeps "lasttime" in the settings
// store; the facts come through DeviceSources so that tests can give their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/Commands.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// Where the report's facts come from; each text in the ANSI code page.
struct DeviceSources {
  std::function<std::string()> diskSerial;
  std::function<bool(std::string*)> processorId;  // false: the query failed
  std::function<bool(std::string*)> biosSerial;
  std::function<std::string()> productUuid;  // the WMI tool's answer
  std::function<std::string()> computerName;
  std::function<std::string()> osName;  // UTF-8
  std::function<std::string()> hostAddresses;
  std::function<std::string()> hardwareAddresses;
  std::function<std::string()> ieVersion;
};

// The real computer's sources.
DeviceSources SystemDeviceSources();

// MD5 (lower-case hex) of the disk serial, the processor id and the BIOS serial.
std::string DeviceIdentifier(const DeviceSources& sources);

// jsoncpp's styled text (UTF-8) of an object of string members in the ANSI code page.
std::string StyledJson(const std::map<std::string, std::string>& members);

std::string DeviceDescription(const DeviceSources& sources);
// The record at time `now` with the previous record's time `last` (0: none).
std::string ActivityRecord(const DeviceSources& sources, std::uint32_t now, std::uint32_t last);
// "1" on the first record, one in the same second, or one more than a day after the last.
std::string Vitality(std::uint32_t now, std::uint32_t last);

// The command: the description or, storing the time as "lasttime", the record, as
// UTF-16 text.
VARIANT GetDeviceInfoCommand(const VARIANT& description, const DeviceSources& sources);
VARIANT GetDeviceInfoCommand(const VARIANT& description);

}  // namespace Kavrel
