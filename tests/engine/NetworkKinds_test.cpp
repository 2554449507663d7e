// The network-setting kinds besides the hosts file, on the emulated computer: name
// resolution and its texts, trusted sites, reachability, the home-page lock, the
// Compatibility View list and the zones' security levels.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "engine/CheckFixCompatibilityView.h"
#include "engine/CheckFixDns.h"
#include "engine/CheckFixHost.h"
#include "engine/CheckFixIEHomepage.h"
#include "engine/CheckFixTrust.h"
#include "engine/CheckFixUrl.h"
#include "engine/CompatibilityViewList.h"
#include "engine/NameResolution.h"
#include "engine/RegistryKey.h"
#include "engine/ZoneOperations.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/urlmon/Zones.h"
#include "platform/winhttp/ProxySettings.h"
#include "support/TempMachine.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

// Connections under this key holds the proxy value, and ZoneMap and Zones under it are read by the
// zone tests.
constexpr const char16_t* kInternetSettings =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Its "UserFilter" value is the user's Compatibility View list.
constexpr const char16_t* kListKey =
    u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData";

// An empty ip leaves the "ip" attribute unset, as the kinds without addresses need.
ConfigEntry Entry(const std::string& text, const std::string& ip = "") {
  ConfigEntry entry;
  entry.text = text;
  if (!ip.empty()) StoreConfigAttribute(entry.attributes, "ip", ip);
  return entry;
}

// Binary mode with trunc replaces the emulated hosts file, and "\r\n" reaches it unchanged.
void WriteHosts(const std::string& text) {
  std::ofstream out(ToHostPath(HostsFilePath()), std::ios::binary | std::ios::trunc);
  out << text;
}

// Creates the key when missing. An ASSERT failure here returns only from this helper; the calling
// test goes on.
void SetValue(HKEY root, const char16_t* path, const char16_t* name, DWORD type,
              const std::vector<BYTE>& data) {
  ScopedRegKey key;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.Get(), name, 0, type, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
}
// Little-endian bytes, so 2 becomes {2, 0, 0, 0}, which is how a REG_DWORD is stored.
std::vector<BYTE> DwordBytes(DWORD v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
          static_cast<BYTE>(v >> 24)};
}
// nullopt stands both for a missing key and for an unreadable or missing value. At most 1 << 20
// bytes are read, and the type is dropped, so callers compare bytes only.
std::optional<std::vector<BYTE>> GetValue(HKEY root, const char16_t* path, const char16_t* name) {
  ScopedRegKey key;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return std::nullopt;
  std::vector<BYTE> data;
  DWORD type = 0;
  if (ReadRegistryValue(key.Get(), name, 1 << 20, &type, &data) != ERROR_SUCCESS) return std::nullopt;
  return data;
}

// --- name resolution ------------------------------------------------------------------

TEST(IPv6Text, FollowsTheProgramsForm) {
  // The cases trace the formatting rules. Hex is lower case without leading zeros (0x0a becomes
  // "a"). Only a run of three or more zero groups becomes "::", so runs of two stay. Only the
  // first such run is compressed: in {0,0,0,1,0,0,0,0} the leading three collapse and the later
  // four stay.
  struct Case {
    std::array<std::uint16_t, 8> groups;
    const char* text;
  } const cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0xfe80, 0, 0, 0, 0x1, 0x2, 0x3, 0x4}, "fe80::1:2:3:4"},
      {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8:0:0:1:0:0:1"},  // runs of two stay
      {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}, "2001:db8::"},
      {{1, 2, 3, 4, 5, 0, 0, 0}, "1:2:3:4:5::"},  // starts at the sixth group
      {{1, 2, 3, 4, 5, 6, 0, 0}, "1:2:3:4:5:6:0:0"},
      {{0, 0, 0, 1, 0, 0, 0, 0}, "::1:0:0:0:0"},  // only the first run
      {{0xABCD, 0x0a, 0, 0, 0, 0, 0, 0}, "abcd:a::"},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
      // Groups go into the 16 bytes high byte first, the network order FormatIPv6 reads (0xfe80
      // becomes fe, 80).
      bytes[2 * i] = static_cast<std::uint8_t>(c.groups[i] >> 8);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(c.groups[i]);
    }
    char buffer[kIPv6TextBuffer];
    ASSERT_EQ(FormatIPv6(bytes, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, c.text);
    // FormatIPv6 reports ENOSPC for a 64-byte buffer and leaves it as it was, which shows it
    // writes nothing until the whole text fits.
    char small[64] = "untouched";
    EXPECT_EQ(FormatIPv6(bytes, small, sizeof small), ENOSPC);
    EXPECT_STREQ(small, "untouched");
  }
}

TEST(IpList, SplitsAtBars) {
  // Empty pieces between bars are kept, but a trailing bar adds nothing, and empty input gives no
  // pieces.
  EXPECT_EQ(SplitIpList("1.2.3.4|5.6.7.8"), (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
  EXPECT_EQ(SplitIpList("1.2.3.4||5.6.7.8|"), (std::vector<std::string>{"1.2.3.4", "", "5.6.7.8"}));
  EXPECT_EQ(SplitIpList(""), std::vector<std::string>{});
}

TEST(DnsKind, ComparesTheHostsFilesAnswersWithTheList) {
  Kavrel::Test::TempMachine machine;
  // The commented line must be ignored. v6.test answers with one IPv4 and one IPv6 address.
  WriteHosts(
      "5.6.7.8 bank.test\r\n# 9.9.9.9 bank.test\r\n10.0.0.9 v6.test\r\nfe80:0:0:0:1:2:3:4 v6.test\r\n");
  CheckFixDns kind;
  // A check passes when every address that comes back is listed; listed extras do no harm. Names
  // are compared without case. An IPv6 answer is compared as FormatIPv6 text, so
  // "fe80:0:0:0:1:2:3:4" does not match it. An unknown name fails, and so does a list with no
  // clean match. A literal address resolves to itself.
  struct Case {
    const char* name;
    const char* ip;
    CheckResult expected;
  } const cases[] = {
      {"bank.test", "1.2.3.4|5.6.7.8", kCheckInOrder},  // listed addresses that do not come back are fine
      {"BANK.test", "5.6.7.8", kCheckInOrder},
      {"bank.test", "1.2.3.4", kCheckFailed},
      {"v6.test", "10.0.0.9", kCheckFailed},  // the IPv6 answer is not listed
      {"v6.test", "10.0.0.9|fe80::1:2:3:4", kCheckInOrder},
      {"v6.test", "10.0.0.9|fe80:0:0:0:1:2:3:4", kCheckFailed},  // not the program's text
      {"nowhere.invalid", "1.2.3.4", kCheckFailed},
      {"bank.test", "|||\xff\xfe garbage 5.6.7.8 ", kCheckFailed},
      {"127.0.0.1", "127.0.0.1", kCheckInOrder},
  };
  for (const Case& c : cases) {
    const ConfigEntry entry = Entry(c.name, c.ip);
    EXPECT_EQ(kind.CheckEntry(entry), c.expected) << c.name << " " << c.ip;
  }
  // This kind cannot repair, so a fix always reports kCheckCannot.
  EXPECT_EQ(kind.FixEntry(Entry("bank.test", "5.6.7.8")), kCheckCannot);
}

TEST(DnsKind, AProxyMakesEveryEntryUncheckable) {
  Kavrel::Test::TempMachine machine;
  WriteHosts("5.6.7.8 bank.test\r\n");
  ConnectionSettings settings;
  // Flags with PROXY_TYPE_PROXY and a server, turned into the binary DefaultConnectionSettings
  // value by BuildConnectionSettings.
  settings.flags = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY;
  settings.proxyServer = u"proxy.test:8080";
  SetValue(HKEY_CURRENT_USER, (std::u16string(kInternetSettings) + u"\\Connections").c_str(),
           u"DefaultConnectionSettings", REG_BINARY, BuildConnectionSettings(settings));
  // With a proxy set, the answer is kCheckCannot even though the hosts file gives the listed
  // address.
  EXPECT_EQ(CheckFixDns().CheckEntry(Entry("bank.test", "5.6.7.8")), kCheckCannot);
}

// --- reachability ---------------------------------------------------------------------

TEST(UrlKind, ConnectsToTheHostAndPort) {
  Kavrel::Test::TempMachine machine;
  // Binding port 0 on loopback lets the system choose a free port, and getsockname then reads it
  // back.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  // The name resolves through the hosts file, so the first check shows that reachability follows
  // the hosts file.
  WriteHosts("127.0.0.1 service.bank.test\r\n");
  CheckFixUrl kind;
  // The https address passes although the listener never answers TLS, so only a TCP connection to
  // host and port is made.
  EXPECT_EQ(kind.CheckEntry(Entry("https://service.bank.test:" + port + "/path")), kCheckInOrder);
  EXPECT_EQ(kind.CheckEntry(Entry("http://127.0.0.1:" + port)), kCheckInOrder);
  close(listener);
  // After close the port refuses connections, and the check fails.
  EXPECT_EQ(kind.CheckEntry(Entry("https://127.0.0.1:" + port + "/")), kCheckFailed);
  EXPECT_EQ(kind.CheckEntry(Entry("https://nowhere.invalid/")), kCheckFailed);
  // Text that is not an address fails rather than returning kCheckCannot.
  EXPECT_EQ(kind.CheckEntry(Entry("not a url")), kCheckFailed);
  EXPECT_EQ(kind.FixEntry(Entry("http://127.0.0.1/")), kCheckCannot);
}

// --- trusted sites --------------------------------------------------------------------

TEST(TrustKind, AddsSitesAndMovesThemFromAnotherZone) {
  Kavrel::Test::TempMachine machine;
  CheckFixTrust kind;
  ConfigEntry entries[] = {Entry("https://www.bank.test"), Entry("https://ebank.bank.test"),
                           Entry("http://plain.bank.test")};
  // ebank starts out in zone 4, so CheckAll fails. FixAll moves it, and ZoneOfUrl then gives 2
  // even for a page under the site.
  ASSERT_TRUE(MapSiteToZone(u"https://ebank.bank.test", 4, 0));
  EXPECT_EQ(ZoneOfUrl(u"https://ebank.bank.test/login"), 4);
  EXPECT_EQ(kind.CheckAll(entries, 3, false), kCheckFailed);
  EXPECT_EQ(kind.FixAll(entries, 3), kCheckInOrder);
  EXPECT_EQ(kind.CheckAll(entries, 3, false), kCheckInOrder);
  EXPECT_EQ(ZoneOfUrl(u"https://ebank.bank.test/login"), 2);
  // The http site went in although the zone requires https, and the requirement is back.
  ZONEATTRIBUTES attributes{};
  attributes.cbSize = sizeof attributes;
  // After the fix, zone 2 still carries ZAFLAGS_REQUIRE_VERIFICATION.
  ASSERT_EQ(CreateInternetZoneManager()->GetZoneAttributes(2, &attributes), S_OK);
  EXPECT_TRUE(attributes.dwFlags & ZAFLAGS_REQUIRE_VERIFICATION);
  // The mapping is stored per scheme, in a value named "https" under the parent domain's key with
  // a subkey for "ebank".
  EXPECT_EQ(GetValue(HKEY_CURRENT_USER,
                     (std::u16string(kInternetSettings) + u"\\ZoneMap\\Domains\\bank.test\\ebank").c_str(),
                     u"https"),
            DwordBytes(2));
  EXPECT_FALSE(MapSiteToZone(u"https://x.test", 2, 2));
}

TEST(TrustKind, WithoutTheSecurityManagerTheCheckFails) {
  Kavrel::Test::TempMachine machine;
  // Without zone objects, both the check and the fix report kCheckFailed. Availability is turned
  // back on at the end for later tests.
  SetZoneObjectsAvailableForTesting(false);
  ConfigEntry entry = Entry("https://www.bank.test");
  EXPECT_EQ(CheckFixTrust().CheckEntry(entry), kCheckFailed);
  EXPECT_EQ(CheckFixTrust().FixEntry(entry), kCheckFailed);
  SetZoneObjectsAvailableForTesting(true);
}

// --- home page ------------------------------------------------------------------------

TEST(HomepageKind, OnlyANonZeroPolicyLocks) {
  // This kind works in BeginCheck and BeginFix. A missing value and a zero value are both in
  // order; only a non-zero value fails the check.
  Kavrel::Test::TempMachine machine;
  const char16_t* policy = u"SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
  CheckFixIEHomepage kind;
  EXPECT_EQ(kind.BeginCheck(), kCheckInOrder);  // no key
  SetValue(HKEY_CURRENT_USER, policy, u"Homepage", REG_DWORD, DwordBytes(0));
  EXPECT_EQ(kind.BeginCheck(), kCheckInOrder);
  EXPECT_EQ(kind.BeginFix(), kCheckInOrder);
  EXPECT_TRUE(GetValue(HKEY_CURRENT_USER, policy, u"Homepage"));  // 0 is left alone
  SetValue(HKEY_CURRENT_USER, policy, u"Homepage", REG_DWORD, DwordBytes(1));
  EXPECT_EQ(kind.BeginCheck(), kCheckFailed);
  // The fix deletes the non-zero value outright instead of setting it to zero.
  EXPECT_EQ(kind.BeginFix(), kCheckInOrder);
  EXPECT_FALSE(GetValue(HKEY_CURRENT_USER, policy, u"Homepage"));
  EXPECT_EQ(kind.BeginCheck(), kCheckInOrder);
  // The kind has no per-entry work, so CheckEntry gives kCheckCannot.
  EXPECT_EQ(kind.CheckEntry(Entry("x")), kCheckCannot);
}

// --- Compatibility View ---------------------------------------------------------------

TEST(CompatibilityKind, ANewListGetsAHeaderAndOneEntry) {
  // No list exists yet, so the entry fails, and the fix writes a new UserFilter value.
  Kavrel::Test::TempMachine machine;
  CheckFixCompatibilityView kind;
  ConfigEntry entry = Entry("bank.test");
  ASSERT_EQ(kind.BeginCheck(), kCheckInOrder);
  EXPECT_EQ(kind.CheckEntry(entry), kCheckFailed);
  EXPECT_EQ(kind.FixEntry(entry), kCheckInOrder);
  // The whole value is compared byte for byte, so any change in the header or entry layout the fix
  // writes shows up here.
  const std::vector<BYTE> expected = {
      0x41, 0x1F, 0,   0,   0x53, 0x08, 0xAD, 0xBA, 1,    0,    0,    0,    12 + 18 + 18,
      0,    0,    0,   1,   0,    0,    0,    1,    0,    0,    0,  // header
      12,   0,    0,   0,   0,    0,    0,    0,    0x48, 0x1A, 0xCE, 0x01, 1,
      0,    0,    0,   9,   0,  // entry header, length
      'b',  0,    'a', 0,   'n',  0,    'k',  0,    '.',  0,    't',  0,    'e',
      0,    's',  0,   't', 0};
  EXPECT_EQ(GetValue(HKEY_CURRENT_USER, kListKey, u"UserFilter"), expected);
  EXPECT_EQ(kind.CheckEntry(entry), kCheckInOrder);
  EXPECT_EQ(kind.CheckEntry(Entry("BANK.test/path")), kCheckInOrder);  // begins with a listed site
  EXPECT_EQ(kind.FixEntry(Entry("second.test")), kCheckInOrder);
  // Parsing the stored value gives the sites in the order they were appended.
  const auto sites = ParseCompatibilityList(*GetValue(HKEY_CURRENT_USER, kListKey, u"UserFilter"));
  ASSERT_TRUE(sites);
  EXPECT_EQ(*sites, (std::vector<WString>{u"bank.test", u"second.test"}));
}

TEST(CompatibilityKind, AllSitesModeWritesNothing) {
  Kavrel::Test::TempMachine machine;
  // With AllSitesCompatibilityMode set to 1 on the machine, every entry is in order and the fix
  // writes no user list.
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation",
           u"AllSitesCompatibilityMode", REG_DWORD, DwordBytes(1));
  CheckFixCompatibilityView kind;
  ASSERT_EQ(kind.BeginCheck(), kCheckInOrder);
  ConfigEntry entry = Entry("bank.test");
  EXPECT_EQ(kind.CheckEntry(entry), kCheckInOrder);
  EXPECT_EQ(kind.FixEntry(entry), kCheckInOrder);
  EXPECT_FALSE(GetValue(HKEY_CURRENT_USER, kListKey, u"UserFilter"));
}

TEST(CompatibilityKind, ListsThatDoNotReadWholeAreLeftAlone) {
  Kavrel::Test::TempMachine machine;
  // A valid one-site list and four damaged copies of it: cut by 3 bytes, counting more entries
  // than it holds, header cut to 20 bytes, and padded one byte past kMaxCompatibilityListBytes.
  std::vector<BYTE> good = *AppendCompatibilitySite({}, u"a.test");
  std::vector<BYTE> truncated(good.begin(), good.end() - 3);
  std::vector<BYTE> counted = good;
  counted[8] = 200;  // more entries than it holds
  std::vector<BYTE> shortHeader(good.begin(), good.begin() + 20);
  std::vector<BYTE> huge = good;
  huge.resize(kMaxCompatibilityListBytes + 1, 0);
  // For each damaged list, even "a.test", which the list holds, fails the check. The fix refuses,
  // and the stored bytes stay exactly as they were.
  for (const std::vector<BYTE>* value : {&truncated, &counted, &shortHeader, &huge}) {
    SetValue(HKEY_CURRENT_USER, kListKey, u"UserFilter", REG_BINARY, *value);
    CheckFixCompatibilityView kind;
    ASSERT_EQ(kind.BeginCheck(), kCheckInOrder);
    EXPECT_EQ(kind.CheckEntry(Entry("a.test")), kCheckFailed);
    EXPECT_EQ(kind.FixEntry(Entry("b.test")), kCheckFailed);
    EXPECT_EQ(GetValue(HKEY_CURRENT_USER, kListKey, u"UserFilter"), *value);
  }
}

// --- security levels ------------------------------------------------------------------

TEST(SecurityLevels, AFreshComputerIsInOrderAndALoweredZoneIsSetBack) {
  Kavrel::Test::TempMachine machine;
  EXPECT_TRUE(CheckSecurityLevels(true));
  std::int32_t current = -9, recommended = -9;
  ASSERT_EQ(GetZoneLevels(3, &current, &recommended), S_OK);
  EXPECT_EQ(current, 4);
  EXPECT_EQ(recommended, 4);
  // Null for both outputs is rejected with E_POINTER.
  EXPECT_EQ(GetZoneLevels(3, nullptr, nullptr), E_POINTER);

  ASSERT_EQ(SetZoneLevel(3, 1), S_OK);  // low
  const std::u16string internet = std::u16string(kInternetSettings) + u"\\Zones\\3";
  EXPECT_EQ(GetValue(HKEY_CURRENT_USER, internet.c_str(), u"1201"),
            DwordBytes(1));  // the low template's policy
  // The zone lowered to level 1 fails the report, the false call repairs it, and the report passes
  // again.
  EXPECT_FALSE(CheckSecurityLevels(true));
  EXPECT_TRUE(CheckSecurityLevels(false));
  EXPECT_TRUE(CheckSecurityLevels(true));
  // The repair restores CurrentLevel and each policy value, as policy 1201 going from 1 back to 3
  // shows.
  EXPECT_EQ(GetValue(HKEY_CURRENT_USER, internet.c_str(), u"CurrentLevel"), DwordBytes(0x11500));
  EXPECT_EQ(GetValue(HKEY_CURRENT_USER, internet.c_str(), u"1201"), DwordBytes(3));
  // Zone numbers beyond 4 count as the Internet zone.
  ASSERT_EQ(GetZoneLevels(77, &current, nullptr), S_OK);
  EXPECT_EQ(current, 4);
}

TEST(SecurityLevels, AShortZoneRecordIsRefusedUntouched) {
  Kavrel::Test::TempMachine machine;
  // The buffer is filled with 0xCC as a sentinel, and cbSize claims 1000 bytes. The call is
  // rejected, and every byte after the cbSize field (from offset 4) must still be 0xCC.
  std::vector<BYTE> buffer(sizeof(ZONEATTRIBUTES), 0xCC);
  auto* attributes = reinterpret_cast<ZONEATTRIBUTES*>(buffer.data());
  attributes->cbSize = 1000;
  EXPECT_EQ(CreateInternetZoneManager()->GetZoneAttributes(3, attributes), E_INVALIDARG);
  for (std::size_t i = 4; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCC) << i;
}

}  // namespace
}  // namespace Kavrel::Assistant
