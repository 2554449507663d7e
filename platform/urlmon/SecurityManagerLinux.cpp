// The Internet security manager over the zone map in the registry.
#include <atomic>

#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/urlmon/ZoneKeys.h"
#include "platform/urlmon/ZoneMapRules.h"
#include "platform/urlmon/Zones.h"

namespace Kavrel::Platform {
namespace {

using ZoneKeys::Key;

// Starts true and changes only through SetZoneObjectsAvailableForTesting; atomic so a test can
// switch it while other threads create managers.
std::atomic<bool> g_available{true};

// Paths relative to ZoneKeys::Path; the Esc lists are read only in the hardened configuration.
constexpr WStringView kDomains = u"ZoneMap\\Domains";
constexpr WStringView kEscDomains = u"ZoneMap\\EscDomains";
constexpr WStringView kRanges = u"ZoneMap\\Ranges";
constexpr WStringView kEscRanges = u"ZoneMap\\EscRanges";

// The zone a mapping key gives for the scheme: the scheme's value, else "*".
std::optional<DWORD> SchemeValue(HKEY key, WStringView scheme) {
  // A key with "http" = 2 and "*" = 1 gives 2 for http and 1 for https; with neither value there
  // is no answer.
  if (auto zone = ZoneKeys::ReadDword(key, scheme)) return zone;
  return ZoneKeys::ReadDword(key, u"*");
}

// The first answer in enumeration order wins; a domain key that covers the host but gives no zone
// lets later keys answer.
std::optional<DWORD> LookUpDomains(HKEY root, WStringView map, const ZoneUrl& url) {
  Key domains;
  if (domains.Open(root, ZoneKeys::Path(map)) != ERROR_SUCCESS) return std::nullopt;
  for (const WString& domainName : ZoneKeys::SubKeyNames(domains.Get())) {
    WString left;
    // left gets the host labels in front of the key's name, empty when the host is that name
    // exactly.
    if (!DomainKeyCovers(domainName, url.host, &left)) continue;
    Key domain;
    if (domain.Open(domains.Get(), domainName) != ERROR_SUCCESS) continue;
    if (left.empty()) {
      if (auto zone = SchemeValue(domain.Get(), url.scheme)) return zone;
      continue;
    }
    // A subkey that matches the labels in front answers alone, even without the scheme.
    bool subkeyMatched = false;
    for (const WString& subName : ZoneKeys::SubKeyNames(domain.Get())) {
      if (!SubkeyMatches(subName, left)) continue;
      subkeyMatched = true;
      Key sub;
      // Only the first matching subkey is tried; if it fails to open or lacks the scheme, the
      // domain key's own value is not used either.
      if (sub.Open(domain.Get(), subName) != ERROR_SUCCESS) break;
      if (auto zone = SchemeValue(sub.Get(), url.scheme)) return zone;
      break;
    }
    // A key name without a dot answers only for its exact host, never for longer names below it.
    if (!subkeyMatched && domainName.find(u'.') != WString::npos)
      if (auto zone = SchemeValue(domain.Get(), url.scheme)) return zone;
  }
  return std::nullopt;
}

std::optional<DWORD> LookUpRanges(HKEY root, WStringView map, const ZoneUrl& url) {
  Key ranges;
  // Ranges apply only to IPv4 literal hosts; a host name never matches one.
  if (!IsIPv4Literal(url.host) || ranges.Open(root, ZoneKeys::Path(map)) != ERROR_SUCCESS)
    return std::nullopt;
  for (const WString& name : ZoneKeys::SubKeyNames(ranges.Get())) {
    Key range;
    if (range.Open(ranges.Get(), name) != ERROR_SUCCESS) continue;
    const std::optional<WString> text = ZoneKeys::ReadString(range.Get(), u":Range");
    if (!text || !RangeCovers(*text, url.host)) continue;
    if (auto zone = SchemeValue(range.Get(), url.scheme)) return zone;
  }
  return std::nullopt;
}

// The hardened configuration of servers: its own lists take precedence.
bool Hardened() {
  Key zoneMap;
  // Only HKCU's IEHarden is read; a missing key or value means not hardened.
  if (zoneMap.Open(HKEY_CURRENT_USER, ZoneKeys::Path(u"ZoneMap")) != ERROR_SUCCESS) return false;
  const std::optional<DWORD> harden = ZoneKeys::ReadDword(zoneMap.Get(), u"IEHarden");
  return harden && *harden != 0;
}

DWORD ZoneOf(const ZoneUrl& url) {
  // Local drives are the computer's own zone.
  if (url.scheme == u"file") {
    return URLZONE_LOCAL_MACHINE;
  }
  if (url.hierarchical && url.host.empty()) return URLZONE_INVALID;
  // Within each root the Esc list comes before the normal one, HKCU before HKLM, and all domain
  // lists before any range list.
  if (url.hierarchical) {
    const bool hardened = Hardened();
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      if (hardened)
        if (auto zone = LookUpDomains(root, kEscDomains, url)) return *zone;
      if (auto zone = LookUpDomains(root, kDomains, url)) return *zone;
    }
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      if (hardened)
        if (auto zone = LookUpRanges(root, kEscRanges, url)) return *zone;
      if (auto zone = LookUpRanges(root, kRanges, url)) return *zone;
    }
  }
  // Protocol defaults apply to every unmapped URL, hierarchical or not, by scheme alone.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    Key defaults;
    if (defaults.Open(root, ZoneKeys::Path(u"ZoneMap\\ProtocolDefaults")) != ERROR_SUCCESS) continue;
    if (auto zone = ZoneKeys::ReadDword(defaults.Get(), url.scheme)) return *zone;
  }
  return URLZONE_INTERNET;
}

// The zone's attribute flags, user first.
DWORD ZoneFlags(DWORD zone) {
  // The zone number names the key: zone 2 reads Zones\2.
  const WString path = ZoneKeys::Path(u"Zones\\" + Utf8ToUtf16(std::to_string(zone)));
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    Key key;
    if (key.Open(root, path) != ERROR_SUCCESS) continue;
    if (auto flags = ZoneKeys::ReadDword(key.Get(), u"Flags")) return *flags;
  }
  return 0;
}

// Where a pattern's mapping lives: the key below HKCU and the value name.
struct MappingPlace {
  WString keyPath;
  WString valueName;
  // For a range, keyPath names the Ranges map until Map replaces it with the RangeN key from
  // RangeKeyPath.
  bool range = false;
  WString rangeText;
};

std::optional<MappingPlace> PlaceOf(const ZoneUrl& url, bool esc) {
  // An empty host, a host of "*" alone or a non-hierarchical URL has no key to hold it.
  if (!url.hierarchical || url.host.empty() || url.host == u"*") return std::nullopt;
  MappingPlace place;
  place.valueName = url.scheme;
  // A host of only digits, dots, "*" and "-" is taken as a range, never as a domain.
  const bool rangeLike = url.host.find_first_not_of(u"0123456789.*-") == WString::npos;
  if (rangeLike) {
    // Checked the way look-ups read it: four parts of numbers, "*" or "low-high".
    WString probe = url.host;
    for (char16_t& c : probe)
      if (c == u'*' || c == u'-') c = u'0';
    // A range-like host that fails both checks is rejected rather than tried as a domain.
    if (!IsIPv4Literal(probe) && !IsIPv4Literal(url.host)) return std::nullopt;
    place.range = true;
    place.rangeText = url.host;
    place.keyPath = ZoneKeys::Path(esc ? kEscRanges : kRanges);
    return place;
  }
  const DomainSplit split = SplitRegistrableDomain(url.host);
  // A wildcard may only stand as the whole part in front of the registrable domain, stored as a
  // "*" subkey.
  if (split.domain.find(u'*') != WString::npos) return std::nullopt;
  if (split.left.find(u'*') != WString::npos && split.left != u"*") return std::nullopt;
  // The key is Domains\<domain>\<left>, or Domains\<domain> when the host is the domain itself.
  place.keyPath = ZoneKeys::Path(esc ? kEscDomains : kDomains) + u"\\" + split.domain;
  if (!split.left.empty()) place.keyPath += u"\\" + split.left;
  return place;
}

// The name of the range key that holds rangeText, or empty.
WString FindRangeKey(HKEY ranges, WStringView rangeText) {
  // Compares the exact ":Range" text, so two spellings of one range get separate keys.
  for (const WString& name : ZoneKeys::SubKeyNames(ranges)) {
    Key range;
    if (range.Open(ranges, name) != ERROR_SUCCESS) continue;
    const std::optional<WString> text = ZoneKeys::ReadString(range.Get(), u":Range");
    if (text && *text == rangeText) return name;
  }
  return {};
}

// Turns a range mapping into the key that holds it (creating "RangeN" when asked).
std::optional<WString> RangeKeyPath(const MappingPlace& place, bool create) {
  Key ranges;
  if ((create ? ranges.Create(HKEY_CURRENT_USER, place.keyPath)
              : ranges.Open(HKEY_CURRENT_USER, place.keyPath)) != ERROR_SUCCESS)
    return std::nullopt;
  WString name = FindRangeKey(ranges.Get(), place.rangeText);
  if (name.empty()) {
    if (!create) return std::nullopt;
    // Takes the lowest unused number: with Range1 and Range3 present, a new range goes into
    // Range2.
    for (int n = 1; name.empty(); ++n) {
      const WString candidate = u"Range" + Utf8ToUtf16(std::to_string(n));
      Key existing;
      if (existing.Open(ranges.Get(), candidate) != ERROR_SUCCESS) name = candidate;
    }
    Key range;
    // A range key without its ":Range" would never match, so a failed write gives no path.
    if (range.Create(ranges.Get(), name) != ERROR_SUCCESS ||
        ZoneKeys::WriteString(range.Get(), u":Range", place.rangeText) != ERROR_SUCCESS)
      return std::nullopt;
  }
  return place.keyPath + u"\\" + name;
}

// Removes the key and, going up, parents that it leaves empty, down to the map itself.
void PruneEmpty(WString keyPath, WStringView stopAt) {
  // stopAt is the map's own path, so the map key itself is never deleted; each pass drops the last
  // path component.
  while (keyPath.size() > stopAt.size()) {
    Key key;
    if (key.Open(HKEY_CURRENT_USER, keyPath) != ERROR_SUCCESS) return;
    const bool empty = ZoneKeys::IsEmpty(key.Get());
    // A range key keeps only its ":Range" when the last scheme goes.
    key.Close();
    if (!empty) return;
    if (RegDeleteKeyW(HKEY_CURRENT_USER, keyPath.c_str()) != ERROR_SUCCESS) return;
    keyPath.resize(keyPath.rfind(u'\\'));
  }
}

class SecurityManager final : public IInternetSecurityManager {
 public:
  HRESULT MapUrlToZone(const WCHAR* url, DWORD* zone, DWORD /*flags*/) override {
    // The zone is set to invalid before the URL is checked, so every failure leaves a defined
    // value.
    if (!zone) return E_POINTER;
    *zone = URLZONE_INVALID;
    if (!url || !*url) return E_INVALIDARG;
    const std::optional<ZoneUrl> parsed = ParseZoneUrl(url);
    if (!parsed) return E_INVALIDARG;
    *zone = ZoneOf(*parsed);
    KAVREL_TRACE(registry, "MapUrlToZone %s -> %d", Utf16ToUtf8(url).c_str(), static_cast<int>(*zone));
    return S_OK;
  }

  HRESULT SetZoneMapping(DWORD zone, const WCHAR* pattern, DWORD flags) override {
    const HRESULT result = Map(zone, pattern, flags);
    KAVREL_TRACE(registry, "SetZoneMapping %u %s %u -> 0x%08x", static_cast<unsigned>(zone),
                 pattern ? Utf16ToUtf8(pattern).c_str() : "(null)", static_cast<unsigned>(flags),
                 static_cast<unsigned>(result));
    return result;
  }

 private:
  static HRESULT Map(DWORD zone, const WCHAR* pattern, DWORD flags) {
    // Exactly one of SZM_CREATE and SZM_DELETE must be given.
    if (flags != SZM_CREATE && flags != SZM_DELETE) return E_INVALIDARG;
    const bool esc = (zone & URLZONE_ESC_FLAG) != 0;
    // The ESC bit only picks the Esc lists and is cleared before the zone range check.
    zone &= ~URLZONE_ESC_FLAG;
    if (zone > URLZONE_UNTRUSTED || !pattern) return E_INVALIDARG;
    const std::optional<ZoneUrl> url = ParseZoneUrl(pattern);
    if (!url) return E_INVALIDARG;
    std::optional<MappingPlace> place = PlaceOf(*url, esc);
    if (!place) return E_INVALIDARG;
    if (place->range) {
      // Deleting never creates a range key; an unknown range fails with E_FAIL.
      std::optional<WString> keyPath = RangeKeyPath(*place, flags == SZM_CREATE);
      if (!keyPath) return E_FAIL;
      place->keyPath = *keyPath;
    }
    Key key;
    std::optional<DWORD> existing;
    if (key.Open(HKEY_CURRENT_USER, place->keyPath, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
      existing = ZoneKeys::ReadDword(key.Get(), place->valueName);

    if (flags == SZM_DELETE) {
      // A delete must name the zone the value holds; a mapping to another zone is left alone.
      if (!existing || *existing != zone) return E_FAIL;
      const LSTATUS status = RegDeleteValueW(key.Get(), place->valueName.c_str());
      key.Close();
      if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
      // Removing a scheme-less range's ":Range" first lets PruneEmpty delete that key too.
      RemoveRangeWithoutSchemes(*place);
      PruneEmpty(place->keyPath, ZoneKeys::Path(place->range ? (esc ? kEscRanges : kRanges)
                                                             : (esc ? kEscDomains : kDomains)));
      return S_OK;
    }
    // An existing mapping is never overwritten: the same zone gives E_FAIL, another gives
    // ERROR_FILE_EXISTS.
    if (existing) return *existing == zone ? E_FAIL : HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    // A zone with ZAFLAGS_REQUIRE_VERIFICATION takes only https patterns.
    if (url->scheme != u"https" && (ZoneFlags(zone) & ZAFLAGS_REQUIRE_VERIFICATION)) return E_ACCESSDENIED;
    // The key opened above is reused and created only when it did not open.
    if (!key && key.Create(HKEY_CURRENT_USER, place->keyPath) != ERROR_SUCCESS) return E_FAIL;
    const LSTATUS status = ZoneKeys::WriteDword(key.Get(), place->valueName, zone);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  }

  // A range whose last scheme went keeps no ":Range" alone.
  static void RemoveRangeWithoutSchemes(const MappingPlace& place) {
    if (!place.range) return;
    Key range;
    if (range.Open(HKEY_CURRENT_USER, place.keyPath, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) return;
    if (ZoneKeys::DwordValues(range.Get()).empty()) RegDeleteValueW(range.Get(), u":Range");
  }
};

}  // namespace

std::unique_ptr<IInternetSecurityManager> CreateInternetSecurityManager() {
  // Returns null while zone objects are switched off.
  if (!g_available.load()) return nullptr;
  return std::make_unique<SecurityManager>();
}

void SetZoneObjectsAvailableForTesting(bool available) { g_available.store(available); }

bool ZoneObjectsAvailable() { return g_available.load(); }

}  // namespace Kavrel::Platform
