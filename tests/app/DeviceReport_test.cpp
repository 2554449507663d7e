// The device report: its pieces on made-up inputs (serial decoding, drive selection,
// adapters, addresses, system names, the styled JSON), the two forms on made-up
// sources, and the report of this real machine.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/DeviceFacts.h"
#include "app/DeviceReport.h"
#include "app/DiskSerial.h"
#include "app/SettingsStore.h"
#include "common/Digest.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/VersionProfile.h"
#include "support/TempMachine.h"

using namespace Kavrel;
using namespace Kavrel::Platform;
namespace fs = std::filesystem;

namespace {

// Parses with jsoncpp; a failure is recorded together with the parser's errors and the whole text.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << text;
  return value;
}

// Command results must be texts; any other type fails the check and yields a null Json value
// instead of being read.
Json::Value ParseResult(const VARIANT& result) {
  EXPECT_EQ(result.vt, VT_BSTR);
  return result.vt == VT_BSTR ? Parse(Utf16ToUtf8(result.bstrVal)) : Json::Value();
}

// Member names come back in jsoncpp's key order, sorted by name, which is why the expected key
// lists below are alphabetical.
std::vector<std::string> Keys(const Json::Value& object) { return object.getMemberNames(); }

// Sources that answer fixed facts; each may be switched to failing.
DeviceSources FixedSources() {
  DeviceSources s;
  // The blanks around the serial let the tests see that the report trims it.
  s.diskSerial = [] { return std::string("  WD-1234 "); };
  // The comma expression stores the id and then returns true, the success flag of this source.
  s.processorId = [](std::string* id) { return *id = "BFEBFBFF000906EA", true; };
  s.biosSerial = [](std::string* serial) { return *serial = "CN12345", true; };
  s.productUuid = [] { return std::string("4C4C4544-0042-3510-8052-B3C04F4A4D32"); };
  s.computerName = [] { return std::string("DESK-07"); };
  s.osName = [] { return std::string("Windows 10 Pro"); };
  s.hostAddresses = [] { return std::string("192.0.2.2|198.51.100.7"); };
  s.hardwareAddresses = [] { return std::string("02-FC-00-00-00-01"); };
  s.ieVersion = [] { return std::string("11.0.9600.19596"); };
  return s;
}

DeviceSources FailingSources() {
  DeviceSources s;
  s.diskSerial = [] { return std::string(); };
  s.processorId = [](std::string*) { return false; };
  s.biosSerial = [](std::string*) { return false; };
  s.productUuid = [] { return std::string(); };
  // Even the failing computer name source answers a text, so "Unknown" is what the report must
  // pass on.
  s.computerName = [] { return std::string("Unknown"); };
  s.osName = [] { return std::string(); };
  s.hostAddresses = [] { return std::string(); };
  s.hardwareAddresses = [] { return std::string(); };
  s.ieVersion = [] { return std::string(); };
  return s;
}

TEST(DiskSerial, StorageSerialDecoding) {
  const struct {
    const char* raw;
    bool swap;
    const char* serial;
  } cases[] = {
      {"2020202057442d31323334", false, "WD-1234"},  // hex pairs, leading blanks trimmed
      {"57443 ", false, "WD0"},                      // a blank counts as 0: "3 " is 0x30
      {"  2057442d31323334", false, "2057442d31323334"},  // "  " is 0x00: not printable
      {"S3Z9NB0K", false, "S3Z9NB0K"},               // printable text stays
      {"  S3Z9NB0K  ", false, "S3Z9NB0K"},
      {"3S9ZBNK0", true, "S3Z9NB0K"},                // Windows 7: pairs swapped back
      {"5733442d", true, "3W-D"},                    // decoded, then swapped
      {"\x01\x02", false, ""},                       // nothing printable
      {"", false, ""},
      {"4", false, "4"},                             // odd length: plain text
  };
  // The cases show that hex decoding is used only when its result is printable and that printable
  // raw text is kept otherwise. Nothing printable gives an empty serial, blanks are trimmed either
  // way, and swap exchanges the characters of each pair after decoding.
  for (const auto& c : cases) EXPECT_EQ(DecodeStorageSerial(c.raw, c.swap), c.serial) << c.raw;
}

TEST(DiskSerial, IdentifyBlockWordsAreHighByteFirst) {
  // A 512-byte identify block holds the serial in bytes 20 to 39, words 10 to 19; only 20 bytes of
  // the 24-character string are copied.
  BYTE block[512] = {};
  const std::string wire = "3S9ZBNK0                ";  // words 10..19 as the drive sends them
  std::memcpy(block + 20, wire.data(), 20);
  // Each stored pair is read with its two characters exchanged, then the trailing blanks are
  // dropped.
  EXPECT_EQ(IdentifyBlockSerial(block), "S3Z9NB0K");
  std::memset(block + 20, ' ', 20);
  // A serial made only of blanks trims to nothing.
  EXPECT_EQ(IdentifyBlockSerial(block), "");
}

TEST(DiskSerial, QualifyingSerialsBeginOrEndWithALetterOrDigit) {
  const struct {
    std::string serial;
    bool qualifies;
  } cases[] = {
      {"WD-1234", true},
      {"-1234", false},
      {"", false},
      {"-------------------Z", true},   // twentieth character
      {"-------------------Z-", true},
      {"--------------------", false},
      {" 1234", false},  // untrimmed: a blank first, no twentieth character
  };
  // The cases show that a letter or digit in the first or in the twentieth place qualifies a
  // serial, whatever precedes or follows it; blanks are not trimmed here.
  for (const auto& c : cases) EXPECT_EQ(SerialQualifies(c.serial), c.qualifies) << c.serial;
}

TEST(DiskSerial, FirstQualifyingDriveWins) {
  // A fake hardware tree in the temp folder, named by process id so parallel runs do not share it;
  // KAVREL_HARDWARE_ROOT points the reader at it.
  const fs::path root = fs::temp_directory_path() / ("kavrel-disks-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // Each fake disk gets a dev file with its device numbers and a serial file.
  const auto add = [&](const std::string& name, const std::string& dev, const std::string& serial) {
    fs::create_directories(root / "sys/block" / name);
    std::ofstream(root / "sys/block" / name / "dev") << dev << "\n";
    std::ofstream(root / "sys/block" / name / "serial") << serial;
  };
  add("sda", "8:0", "_private_");
  add("sdb", "8:16", "  ZX-42  ");
  add("sdc", "8:32", "LATER");
  ::setenv("KAVREL_HARDWARE_ROOT", root.c_str(), 1);
  // The serial of sda does not qualify, while that of sdb does once its blanks are trimmed, so the
  // serial of sdc is not taken.
  EXPECT_EQ(ReadDiskSerial(), "ZX-42");
  fs::remove_all(root / "sys/block");
  // With no block devices left, the reader answers an empty serial.
  EXPECT_EQ(ReadDiskSerial(), "");  // no disks at all
  ::unsetenv("KAVREL_HARDWARE_ROOT");
  fs::remove_all(root);
}

TEST(DeviceFacts, HostAddressesJoinWithBars) {
  EXPECT_EQ(JoinHostAddresses({"192.0.2.2", "198.51.100.7"}), "192.0.2.2|198.51.100.7");
  EXPECT_EQ(JoinHostAddresses({"192.0.2.2"}), "192.0.2.2");
  EXPECT_EQ(JoinHostAddresses({}), "");
}

TEST(DeviceFacts, HardwareAddressesOfAdaptersWithAnAddress) {
  const struct {
    UINT type;
    std::vector<BYTE> mac;
    const char* ip;
  } adapters[] = {
      {MIB_IF_TYPE_ETHERNET, {0x02, 0xfc, 0, 0, 0, 1}, "192.0.2.2"},
      {MIB_IF_TYPE_ETHERNET, {0x02, 0xfc, 0, 0, 0, 2}, "0.0.0.0"},  // no address: left out
      {MIB_IF_TYPE_LOOPBACK, {0, 0, 0, 0, 0, 0}, "127.0.0.1"},
      {MIB_IF_TYPE_OTHER, {0xb2, 0x69, 0xae, 0x2e, 0xf6, 0x22}, "10.1.1.1"},
      {MIB_IF_TYPE_PPP, {0x00, 0x53, 0x45, 0, 0, 0}, "10.64.0.9"},
      {IF_TYPE_IEEE80211, {0xa4, 0x5e, 0x60, 0x12, 0x34, 0xab}, "192.168.1.5"},
  };
  // The adapters form a chain through Next, with null ending the last one, as in the system's
  // adapter list.
  std::vector<IP_ADAPTER_INFO> list(std::size(adapters));
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Zeroed first so that fields not set here hold no leftover values.
    std::memset(&list[i], 0, sizeof list[i]);
    list[i].Next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    list[i].Type = adapters[i].type;
    list[i].AddressLength = static_cast<UINT>(adapters[i].mac.size());
    std::memcpy(list[i].Address, adapters[i].mac.data(), adapters[i].mac.size());
    std::strcpy(list[i].IpAddressList.IpAddress.String, adapters[i].ip);
  }
  EXPECT_EQ(HardwareAddresses(list.data()), "02-FC-00-00-00-01;00-53-45-00-00-00;A4-5E-60-12-34-AB");
  EXPECT_EQ(HardwareAddresses(nullptr), "");
}

TEST(DeviceFacts, ProductUuidFromTheToolsOutput) {
  // The tool's second line is taken, with its trailing blanks and carriage returns removed.
  EXPECT_EQ(ProductUuidFromOutput("UUID                                  \r\r\n"
                                  "4C4C4544-0042-3510-8052-B3C04F4A4D32  \r\r\n\r\r\n"),
            "4C4C4544-0042-3510-8052-B3C04F4A4D32");
  // A blank second line, or output without the header, gives nothing.
  EXPECT_EQ(ProductUuidFromOutput("UUID  \r\r\n      \r\r\n\r\r\n"), "");
  EXPECT_EQ(ProductUuidFromOutput("'wmic' is not recognized"), "");
  // A single long line is cut to 259 characters.
  EXPECT_EQ(ProductUuidFromOutput("UUID " + std::string(400, 'A')).size(), 259u);
}

// Puts a script in WMIC.exe's place on the emulated computer (both system folders).
void ReplaceWmic(const Kavrel::Test::TempMachine& machine, const std::string& script) {
  // Both system folders get the script, so the tool is replaced whichever of them the caller looks
  // in.
  for (const char* folder : {"System32", "SysWOW64"}) {
    const fs::path wbem = machine.Root() / "drive_c/Windows" / folder / "wbem";
    fs::create_directories(wbem);
    fs::remove(wbem / "WMIC.exe");
    std::ofstream(wbem / "WMIC.exe") << script;
    // owner_all includes the execute bit the script needs to run.
    fs::permissions(wbem / "WMIC.exe", fs::perms::owner_all);
  }
}

TEST(DeviceFacts, ProductUuidFromTheToolOnTheComputer) {
  Kavrel::Test::TempMachine machine;
  // The script answers only the exact arguments "csproduct get UUID" and fails on any others, so
  // the test also checks how the tool is called.
  ReplaceWmic(machine, "#!/bin/sh\n[ \"$*\" = \"csproduct get UUID\" ] || exit 1\n"
                       "printf 'UUID                                  \\r\\r\\n"
                       "4C4C4544-0042-3510-8052-B3C04F4A4D32  \\r\\r\\n\\r\\r\\n'\n");
  EXPECT_EQ(ProductUuidFromWmic(), "4C4C4544-0042-3510-8052-B3C04F4A4D32");

  // A tool that writes nothing in time gives nothing, without waiting for it.
  ReplaceWmic(machine, "#!/bin/sh\nsleep 5\necho UUID late\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ProductUuidFromWmic(), "");
  // The script sleeps five seconds, so finishing in under four shows that the caller stops waiting
  // before the tool ends.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

  fs::remove(machine.Root() / "drive_c/Windows/System32/wbem/WMIC.exe");
  fs::remove(machine.Root() / "drive_c/Windows/SysWOW64/wbem/WMIC.exe");
  // With the tool gone from both folders, the UUID is empty too.
  EXPECT_EQ(ProductUuidFromWmic(), "");  // no such program
}

TEST(DeviceFacts, SystemNamesForTheVersionProfiles) {
  Kavrel::Test::TempMachine machine;
  const struct {
    const char* preset;  // null: the machine's Windows 10 default
    const char* ov;
    const char* ovdetails;
  } cases[] = {
      {nullptr, "Win10", "Windows 10 Pro"},
      {"win7-sp1-ultimate-x64", "Win7 旗舰版 SP1 ", "Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位"},
  };
  for (const auto& c : cases) {
    if (c.preset) {
      // The preset changes what the emulated system reports, and with it the names checked after
      // it.
      ASSERT_TRUE(ApplyVersionProfile(*FindVersionPreset(c.preset)));
    }
    const std::string os = OperatingSystemName();
    EXPECT_EQ(os, c.ovdetails);
    // The short name works on code page 936 text, so the full name is converted to it and the
    // result converted back to UTF-8 for the comparison.
    EXPECT_EQ(Cp936ToUtf8(ShortOperatingSystemName(Utf8ToCp936(os))), c.ov);
  }
  // The cases show "Microsoft Windows " becoming "Win" and the build part dropped, with the blank
  // before it kept; text that does not match comes back unchanged.
  EXPECT_EQ(ShortOperatingSystemName("Microsoft Windows XP Professional (build 2600)"), "WinXP Professional ");
  EXPECT_EQ(ShortOperatingSystemName("Something else"), "Something else");
  // The tag is "IE" followed by the part before the first dot; an empty version gives plain "IE".
  EXPECT_EQ(BrowserVersionTag("11.0.9600.19596"), "IE11");
  EXPECT_EQ(BrowserVersionTag("8.0.7601.17514"), "IE8");
  EXPECT_EQ(BrowserVersionTag(""), "IE");
}

TEST(DeviceReport, StyledWriterFormat) {
  // Keys are sorted, indented by three blanks and separated from values by " : ", with quotes
  // escaped and a closing newline, which is the layout of jsoncpp's styled writer.
  EXPECT_EQ(StyledJson({{"b", "2"}, {"a", "x\"y"}}), "{\n   \"a\" : \"x\\\"y\",\n   \"b\" : \"2\"\n}\n");
  // ANSI text goes over as UTF-8 and comes back as the same characters.
  const Json::Value value = Parse(StyledJson({{"os", Utf8ToCp936("Windows 7 旗舰版")}}));
  EXPECT_EQ(value["os"].asString(), "Windows 7 旗舰版");
}

TEST(DeviceReport, DescriptionHoldsEveryKey) {
  const DeviceSources sources = FixedSources();
  const Json::Value d = Parse(DeviceDescription(sources));
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"device_id", "device_ip", "device_name", "device_type", "disk", "mac",
                                                "os", "sn"}));
  // The identifier is the MD5 text of the disk serial, processor id and BIOS serial run together,
  // with the serial already trimmed.
  EXPECT_EQ(d["device_id"].asString(), TextDigest("WD-1234BFEBFBFF000906EACN12345", DigestAlgorithm::MD5));
  EXPECT_EQ(d["device_name"].asString(), "DESK-07");
  EXPECT_EQ(d["device_type"].asString(), "PC");
  EXPECT_EQ(d["device_ip"].asString(), "192.0.2.2|198.51.100.7");
  EXPECT_EQ(d["disk"].asString(), "WD-1234");
  EXPECT_EQ(d["sn"].asString(), "CN12345");
  // The same computer gives the same identifier every time, in both forms.
  EXPECT_EQ(Parse(DeviceDescription(sources))["device_id"], d["device_id"]);
  EXPECT_EQ(Parse(ActivityRecord(sources, 1000, 0))["uuid"], d["device_id"]);
}

TEST(DeviceReport, FailingBiosQueryGivesTheProductUuid) {
  DeviceSources sources = FixedSources();
  sources.biosSerial = [](std::string*) { return false; };
  const Json::Value d = Parse(DeviceDescription(sources));
  // When the BIOS query fails, sn takes the product UUID, but the identifier is made from the disk
  // serial and processor id alone.
  EXPECT_EQ(d["sn"].asString(), "4C4C4544-0042-3510-8052-B3C04F4A4D32");
  EXPECT_EQ(d["device_id"].asString(), TextDigest("WD-1234BFEBFBFF000906EA", DigestAlgorithm::MD5));
}

TEST(DeviceReport, NothingToReadStillGivesEveryKey) {
  const DeviceSources sources = FailingSources();
  const Json::Value d = Parse(DeviceDescription(sources));
  EXPECT_EQ(Keys(d).size(), 8u);
  // With every source empty, the identifier is the digest of an empty text.
  EXPECT_EQ(d["device_id"].asString(), TextDigest("", DigestAlgorithm::MD5));
  EXPECT_EQ(d["device_name"].asString(), "Unknown");
  for (const char* key : {"device_ip", "mac", "disk", "sn", "os"}) EXPECT_EQ(d[key].asString(), "") << key;
  const Json::Value r = Parse(ActivityRecord(sources, 1000, 0));
  // The activity record also keeps all ten keys when the sources have nothing.
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"action", "externalip", "identify", "ip", "iv", "mac", "ov",
                                                "ovdetails", "uuid", "vitality"}));
  EXPECT_EQ(r["iv"].asString(), "IE");
}

TEST(DeviceReport, MachineWithoutAdaptersOrDisks) {
  Kavrel::Test::TempMachine machine;
  // Both variables point at one empty folder, so no adapter and no disk is found.
  const fs::path empty = fs::temp_directory_path() / ("kavrel-bare-" + std::to_string(::getpid()));
  fs::create_directories(empty);
  ::setenv("KAVREL_NET_SYSFS", empty.c_str(), 1);
  ::setenv("KAVREL_HARDWARE_ROOT", empty.c_str(), 1);
  // Only this call sees the empty folder: both variables are removed right after it, before any
  // check.
  const Json::Value d = ParseResult(GetDeviceInfoCommand(Variant::Bool(true)));
  ::unsetenv("KAVREL_NET_SYSFS");
  ::unsetenv("KAVREL_HARDWARE_ROOT");
  fs::remove_all(empty);
  EXPECT_EQ(Keys(d).size(), 8u);
  EXPECT_EQ(d["mac"].asString(), "");
  EXPECT_EQ(d["disk"].asString(), "");
  // Even then the identifier is a 32-character MD5 text.
  EXPECT_EQ(d["device_id"].asString().size(), 32u);
}

TEST(DeviceReport, ActivityRecordFields) {
  // 0x80000001 is 2147483649; as a signed 32-bit value that is 2147483649 - 4294967296 =
  // -2147483647. With a last time of 0 this is a first record.
  const Json::Value r = Parse(ActivityRecord(FixedSources(), 0x80000001u, 0));
  EXPECT_EQ(r["action"].asString(), "1");
  // externalip does not come from these sources, none of which gives 192.168.1.1.
  EXPECT_EQ(r["externalip"].asString(), "192.168.1.1");
  EXPECT_EQ(r["identify"].asString(), "-2147483647");  // "%ld" of the low 32 bits
  EXPECT_EQ(r["ip"].asString(), "192.0.2.2|198.51.100.7");
  EXPECT_EQ(r["mac"].asString(), "02-FC-00-00-00-01");
  // The short system name comes from the osName source: "Windows 10 Pro" gives "Win10".
  EXPECT_EQ(r["ov"].asString(), "Win10");
  EXPECT_EQ(r["ovdetails"].asString(), "Windows 10 Pro");
  EXPECT_EQ(r["iv"].asString(), "IE11");
}

TEST(DeviceReport, Vitality) {
  const struct {
    std::uint32_t now, last;
    const char* vitality;
  } cases[] = {
      {1'800'000'000, 0, "1"},                      // the first record
      {1'800'000'000, 1'800'000'000, "1"},          // the same second
      {1'800'000'000, 1'800'000'000 - 3600, "0"},   // within a day
      {1'800'000'000, 1'800'000'000 - 86400, "0"},  // exactly a day
      {1'800'000'000, 1'800'000'000 - 86401, "1"},  // more than a day
      {1'800'000'000, 1'800'000'000 + 600, "0"},    // the clock was set back
  };
  // The cases show "1" with no earlier record, with an equal time and for a gap over 86400
  // seconds; a gap of 1 to 86400 seconds, or a last time after now, gives "0".
  for (const auto& c : cases) EXPECT_EQ(Vitality(c.now, c.last), c.vitality) << c.now << " " << c.last;
}

TEST(DeviceReport, CommandKeepsTheLastTime) {
  Kavrel::Test::TempMachine machine;
  const DeviceSources sources = FixedSources();
  // Starting from 0 makes the first call a first record.
  Settings().WriteProfileInt(kSettingsSection, kSettingLastTime, 0);
  const Json::Value first = ParseResult(GetDeviceInfoCommand(Variant::Bool(false), sources));
  EXPECT_EQ(first["vitality"].asString(), "1");
  const int stored = Settings().GetProfileInt(kSettingsSection, kSettingLastTime, 0);
  // The stored time is the "identify" value of the record just made.
  EXPECT_EQ(std::to_string(stored), first["identify"].asString());
  // Two hours later, by the stored time.
  Settings().WriteProfileInt(kSettingsSection, kSettingLastTime, stored - 7200);
  EXPECT_EQ(ParseResult(GetDeviceInfoCommand(Variant::Bool(false), sources))["vitality"].asString(), "0");
  // Two days back from the first stored time is over the 86400-second limit, so vitality is 1
  // again.
  Settings().WriteProfileInt(kSettingsSection, kSettingLastTime, stored - 2 * 86400);
  EXPECT_EQ(ParseResult(GetDeviceInfoCommand(Variant::Bool(false), sources))["vitality"].asString(), "1");
  // The description leaves the time alone.
  const int before = Settings().GetProfileInt(kSettingsSection, kSettingLastTime, 0);
  EXPECT_EQ(ParseResult(GetDeviceInfoCommand(Variant::Bool(true), sources))["device_type"].asString(), "PC");
  EXPECT_EQ(Settings().GetProfileInt(kSettingsSection, kSettingLastTime, 0), before);
}

TEST(DeviceReport, ThisMachinesReport) {
  Kavrel::Test::TempMachine machine;
  const Json::Value d = ParseResult(GetDeviceInfoCommand(Variant::Bool(true)));
  EXPECT_EQ(Keys(d).size(), 8u);
  std::string mac;
  // The real eth0 address, read from sysfs, in colon form.
  std::ifstream("/sys/class/net/eth0/address") >> mac;
  // Compared only when eth0 exists as a device and the report found an address.
  if (!mac.empty() && fs::exists("/sys/class/net/eth0/device") && !d["device_ip"].asString().empty()) {
    // Colons become dashes and letters upper case, which is the report's form.
    for (char& c : mac) c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(d["mac"].asString().find(mac), std::string::npos) << d["mac"].asString();
  }
  std::string serial;
  std::ifstream("/sys/block/vda/serial") >> serial;
  if (!serial.empty()) {
    // The serial of a vda disk must be the reported disk.
    EXPECT_EQ(d["disk"].asString(), serial);
  }
  if (!fs::exists("/sys/class/dmi/id/product_serial")) {
    // Without a DMI product serial, the sn field stays empty on this machine.
    EXPECT_EQ(d["sn"].asString(), "");
  }
  // A second report of the same machine gives the same identifier.
  EXPECT_EQ(ParseResult(GetDeviceInfoCommand(Variant::Bool(true)))["device_id"], d["device_id"]);
}

}  // namespace
