/*
 * Builds the two answers of Get_DeviceInfo from a DeviceSources set. Each report reads the
 * identity facts once, hashes them into the device id, and collects its members in a key-sorted
 * map of ANSI texts that StyledJson turns into UTF-8 JSON. For the activity record,
 * GetDeviceInfoCommand reads the stored "lasttime" and overwrites it with the current time before
 * building, so Vitality compares against the previous call.
 */
#include "app/DeviceReport.h"

#include <json/json.h>

#include <cstdio>
#include <ctime>
#include <optional>

#include "app/DeviceFacts.h"
#include "app/DiskSerial.h"
#include "app/SettingsStore.h"
#include "common/Digest.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "system/InternetExplorer.h"
#include "system/SecurityProbes.h"

namespace Kavrel {
namespace {

using Platform::Utf16ToCp936;
using Platform::Utf8ToCp936;

constexpr std::int64_t kOneDay = 86400;

// Trailing blanks go first so the single substr copies only the kept part; " AB12\r\n" gives
// "AB12", and an all-blank text gives "".
std::string Trimmed(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

// The facts the device identifier is made of, each read once per report: the disk
// serial walks up to 64 device paths and the others are WMI queries.
struct IdentityFacts {
  std::string disk;  // trimmed
  std::optional<std::string> processorId;
  std::optional<std::string> biosSerial;
};

// A failed query leaves its member empty (nullopt); text is cleared so the BIOS source never
// starts from the processor id's text.
IdentityFacts ReadIdentityFacts(const DeviceSources& sources) {
  IdentityFacts facts{Trimmed(sources.diskSerial()), std::nullopt, std::nullopt};
  std::string text;
  if (sources.processorId(&text)) facts.processorId = text;
  text.clear();
  if (sources.biosSerial(&text)) facts.biosSerial = text;
  return facts;
}

std::string IdentifierOf(const IdentityFacts& facts) {
  // The three parts are joined without separators, and a failed query adds nothing, exactly like
  // an empty answer: "WD1" + "BFEB" + nothing hashes "WD1BFEB".
  return TextDigest(facts.disk + facts.processorId.value_or("") + facts.biosSerial.value_or(""), DigestAlgorithm::MD5);
}

// Only a nonzero VT_BOOL or VT_I4 selects the description; any other type, a string included,
// selects the activity record.
bool TruthyArgument(const VARIANT& v) {
  if (v.vt == VT_BOOL) return v.boolVal != 0;
  if (v.vt == VT_I4) return v.lVal != 0;
  return false;
}

}  // namespace

DeviceSources SystemDeviceSources() {
  DeviceSources s;
  s.diskSerial = &ReadDiskSerial;
  // A nonzero status from the query means failure, and *id is left untouched.
  s.processorId = [](std::string* id) {
    ProcessorInfo info;
    if (QueryProcessorInfo(&info) != 0) return false;
    *id = Utf16ToCp936(info.ProcessorId);
    return true;
  };
  s.biosSerial = [](std::string* serial) {
    BiosInfo info;
    if (QueryBiosInfo(&info) != 0) return false;
    *serial = Utf16ToCp936(info.SerialNumber);
    return true;
  };
  s.productUuid = &ProductUuidFromWmic;
  s.computerName = &ComputerNameOrUnknown;
  s.osName = &OperatingSystemName;
  s.hostAddresses = &HostAddresses;
  s.hardwareAddresses = &AdapterHardwareAddresses;
  s.ieVersion = [] { return Utf16ToCp936(GetIEVersion()); };
  return s;
}

std::string DeviceIdentifier(const DeviceSources& sources) { return IdentifierOf(ReadIdentityFacts(sources)); }

std::string StyledJson(const std::map<std::string, std::string>& members) {
  Json::Value object(Json::objectValue);
  // The writer takes UTF-8 (it escapes what is not ASCII), so the ANSI texts go over.
  for (const auto& [key, value] : members) object[key] = Platform::Cp936ToUtf8(value);
  Json::StyledWriter writer;
  return writer.write(object);
}

std::string DeviceDescription(const DeviceSources& sources) {
  const IdentityFacts identity = ReadIdentityFacts(sources);
  // The BIOS serial, else (when the query fails) the product UUID.
  const std::string serialNumber = identity.biosSerial ? *identity.biosSerial : sources.productUuid();
  return StyledJson({{"device_id", IdentifierOf(identity)},
                     {"device_name", sources.computerName()},
                     {"device_type", "PC"},
                     {"os", Utf8ToCp936(sources.osName())},
                     {"device_ip", sources.hostAddresses()},
                     {"mac", sources.hardwareAddresses()},
                     {"disk", identity.disk},
                     {"sn", serialNumber}});
}

// Worked cases: last 0 gives reference = now, so "1"; now 100000 and last 10000 give age 90000 >
// 86400, so "1"; now 50000 and last 10000 give "0".
std::string Vitality(std::uint32_t now, std::uint32_t last) {
  // A clock set back since the last record gives a negative age, which is not over a day.
  const std::uint32_t reference = last != 0 ? last : now;
  // Computed in 64 bits so that now < last stays negative instead of wrapping to a huge unsigned
  // age.
  const std::int64_t age = std::int64_t{now} - std::int64_t{reference};
  return reference == now || age > kOneDay ? "1" : "0";
}

std::string ActivityRecord(const DeviceSources& sources, std::uint32_t now, std::uint32_t last) {
  // Converted once and used for both "ov" and "ovdetails", so the short name is derived from
  // exactly the text that is sent.
  const std::string osName = Utf8ToCp936(sources.osName());
  char identify[16];
  // The time is printed as a signed 32-bit number; 16 bytes hold the longest such text,
  // "-2147483648".
  std::snprintf(identify, sizeof identify, "%ld", static_cast<long>(static_cast<std::int32_t>(now)));
  // DeviceIdentifier reads the identity facts again, including the disk walk, separately from any
  // description report.
  return StyledJson({{"uuid", DeviceIdentifier(sources)},
                     {"ip", sources.hostAddresses()},
                     {"mac", sources.hardwareAddresses()},
                     {"ov", ShortOperatingSystemName(osName)},
                     {"ovdetails", osName},
                     {"iv", BrowserVersionTag(sources.ieVersion())},
                     {"action", "1"},
                     {"identify", identify},
                     {"externalip", "192.168.1.1"},
                     {"vitality", Vitality(now, last)}});
}

VARIANT GetDeviceInfoCommand(const VARIANT& description, const DeviceSources& sources) {
  std::string report;
  if (TruthyArgument(description)) {
    report = DeviceDescription(sources);
  } else {
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    // The default 0 on a first run makes this record count as the first one.
    const auto last = static_cast<std::uint32_t>(Settings().GetProfileInt(kSettingsSection, kSettingLastTime, 0));
    // Stored before the record is built, so the next call sees this call's time as its "last".
    Settings().WriteProfileInt(kSettingsSection, kSettingLastTime, static_cast<int>(now));
    report = ActivityRecord(sources, now, last);
  }
  KAVREL_TRACE(app, "Get_DeviceInfo: %zu bytes", report.size());
  return Variant::Bstr(Platform::Utf8ToUtf16(report));
}

VARIANT GetDeviceInfoCommand(const VARIANT& description) {
  return GetDeviceInfoCommand(description, SystemDeviceSources());
}

}  // namespace Kavrel
