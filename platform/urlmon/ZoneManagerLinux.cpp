// The zone manager over the Zones and TemplatePolicies keys in the registry.
#include <algorithm>
#include <string>

#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/urlmon/ZoneKeys.h"
#include "platform/urlmon/Zones.h"

namespace Kavrel::Platform {
namespace {

using ZoneKeys::Key;

// Zone 3 gives "...\\Internet Settings\\Zones\\3".
WString ZonePath(DWORD zone) { return ZoneKeys::Path(u"Zones\\" + Utf8ToUtf16(std::to_string(zone))); }

// The template's key name below TemplatePolicies, or empty for no template.
WStringView TemplateName(DWORD level) {
  // Only the five URLTEMPLATE levels have names; any other level gives an empty view, which
  // CopyTemplatePoliciesToZone rejects with E_INVALIDARG.
  switch (level) {
    case URLTEMPLATE_LOW:
      return u"Low";
    case URLTEMPLATE_MEDLOW:
      return u"MedLow";
    case URLTEMPLATE_MEDIUM:
      return u"Medium";
    case URLTEMPLATE_MEDHIGH:
      return u"MedHigh";
    case URLTEMPLATE_HIGH:
      return u"High";
    default:
      return {};
  }
}

// Copies text into a fixed field, cut to fit, always terminated.
template <size_t N>
void CopyField(WCHAR (&field)[N], WStringView text) {
  // With a 260-character field and 300 characters of text, 259 are kept and the last slot takes
  // the terminator.
  const size_t count = std::min(text.size(), N - 1);
  std::copy_n(text.data(), count, field);
  field[count] = 0;
}

// A field's text up to its terminator, never beyond the field.
template <size_t N>
WString FieldText(const WCHAR (&field)[N]) {
  // A field with no terminator yields all N characters.
  const WCHAR* end = std::find(field, field + N, u'\0');
  return WString(field, end);
}

// The zone's key of each root (either may be missing).
struct ZoneKeyPair {
  Key user;
  Key machine;
  bool Found() const { return user || machine; }
};

// Both keys are opened read-only; a root that lacks the zone leaves its Key empty rather than
// failing.
void OpenZone(DWORD zone, ZoneKeyPair& keys) {
  const WString path = ZonePath(zone);
  keys.user.Open(HKEY_CURRENT_USER, path);
  keys.machine.Open(HKEY_LOCAL_MACHINE, path);
}

template <typename T, typename Read>
std::optional<T> UserThenMachine(const ZoneKeyPair& keys, Read read) {
  // The user value wins only when it is read successfully; a user key that lacks the value or
  // holds the wrong type falls through to the machine key.
  if (keys.user)
    if (auto value = read(keys.user.Get())) return value;
  if (keys.machine) return read(keys.machine.Get());
  return std::nullopt;
}

class ZoneManager final : public IInternetZoneManager {
 public:
  // Fields are filled user-first one by one, so a record can mix values from both roots; a missing
  // text becomes an empty string and a missing number 0.
  HRESULT GetZoneAttributes(DWORD zone, ZONEATTRIBUTES* attributes) override {
    if (!attributes) return E_POINTER;
    if (attributes->cbSize < sizeof(ZONEATTRIBUTES)) {
      KAVREL_TRACE(registry, "GetZoneAttributes %u: record of %u bytes is too short",
                   static_cast<unsigned>(zone), static_cast<unsigned>(attributes->cbSize));
      return E_INVALIDARG;
    }
    ZoneKeyPair keys;
    OpenZone(zone, keys);
    // A zone with no key under either root is refused before any field of the record is touched.
    if (!keys.Found()) return E_INVALIDARG;
    auto text = [&](WStringView name) {
      return UserThenMachine<WString>(keys, [&](HKEY k) { return ZoneKeys::ReadString(k, name); })
          .value_or(WString());
    };
    auto number = [&](WStringView name) {
      return UserThenMachine<DWORD>(keys, [&](HKEY k) { return ZoneKeys::ReadDword(k, name); }).value_or(0);
    };
    CopyField(attributes->szDisplayName, text(u"DisplayName"));
    CopyField(attributes->szDescription, text(u"Description"));
    CopyField(attributes->szIconPath, text(u"Icon"));
    attributes->dwTemplateMinLevel = number(u"MinLevel");
    attributes->dwTemplateRecommended = number(u"RecommendedLevel");
    attributes->dwTemplateCurrentLevel = number(u"CurrentLevel");
    attributes->dwFlags = number(u"Flags");
    return S_OK;
  }

  // Writes go only to HKEY_CURRENT_USER, created when missing, but the zone must already exist
  // under some root, so no new zone can be made this way.
  HRESULT SetZoneAttributes(DWORD zone, const ZONEATTRIBUTES* attributes) override {
    if (!attributes) return E_POINTER;
    if (attributes->cbSize < sizeof(ZONEATTRIBUTES)) return E_INVALIDARG;
    ZoneKeyPair keys;
    OpenZone(zone, keys);
    if (!keys.Found()) return E_INVALIDARG;
    Key user;
    if (user.Create(HKEY_CURRENT_USER, ZonePath(zone)) != ERROR_SUCCESS) return E_FAIL;
    LSTATUS status = ZoneKeys::WriteString(user.Get(), u"DisplayName", FieldText(attributes->szDisplayName));
    if (status == ERROR_SUCCESS)
      status = ZoneKeys::WriteString(user.Get(), u"Description", FieldText(attributes->szDescription));
    if (status == ERROR_SUCCESS)
      status = ZoneKeys::WriteString(user.Get(), u"Icon", FieldText(attributes->szIconPath));
    // After the first failed write the remaining ones are skipped, while the values already
    // written stay in place.
    for (auto [name, value] : {std::pair<WStringView, DWORD>{u"MinLevel", attributes->dwTemplateMinLevel},
                               {u"RecommendedLevel", attributes->dwTemplateRecommended},
                               {u"CurrentLevel", attributes->dwTemplateCurrentLevel},
                               {u"Flags", attributes->dwFlags}})
      if (status == ERROR_SUCCESS) status = ZoneKeys::WriteDword(user.Get(), name, value);
    KAVREL_TRACE(registry, "SetZoneAttributes %u current 0x%x flags 0x%x -> %d", static_cast<unsigned>(zone),
                 static_cast<unsigned>(attributes->dwTemplateCurrentLevel),
                 static_cast<unsigned>(attributes->dwFlags), static_cast<int>(status));
    // A registry status becomes its HRESULT, so a caller sees which write failed.
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  }

  HRESULT CopyTemplatePoliciesToZone(DWORD templateLevel, DWORD zone, DWORD /*reserved*/) override {
    const WStringView name = TemplateName(templateLevel);
    ZoneKeyPair keys;
    OpenZone(zone, keys);
    // Both the template name and the zone are checked before any key is opened for reading.
    if (name.empty() || !keys.Found()) return E_INVALIDARG;
    const WString templatePath = ZoneKeys::Path(u"TemplatePolicies\\" + WString(name));
    Key source;
    // The machine template is opened only when the user one cannot be.
    if (source.Open(HKEY_CURRENT_USER, templatePath) != ERROR_SUCCESS &&
        source.Open(HKEY_LOCAL_MACHINE, templatePath) != ERROR_SUCCESS)
      return E_INVALIDARG;
    const std::vector<ZoneKeys::DwordValue> policies = ZoneKeys::DwordValues(source.Get());
    // Only the template's REG_DWORD values are copied; a template with none is treated like a
    // missing one.
    if (policies.empty()) return E_INVALIDARG;
    Key user;
    if (user.Create(HKEY_CURRENT_USER, ZonePath(zone)) != ERROR_SUCCESS) return E_FAIL;
    // Values of the user zone key that the template does not name are kept; a failing write
    // returns at once and leaves the earlier copies in place.
    for (const ZoneKeys::DwordValue& policy : policies)
      if (const LSTATUS status = ZoneKeys::WriteDword(user.Get(), policy.name, policy.value);
          status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    KAVREL_TRACE(registry, "CopyTemplatePoliciesToZone %s -> zone %u: %zu policies",
                 Utf16ToUtf8(name).c_str(), static_cast<unsigned>(zone), policies.size());
    return S_OK;
  }
};

}  // namespace

std::unique_ptr<IInternetZoneManager> CreateInternetZoneManager() {
  // Returns nullptr when ZoneObjectsAvailable reports the zone objects withheld.
  if (!ZoneObjectsAvailable()) return nullptr;
  return std::make_unique<ZoneManager>();
}

}  // namespace Kavrel::Platform
