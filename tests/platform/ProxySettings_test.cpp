/*
 * Checks how the proxy configuration is stored and chosen. One part is the binary
 * connection-settings blob, built and parsed back. Another is SelectProxy, which picks a proxy
 * entry by scheme, host and port and honours a bypass list. The IEProxyConfig tests use a fresh
 * TempMachine each. They write registry values through the small Set and Delete helpers, then read
 * them back through WinHttpGetIEProxyConfigForCurrentUser and ReadWinHttpSettings. The current
 * user's blob is preferred; the older Internet Settings values apply when the blob does not parse.
 */
#include <gtest/gtest.h>

#include "platform/kernel/GlobalMemory.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "platform/winhttp/ProxySettings.h"
#include "platform/winhttp/WinHttp.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

constexpr const WCHAR* kInternetSettings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const WCHAR* kConnections = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// Creates the key when it is missing. view may add KEY_WOW64_64KEY to pick the 64-bit registry
// view, as the machine-wide WinHTTP value needs.
void SetBinary(HKEY root, const WCHAR* path, const WCHAR* name, const std::vector<BYTE>& data, REGSAM view = 0) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetString(const WCHAR* name, const WString& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The size counts the terminating NUL along with the text.
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetDword(const WCHAR* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void DeleteValue(const WCHAR* path, const WCHAR* name) {
  HKEY key = nullptr;
  // A missing key means nothing to delete; a missing value is ignored as well.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

// Null strings become "<null>" so expectations can compare plain text.
std::string Str(const WCHAR* s) { return s ? Utf16ToUtf8(s) : std::string("<null>"); }

TEST(ConnectionSettingsBlob, RoundTripsWithAnsiStrings) {
  ConnectionSettings in;
  in.counter = 7;
  in.flags = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY | PROXY_TYPE_AUTO_PROXY_URL;
  in.proxyServer = u"http=proxy.corp:8080;https=proxy.corp:8443";
  in.proxyBypass = u"<local>;*.\u94f6\u884c.cn";  // GBK text in the blob
  in.autoConfigUrl = u"http://wpad.corp/proxy.pac";
  const std::vector<BYTE> blob = BuildConnectionSettings(in);
  // The first byte written is checked against the one the parser accepts; another first byte is
  // rejected below.
  EXPECT_EQ(blob[0], 0x46);
  const auto out = ParseConnectionSettings(blob);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->counter, 7u);
  EXPECT_EQ(out->flags, in.flags);
  EXPECT_EQ(out->proxyServer, in.proxyServer);
  EXPECT_EQ(out->proxyBypass, in.proxyBypass);
  EXPECT_EQ(out->autoConfigUrl, in.autoConfigUrl);
}

TEST(ConnectionSettingsBlob, RejectsTruncatedAndHostileBlobs) {
  ConnectionSettings in;
  in.flags = PROXY_TYPE_PROXY;
  in.proxyServer = u"proxy:80";
  in.proxyBypass = u"<local>";
  in.autoConfigUrl = u"http://pac";
  const std::vector<BYTE> blob = BuildConnectionSettings(in);
  // Every cut inside the header or the first two strings is refused; cuts at the end
  // of the bypass list parse (the URL is optional, as in WinHTTP's form).
  const std::size_t bypassEnd = 16 + in.proxyServer.size() + 4 + in.proxyBypass.size();
  for (std::size_t cut = 0; cut < bypassEnd; ++cut)
    EXPECT_FALSE(ParseConnectionSettings(std::span(blob.data(), cut))) << "cut at " << cut;
  EXPECT_TRUE(ParseConnectionSettings(std::span(blob.data(), bypassEnd)));

  std::vector<BYTE> lying = blob;
  // Bytes 12 to 15 hold the server length. With all four set, it reads as 0xFFFFFFFF in either
  // byte order.
  lying[12] = 0xFF;  // proxy length far past the end
  lying[13] = 0xFF;
  lying[14] = 0xFF;
  lying[15] = 0xFF;
  EXPECT_FALSE(ParseConnectionSettings(lying));
  std::vector<BYTE> unknown = blob;
  unknown[0] = 0x01;
  EXPECT_FALSE(ParseConnectionSettings(unknown));
}

TEST(SelectProxy, PicksTheEntryForTheSchemeAndHonoursTheBypassList) {
  struct Case {
    const char16_t* list;
    const char16_t* bypass;
    const char* scheme;
    const char* host;
    unsigned port;
    const char* expected;  // nullptr: direct
  } const cases[] = {
      {u"proxy:8080", u"", "http", "bank.example", 80, "proxy:8080"},
      {u"proxy", u"", "https", "bank.example", 443, "proxy:80"},
      {u"http://proxy:3128/", u"", "http", "bank.example", 80, "proxy:3128"},
      {u"http=hp:1;https=sp:2", u"", "https", "bank.example", 443, "sp:2"},
      {u"http=hp:1;https=sp:2", u"", "http", "bank.example", 80, "hp:1"},
      {u"ftp=fp:1 generic:9", u"", "https", "bank.example", 443, "generic:9"},
      {u"http=hp:1", u"", "https", "bank.example", 443, nullptr},
      {u"proxy:8080", u"<local>", "http", "intranet", 80, nullptr},
      {u"proxy:8080", u"<local>", "http", "bank.example", 80, "proxy:8080"},
      {u"proxy:8080", u"*.EXAMPLE;10.*", "http", "www.bank.example", 80, nullptr},
      {u"proxy:8080", u"*.example;10.*", "http", "10.1.2.3", 80, nullptr},
      {u"proxy:8080", u"bank.example:8443", "https", "bank.example", 443, "proxy:8080"},
      {u"proxy:8080", u"bank.example:8443", "https", "bank.example", 8443, nullptr},
      {u"proxy:8080", u"https://bank.example", "http", "bank.example", 80, "proxy:8080"},
      {u"", u"", "http", "bank.example", 80, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.list) + " | " + Utf16ToUtf8(c.bypass) + " | " + c.host);
    const auto proxy = SelectProxy(c.list, c.bypass, c.scheme, c.host, c.port);
    if (c.expected) {
      ASSERT_TRUE(proxy);
      EXPECT_EQ(*proxy, c.expected);
    } else {
      // The streamed value is only evaluated when the expectation fails, that is when a proxy was
      // returned, so it is never null there.
      EXPECT_FALSE(proxy) << *proxy;
    }
  }
}

class IEProxyConfig : public ::testing::Test {
 protected:
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG Read() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config;
    // The sentinels 77 and pointer 1 show any field the call leaves unwritten. Returned strings
    // are freed with GlobalFree, as WinHTTP's callers do.
    config.fAutoDetect = 77;  // sentinel: every field must be written
    config.lpszAutoConfigUrl = config.lpszProxy = config.lpszProxyBypass = reinterpret_cast<WCHAR*>(1);
    EXPECT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
    return config;
  }
  void Release(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& c) {
    GlobalFree(c.lpszAutoConfigUrl);
    GlobalFree(c.lpszProxy);
    GlobalFree(c.lpszProxyBypass);
  }
  Kavrel::Test::TempMachine machine_;
};

TEST_F(IEProxyConfig, ReadsTheConnectionSettingsBinary) {
  ConnectionSettings s;
  // Proxy and bypass appear only with PROXY_TYPE_PROXY, and the URL only with
  // PROXY_TYPE_AUTO_PROXY_URL. The second blob keeps the same strings but changes the flags.
  s.flags = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY | PROXY_TYPE_AUTO_DETECT;
  s.proxyServer = u"proxy.corp:8080";
  s.proxyBypass = u"<local>";
  s.autoConfigUrl = u"http://ignored/without/its/flag.pac";
  SetBinary(HKEY_CURRENT_USER, kConnections, u"DefaultConnectionSettings", BuildConnectionSettings(s));
  auto config = Read();
  EXPECT_EQ(config.fAutoDetect, TRUE_);
  EXPECT_EQ(Str(config.lpszProxy), "proxy.corp:8080");
  EXPECT_EQ(Str(config.lpszProxyBypass), "<local>");
  EXPECT_EQ(Str(config.lpszAutoConfigUrl), "<null>");
  Release(config);

  s.flags = PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL;
  SetBinary(HKEY_CURRENT_USER, kConnections, u"DefaultConnectionSettings", BuildConnectionSettings(s));
  config = Read();
  EXPECT_EQ(config.fAutoDetect, FALSE_);
  EXPECT_EQ(Str(config.lpszProxy), "<null>");
  EXPECT_EQ(Str(config.lpszProxyBypass), "<null>");
  EXPECT_EQ(Str(config.lpszAutoConfigUrl), "http://ignored/without/its/flag.pac");
  Release(config);
}

TEST_F(IEProxyConfig, FallsBackToTheOlderValuesWhenTheBinaryIsBroken) {
  // Three bytes are too short to parse, so the older Internet Settings values decide the outcome.
  SetBinary(HKEY_CURRENT_USER, kConnections, u"DefaultConnectionSettings", {0x46, 0, 0});
  SetDword(u"ProxyEnable", 1);
  SetString(u"ProxyServer", u"legacy:3128");
  SetString(u"ProxyOverride", u"*.local");
  SetString(u"AutoConfigURL", u"http://wpad/x.pac");
  auto config = Read();
  EXPECT_EQ(Str(config.lpszProxy), "legacy:3128");
  EXPECT_EQ(Str(config.lpszProxyBypass), "*.local");
  EXPECT_EQ(Str(config.lpszAutoConfigUrl), "http://wpad/x.pac");
  Release(config);

  // ProxyEnable 0 hides the server while ProxyServer still holds it.
  SetDword(u"ProxyEnable", 0);  // the server is kept but not in force
  config = Read();
  EXPECT_EQ(Str(config.lpszProxy), "<null>");
  Release(config);
}

TEST_F(IEProxyConfig, NothingConfiguredMeansAutomaticDetection) {
  // With neither the blob nor the older values present, automatic detection is reported and all
  // three strings are null, so nothing needs freeing.
  DeleteValue(kConnections, u"DefaultConnectionSettings");
  for (const WCHAR* name : {u"ProxyEnable", u"ProxyServer", u"ProxyOverride", u"AutoConfigURL"})
    DeleteValue(kInternetSettings, name);
  auto config = Read();
  EXPECT_EQ(config.fAutoDetect, TRUE_);
  EXPECT_EQ(config.lpszProxy, nullptr);
  EXPECT_EQ(config.lpszAutoConfigUrl, nullptr);
  EXPECT_EQ(config.lpszProxyBypass, nullptr);
}

TEST_F(IEProxyConfig, WinHttpMachineSettingNeedsItsProxyFlag) {
  // Nothing is read until WinHttpSettings exists, in the 64-bit view. Even then it counts only
  // with PROXY_TYPE_PROXY among its flags.
  EXPECT_FALSE(ReadWinHttpSettings());
  ConnectionSettings s;
  s.version = CONNECTION_SETTINGS_VERSION_WINHTTP;
  s.flags = PROXY_TYPE_DIRECT;
  s.proxyServer = u"machine-proxy:8080";
  SetBinary(HKEY_LOCAL_MACHINE, kConnections, u"WinHttpSettings", BuildConnectionSettings(s), KEY_WOW64_64KEY);
  EXPECT_FALSE(ReadWinHttpSettings());
  s.flags |= PROXY_TYPE_PROXY;
  SetBinary(HKEY_LOCAL_MACHINE, kConnections, u"WinHttpSettings", BuildConnectionSettings(s), KEY_WOW64_64KEY);
  const auto read = ReadWinHttpSettings();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->proxyServer, u"machine-proxy:8080");
}

}  // namespace
}  // namespace Kavrel::Platform
