// The emulated security and zone managers: which zone a URL lands in from the zone
// map, the results of SetZoneMapping, and the zone records.
#include "platform/urlmon/Zones.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/registry/Registry.h"
#include "platform/registry/UserOrMachineValue.h"
#include "platform/urlmon/ZoneMapRules.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

// The same path serves under both HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE; the tests write its
// Domains and Ranges subkeys.
const std::u16string kZoneMap = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";

// Builds the four little-endian bytes from the low 16 bits of value and leaves the upper two bytes
// zero; every value passed in here is a small zone number.
void SetDword(HKEY root, const std::u16string& path, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), 0, 0};
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, data, 4), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// If MapUrlToZone never writes the output, 12345 comes back, and it matches no expected zone.
DWORD ZoneOf(const char16_t* url) {
  DWORD zone = 12345;
  EXPECT_EQ(CreateInternetSecurityManager()->MapUrlToZone(url, &zone, 0), S_OK);
  return zone;
}

// The registrable domain keeps a two-level suffix such as co.uk together with its label, and an
// IPv4 address stays whole. "*.update" matches exactly one label before "update". "1-50" in the
// last octet covers 7 but not 51, and a "*" octet covers any value. ParseZoneUrl drops the user
// and port and lower-cases the host.
TEST(ZoneMapRules, SplitsHostsAndMatchesKeys) {
  EXPECT_EQ(SplitRegistrableDomain(u"www.example.com").domain, u"example.com");
  EXPECT_EQ(SplitRegistrableDomain(u"a.b.example.co.uk").domain, u"example.co.uk");
  EXPECT_EQ(SplitRegistrableDomain(u"a.b.example.co.uk").left, u"a.b");
  EXPECT_EQ(SplitRegistrableDomain(u"10.0.0.1").domain, u"10.0.0.1");
  EXPECT_TRUE(SubkeyMatches(u"*.update", u"x.update"));
  EXPECT_FALSE(SubkeyMatches(u"*.update", u"y.x.update"));
  EXPECT_TRUE(RangeCovers(u"10.0.0.1-50", u"10.0.0.7"));
  EXPECT_FALSE(RangeCovers(u"10.0.0.1-50", u"10.0.0.51"));
  EXPECT_TRUE(RangeCovers(u"192.168.*.*", u"192.168.3.4"));
  EXPECT_FALSE(ParseZoneUrl(u"no scheme here"));
  EXPECT_EQ(ParseZoneUrl(u"HTTPS://User@Host.Example:8443/x")->host, u"host.example");
}

TEST(SecurityManager, MapsUrlsAsTheZoneMapSays) {
  Kavrel::Test::TempMachine machine;
  SetDword(HKEY_CURRENT_USER, kZoneMap + u"\\Domains\\example.com", u"https", 2);
  SetDword(HKEY_CURRENT_USER, kZoneMap + u"\\Domains\\example.com\\www", u"http", 4);
  SetDword(HKEY_CURRENT_USER, kZoneMap + u"\\Domains\\bank.test\\*.update", u"*", 1);
  SetDword(HKEY_LOCAL_MACHINE, kZoneMap + u"\\Domains\\machine.test", u"*", 4);
  SetDword(HKEY_CURRENT_USER, kZoneMap + u"\\Domains\\org\\www", u"*", 2);
  SetDword(HKEY_CURRENT_USER, kZoneMap + u"\\Domains\\org", u"*", 4);
  SetString(HKEY_CURRENT_USER, kZoneMap + u"\\Ranges\\Range1", u":Range", u"10.1.1.1-50");
  SetDword(HKEY_CURRENT_USER, kZoneMap + u"\\Ranges\\Range1", u"http", 2);
  struct Case {
    const char16_t* url;
    DWORD zone;
  } const cases[] = {
      {u"https://example.com/", 2},
      {u"https://a.b.Example.com/x", 2},  // below the domain
      {u"http://example.com/", 3},        // no value for http: protocol default
      {u"http://www.example.com/", 4},
      {u"https://www.example.com/", 3},  // the subkey alone answers
      {u"https://wwwexample.com/", 3},
      {u"https://x.update.bank.test/", 1},
      {u"https://y.x.update.bank.test/", 3},
      {u"https://machine.test/", 4},  // the machine's list
      {u"https://www.org/", 2},
      {u"https://mail.org/", 3},  // no implicit match below "org"
      {u"http://10.1.1.7/", 2},
      {u"http://10.1.1.51/", 3},
      {u"file:///C:/x.html", 0},
      {u"http:///nohost", URLZONE_INVALID},
  };
  // The index is streamed so that a failure names its case.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ZoneOf(cases[i].url), cases[i].zone) << "case " << i;
  // On E_INVALIDARG the output is still overwritten with URLZONE_INVALID, replacing the 7.
  DWORD zone = 7;
  EXPECT_EQ(CreateInternetSecurityManager()->MapUrlToZone(u"nothing", &zone, 0), E_INVALIDARG);
  EXPECT_EQ(zone, URLZONE_INVALID);
}

TEST(SecurityManager, SetZoneMappingResults) {
  Kavrel::Test::TempMachine machine;
  auto manager = CreateInternetSecurityManager();
  EXPECT_EQ(manager->SetZoneMapping(2, u"https://www.bank.test", SZM_CREATE), S_OK);
  EXPECT_EQ(ZoneOf(u"https://www.bank.test/a"), 2u);
  EXPECT_EQ(manager->SetZoneMapping(2, u"https://www.bank.test", SZM_CREATE), E_FAIL);
  EXPECT_EQ(manager->SetZoneMapping(4, u"https://www.bank.test", SZM_CREATE),
            HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(manager->SetZoneMapping(2, u"http://plain.bank.test", SZM_CREATE), E_ACCESSDENIED);
  EXPECT_EQ(manager->SetZoneMapping(4, u"http://plain.bank.test", SZM_CREATE), S_OK);
  EXPECT_EQ(manager->SetZoneMapping(2, u"*://*.wild.test", SZM_CREATE), E_ACCESSDENIED);
  EXPECT_EQ(manager->SetZoneMapping(4, u"*://*.wild.test", SZM_CREATE), S_OK);
  EXPECT_EQ(ZoneOf(u"https://a.wild.test/"), 4u);
  EXPECT_EQ(manager->SetZoneMapping(4, u"http://10.2.2.2", SZM_CREATE), S_OK);
  EXPECT_EQ(ZoneOf(u"http://10.2.2.2/"), 4u);
  // Each pattern is refused with E_INVALIDARG, including a URL without a scheme and a URL without
  // a host.
  for (const char16_t* bad : {u"ftp://*", u"http://*.server.example.com", u"no-scheme.test", u"https://"})
    EXPECT_EQ(manager->SetZoneMapping(4, bad, SZM_CREATE), E_INVALIDARG);
  // 9 is not an accepted zone, and 2 is neither SZM_CREATE nor SZM_DELETE.
  EXPECT_EQ(manager->SetZoneMapping(9, u"https://x.test", SZM_CREATE), E_INVALIDARG);
  EXPECT_EQ(manager->SetZoneMapping(4, u"https://x.test", 2), E_INVALIDARG);

  // A delete must name the zone that holds the mapping: zone 4 gives E_FAIL, while zone 2 removes
  // it and the URL falls back to 3.
  EXPECT_EQ(manager->SetZoneMapping(4, u"https://www.bank.test", SZM_DELETE), E_FAIL);
  EXPECT_EQ(manager->SetZoneMapping(2, u"https://www.bank.test", SZM_DELETE), S_OK);
  EXPECT_EQ(ZoneOf(u"https://www.bank.test/a"), 3u);
  // The whole www subkey is removed, not only its value.
  HKEY gone = nullptr;
  EXPECT_EQ(
      RegOpenKeyExW(HKEY_CURRENT_USER, (kZoneMap + u"\\Domains\\bank.test\\www").c_str(), 0, KEY_READ, &gone),
      ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(manager->SetZoneMapping(4, u"http://10.2.2.2", SZM_DELETE), S_OK);
  EXPECT_EQ(ZoneOf(u"http://10.2.2.2/"), 3u);
}

// Zone 2 starts as "Trusted sites" with flags 0x47 and a medium recommended template. A current
// level written with SetZoneAttributes is returned by the next GetZoneAttributes. An unknown zone
// or template gives E_INVALIDARG, and a null record gives E_POINTER.
TEST(ZoneManager, ReadsUserThenMachineAndWritesTheUsersRecord) {
  Kavrel::Test::TempMachine machine;
  auto zones = CreateInternetZoneManager();
  ZONEATTRIBUTES attributes{};
  attributes.cbSize = sizeof attributes;
  ASSERT_EQ(zones->GetZoneAttributes(2, &attributes), S_OK);
  EXPECT_EQ(std::u16string(attributes.szDisplayName), u"Trusted sites");
  EXPECT_EQ(attributes.dwFlags, 0x47u);
  EXPECT_EQ(attributes.dwTemplateRecommended, URLTEMPLATE_MEDIUM);
  attributes.dwTemplateCurrentLevel = URLTEMPLATE_HIGH;
  ASSERT_EQ(zones->SetZoneAttributes(2, &attributes), S_OK);
  ZONEATTRIBUTES again{};
  again.cbSize = sizeof again;
  ASSERT_EQ(zones->GetZoneAttributes(2, &again), S_OK);
  EXPECT_EQ(again.dwTemplateCurrentLevel, URLTEMPLATE_HIGH);
  EXPECT_EQ(zones->GetZoneAttributes(77, &again), E_INVALIDARG);
  EXPECT_EQ(zones->GetZoneAttributes(2, nullptr), E_POINTER);
  EXPECT_EQ(zones->CopyTemplatePoliciesToZone(URLTEMPLATE_HIGH, 2, 0), S_OK);
  EXPECT_EQ(zones->CopyTemplatePoliciesToZone(0x12345, 2, 0), E_INVALIDARG);
}

// With neither key present, the supplied default of 9 comes back. With only the machine value, the
// result is 1. Once the user value exists it wins with 2, unless the ignore-user flag is TRUE,
// which brings back the machine's 1. size is reset before each call because the call writes the
// byte count back into it.
TEST(UserOrMachineValue, PrefersTheUsersValue) {
  Kavrel::Test::TempMachine machine;
  const std::u16string key = u"Software\\Kavrel\\UsTest";
  DWORD value = 0;
  DWORD size = sizeof value;
  const DWORD fallback = 9;
  EXPECT_EQ(SHRegGetUSValueW(key.c_str(), u"V", nullptr, &value, &size, FALSE_, &fallback, sizeof fallback),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 9u);
  SetDword(HKEY_LOCAL_MACHINE, key, u"V", 1);
  size = sizeof value;
  EXPECT_EQ(SHRegGetUSValueW(key.c_str(), u"V", nullptr, &value, &size, FALSE_, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  SetDword(HKEY_CURRENT_USER, key, u"V", 2);
  size = sizeof value;
  EXPECT_EQ(SHRegGetUSValueW(key.c_str(), u"V", nullptr, &value, &size, FALSE_, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  size = sizeof value;
  EXPECT_EQ(SHRegGetUSValueW(key.c_str(), u"V", nullptr, &value, &size, TRUE_, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
}

}  // namespace
}  // namespace Kavrel::Platform
