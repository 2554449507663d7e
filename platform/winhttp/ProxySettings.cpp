/*
 * Reads and writes the binary connection-settings layout and picks a proxy for a URL. BlobReader
 * walks a blob as little-endian DWORDs and length-prefixed strings converted by Cp936ToUtf16,
 * while PutDword and PutString emit the same encoding, so ParseConnectionSettings and
 * BuildConnectionSettings mirror each other field for field. ReadUserConnectionSettings tries the
 * user's binary first and falls back to the separate registry values; ReadWinHttpSettings keeps a
 * parsed machine blob only when it names a proxy. SelectProxy first tests the host against the
 * bypass list, then scans the proxy list for a scheme-specific entry, keeping the first generic
 * one as a fallback.
 */
#include "platform/winhttp/ProxySettings.h"

#include <algorithm>
#include <cctype>

#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Platform {
namespace {

constexpr const WCHAR* kInternetSettings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const WCHAR* kConnections = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// Little-endian reader that never passes the end of the blob.
class BlobReader {
 public:
  explicit BlobReader(std::span<const BYTE> blob) : blob_(blob) {}
  bool AtEnd() const { return pos_ >= blob_.size(); }
  bool Dword(DWORD* out) {
    // The subtraction cannot underflow because pos_ only grows by amounts already checked against
    // the bytes left, so pos_ never exceeds the size.
    if (blob_.size() - pos_ < 4) return false;
    *out = static_cast<DWORD>(blob_[pos_]) | static_cast<DWORD>(blob_[pos_ + 1]) << 8 |
           static_cast<DWORD>(blob_[pos_ + 2]) << 16 | static_cast<DWORD>(blob_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  // A length-prefixed ANSI string.
  bool String(WString* out) {
    DWORD length = 0;
    // The length is checked against the bytes left after its prefix, so a length of 0xFFFFFFFF in
    // a 20-byte blob fails instead of reading past the end; a zero length yields an empty string.
    if (!Dword(&length) || length > blob_.size() - pos_) return false;
    std::string ansi(reinterpret_cast<const char*>(blob_.data() + pos_), length);
    pos_ += length;
    *out = Cp936ToUtf16(ansi);
    return true;
  }

 private:
  std::span<const BYTE> blob_;
  std::size_t pos_ = 0;
};

void PutDword(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void PutString(std::vector<BYTE>& out, WStringView text) {
  const std::string ansi = Utf16ToCp936(text);
  PutDword(out, static_cast<DWORD>(ansi.size()));
  out.insert(out.end(), ansi.begin(), ansi.end());
}

std::optional<std::vector<BYTE>> ReadBinary(HKEY root, const WCHAR* path, const WCHAR* name, REGSAM extra) {
  HKEY key = nullptr;
  // extra lets the caller add a view flag such as KEY_WOW64_64KEY; the key is closed on every path
  // once it is open.
  if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | extra, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<std::vector<BYTE>> result;
  // The first query only learns the size, and the second fills a buffer of that size; the resize
  // keeps the count actually written. A value of any other type leaves the result empty.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY) {
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
      data.resize(size);
      result = std::move(data);
    }
  }
  RegCloseKey(key);
  return result;
}

std::optional<WString> ReadString(HKEY key, const WCHAR* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // size is in bytes, so it is divided into WCHARs; the stored terminators are part of that count
  // and are stripped by the loop below.
  WString text(size / sizeof(WCHAR), u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return std::nullopt;
  text.resize(size / sizeof(WCHAR));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

std::optional<DWORD> ReadDword(HKEY key, const WCHAR* name) {
  // size is fixed at four bytes, so a larger stored value fails the query rather than being
  // truncated.
  DWORD type = 0, value = 0, size = sizeof(value);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return std::nullopt;
  return value;
}

// The values Windows kept before the binary existed (and still mirrors).
std::optional<ConnectionSettings> ReadLegacyValues() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  ConnectionSettings s;
  const auto enable = ReadDword(key, u"ProxyEnable");
  const auto server = ReadString(key, u"ProxyServer");
  const auto bypass = ReadString(key, u"ProxyOverride");
  const auto pac = ReadString(key, u"AutoConfigURL");
  RegCloseKey(key);
  // A key holding none of ProxyEnable, ProxyServer and AutoConfigURL counts as never configured;
  // ProxyOverride alone is not enough.
  if (!enable && !server && !pac) return std::nullopt;
  s.proxyServer = server.value_or(WString());
  s.proxyBypass = bypass.value_or(WString());
  s.autoConfigUrl = pac.value_or(WString());
  // The proxy flag needs both a nonzero ProxyEnable and a server. For example, ProxyEnable 1 with
  // an empty ProxyServer leaves only the default direct flag, since bits are ORed onto that
  // default.
  if (enable.value_or(0) != 0 && !s.proxyServer.empty()) s.flags |= PROXY_TYPE_PROXY;
  if (!s.autoConfigUrl.empty()) s.flags |= PROXY_TYPE_AUTO_PROXY_URL;
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> SplitList(const std::string& list, std::string_view separators) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // Using <= lets the last piece be taken, and empty pieces between adjacent separators are
  // dropped. For example, "a;;b;" gives "a" and "b".
  while (start <= list.size()) {
    std::size_t end = list.find_first_of(separators, start);
    if (end == std::string::npos) end = list.size();
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// '*' matches any run of characters; everything else compares case-insensitively.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  // star remembers the last '*' and mark the text position it began absorbing; on a mismatch the
  // star takes one more character and matching resumes after it. For example, "*.lan" against
  // "pc.lan": 'p' and 'c' mismatch '.', so the star absorbs them, then ".lan" matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                         std::tolower(static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool Bypassed(const std::string& bypassList, std::string_view scheme, std::string_view host, unsigned port) {
  for (std::string entry : SplitList(bypassList, "; \t\r\n")) {
    if (entry == "<local>") {
      // <local> bypasses only a plain name: any dot or colon, as in a dotted name or an address
      // literal, keeps the proxy.
      if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) return true;
      continue;
    }
    const std::size_t sep = entry.find("://");
    if (sep != std::string::npos) {
      // An entry with a scheme applies only to that scheme, compared case-insensitively; the
      // prefix is then dropped before the host match.
      if (Lower(entry.substr(0, sep)) != Lower(scheme)) continue;
      entry = entry.substr(sep + 3);
    }
    const std::size_t colon = entry.rfind(':');
    // Any ']' disables port splitting so a bracketed IPv6 entry keeps its colons. A port of "*" or
    // the request's port in decimal lets the entry through; any other port skips it.
    if (colon != std::string::npos && entry.find(']') == std::string::npos) {
      const std::string portText = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
      if (portText != "*" && portText != std::to_string(port)) continue;
    }
    if (WildcardMatch(entry, host)) return true;
  }
  return false;
}

}  // namespace

std::optional<ConnectionSettings> ParseConnectionSettings(std::span<const BYTE> blob) {
  BlobReader reader(blob);
  ConnectionSettings s;
  // Fields follow in a fixed order: version, counter, flags, server, bypass, then an optional
  // auto-configuration URL. Bytes after the URL, such as the zero padding BuildConnectionSettings
  // writes, are ignored.
  if (!reader.Dword(&s.version)) return std::nullopt;
  if (s.version != CONNECTION_SETTINGS_VERSION_IE7 && s.version != CONNECTION_SETTINGS_VERSION_IE5 &&
      s.version != CONNECTION_SETTINGS_VERSION_WINHTTP)
    return std::nullopt;
  if (!reader.Dword(&s.counter) || !reader.Dword(&s.flags)) return std::nullopt;
  if (!reader.String(&s.proxyServer) || !reader.String(&s.proxyBypass)) return std::nullopt;
  // A blob ending right after the bypass list is accepted with an empty URL; otherwise the next
  // bytes must form a complete string.
  if (!reader.AtEnd() && !reader.String(&s.autoConfigUrl)) return std::nullopt;
  return s;
}

std::vector<BYTE> BuildConnectionSettings(const ConnectionSettings& s) {
  std::vector<BYTE> out;
  PutDword(out, s.version);
  PutDword(out, s.counter);
  PutDword(out, s.flags);
  PutString(out, s.proxyServer);
  PutString(out, s.proxyBypass);
  // A WinHTTP-version blob ends after the bypass list; other versions get the URL and 32 zero
  // bytes, which ParseConnectionSettings skips as trailing data.
  if (s.version != CONNECTION_SETTINGS_VERSION_WINHTTP) {
    PutString(out, s.autoConfigUrl);
    out.insert(out.end(), 32, BYTE{0});
  }
  return out;
}

std::optional<ConnectionSettings> ReadUserConnectionSettings() {
  if (auto blob = ReadBinary(HKEY_CURRENT_USER, kConnections, u"DefaultConnectionSettings", 0)) {
    // A binary that exists but fails to parse also falls through to the legacy values.
    if (auto parsed = ParseConnectionSettings(*blob)) return parsed;
  }
  return ReadLegacyValues();
}

std::optional<ConnectionSettings> ReadWinHttpSettings() {
  auto blob = ReadBinary(HKEY_LOCAL_MACHINE, kConnections, u"WinHttpSettings", KEY_WOW64_64KEY);
  if (!blob) return std::nullopt;
  auto parsed = ParseConnectionSettings(*blob);
  // A direct-only or serverless setting reads as none, so callers go direct.
  if (!parsed || !(parsed->flags & PROXY_TYPE_PROXY) || parsed->proxyServer.empty()) return std::nullopt;
  return parsed;
}

std::optional<std::string> SelectProxy(WStringView proxyList, WStringView bypassList, std::string_view scheme,
                                       std::string_view host, unsigned port) {
  // Bypass is checked before any proxy entry, so a bypassed host goes direct even when a
  // scheme-specific proxy exists.
  if (Bypassed(Utf16ToUtf8(bypassList), scheme, host, port)) return std::nullopt;
  std::optional<std::string> generic;
  for (std::string entry : SplitList(Utf16ToUtf8(proxyList), "; \t\r\n")) {
    std::optional<std::string> forScheme;
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      forScheme = Lower(entry.substr(0, eq));
      entry = entry.substr(eq + 1);
    }
    const std::size_t sep = entry.find("://");
    if (sep != std::string::npos) entry = entry.substr(sep + 3);
    while (!entry.empty() && entry.back() == '/') entry.pop_back();
    if (entry.empty()) continue;
    const bool bracketed = entry.front() == '[';
    const std::size_t colon = entry.rfind(':');
    // Port 80 is appended when there is no colon, or when a bracketed host's last colon lies
    // inside the brackets. Thus "[::1]" becomes "[::1]:80", while "[::1]:3128" is kept.
    if (colon == std::string::npos || (bracketed && colon < entry.find(']'))) entry += ":80";
    // A matching scheme entry wins at once. Otherwise the first generic entry is the answer, and
    // later generic ones are ignored.
    if (forScheme) {
      if (*forScheme == Lower(scheme)) return entry;
    } else if (!generic) {
      generic = entry;
    }
  }
  return generic;
}

}  // namespace Kavrel::Platform
