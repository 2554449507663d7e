/*
 * Checks and sets single registry values: the entry text names the key, and the "name", "type",
 * "value" and "mask" attributes describe the value. CheckValue, FixValue and PlannedValue switch
 * on the same kinds and read the stored value the same way, so a plan lists exactly the values a
 * repair writes. A user policy that disables registry tools fails BeginCheck, is deleted by
 * BeginFix, and is planned as a removal.
 */
#include "engine/CheckFixRegistry.h"

#include <optional>
#include <vector>

#include "engine/RegistryEntry.h"
#include "engine/RegistryKey.h"
#include "engine/Wow64Scope.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

// Set-value and create-subkey rights let a repair write through the handle it opens. The policy
// key uses the same rights so its value can be deleted through it.
constexpr REGSAM kEntryAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr WStringView kPolicyKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr WStringView kPolicyValue = u"Disableregistrytools";

// Opens the entry's key; a repair creates it when it cannot be opened.
LSTATUS OpenEntryKey(const ConfigEntry& entry, bool create, ScopedRegKey& key) {
  const std::optional<RegistryKeyPath> path = ParseRegistryKeyPath(entry.text);
  // A text that is no registry path fails as ERROR_BAD_PATHNAME, which CheckEntry and FixEntry
  // report as kCheckFailed.
  if (!path) return static_cast<LSTATUS>(ERROR_BAD_PATHNAME);
  const REGSAM access = kEntryAccess | Wow64RegistryView(entry);
  LSTATUS status = RegOpenKeyExW(path->root, path->subKey.c_str(), 0, access, key.Receive());
  // Only a repair creates the key, and only after opening it failed; a check reports a missing key
  // as a failure.
  if (status != ERROR_SUCCESS && create)
    status = RegCreateKeyExW(path->root, path->subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                             nullptr, key.Receive(), nullptr);
  return status;
}

// True while editing the registry is forbidden by policy; the policy key is left
// open in `key` for its removal.
bool RegistryToolsDisabled(ScopedRegKey& key) {
  if (RegOpenKeyExW(HKEY_CURRENT_USER, WString(kPolicyKey).c_str(), 0, kEntryAccess, key.Receive()) !=
      ERROR_SUCCESS)
    return false;
  DWORD disabled = 0;
  // A missing value, one ReadRegistryDword cannot read, or 0 leaves the tools enabled.
  return ReadRegistryDword(key.Get(), kPolicyValue, &disabled) == ERROR_SUCCESS && disabled != 0;
}

// Both codes count as an absent value, which a repair creates whole.
bool NotFound(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

CheckResult WriteResult(LSTATUS status) { return status == ERROR_SUCCESS ? kCheckInOrder : kCheckFailed; }

LSTATUS WriteDword(HKEY key, const WString& name, DWORD value) {
  // Little-endian, as REG_DWORD is stored: 0x12345678 becomes the bytes 78 56 34 12.
  const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                        static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
  return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, data, sizeof data);
}

// Example: "abc" takes (3 + 1) × 2 = 8 bytes.
LSTATUS WriteString(HKEY key, const WString& name, const WString& text) {
  // Stored with its terminator, as Windows' own writers store REG_SZ.
  return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

LSTATUS WriteBinary(HKEY key, const WString& name, const std::vector<BYTE>& bytes) {
  return RegSetValueExW(key, name.c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// The configured value's parts, read from the entry's attributes.
struct ExpectedValue {
  explicit ExpectedValue(const ConfigEntry& entry)
      : name(Utf8ToUtf16(entry.GetAttribute("name"))),
        kind(ParseRegistryValueKind(entry.GetAttribute("type"))),
        text(entry.GetAttribute("value")) {}
  WString name;
  RegistryValueKind kind;
  const std::string& text;
};

CheckResult CheckValue(HKEY key, const ExpectedValue& expected, const ConfigEntry& entry) {
  switch (expected.kind) {
    case RegistryValueKind::Dword: {
      DWORD stored = 0;
      if (ReadRegistryDword(key, expected.name, &stored) != ERROR_SUCCESS) return kCheckFailed;
      // ParseRegistryNumber's result is cut to 32 bits.
      const auto value = static_cast<DWORD>(ParseRegistryNumber(expected.text));
      // The "mask" attribute, through ParseRegistryMask, decides which bits DwordMatches compares.
      return DwordMatches(stored, value, ParseRegistryMask(entry.GetAttribute("mask"))) ? kCheckInOrder
                                                                                        : kCheckFailed;
    }
    case RegistryValueKind::String: {
      WString stored;
      // A string longer than kMaxRegistryStringUnits fails the read, and with it the check.
      if (ReadRegistryString(key, expected.name, kMaxRegistryStringUnits, &stored) != ERROR_SUCCESS)
        return kCheckFailed;
      // An exact comparison, after the configured UTF-8 is converted to UTF-16.
      return stored == Utf8ToUtf16(expected.text) ? kCheckInOrder : kCheckFailed;
    }
    case RegistryValueKind::Binary: {
      std::vector<BYTE> stored;
      if (ReadRegistryBinary(key, expected.name, kMaxRegistryDataBytes, &stored) != ERROR_SUCCESS)
        return kCheckFailed;
      // The configured text is decoded from hex, and BinaryMatches compares the stored bytes with
      // the result.
      return BinaryMatches(stored, DecodeHexBytes(expected.text)) ? kCheckInOrder : kCheckFailed;
    }
    case RegistryValueKind::Exists: {
      // Only existence counts, so a value longer than any buffer exists as well: ask
      // for its size alone.
      DWORD type = REG_NONE;
      DWORD size = 0;
      return RegQueryValueExW(key, expected.name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS
                 ? kCheckInOrder
                 : kCheckFailed;
    }
  }
  // Reached only by a kind outside the listed enumerators.
  return kCheckFailed;
}

CheckResult FixValue(HKEY key, const ExpectedValue& expected, const ConfigEntry& entry) {
  switch (expected.kind) {
    case RegistryValueKind::Dword: {
      const auto value = static_cast<DWORD>(ParseRegistryNumber(expected.text));
      const DWORD mask = ParseRegistryMask(entry.GetAttribute("mask"));
      DWORD stored = 0;
      const LSTATUS status = ReadRegistryDword(key, expected.name, &stored);
      if (status == ERROR_SUCCESS) {
        if (DwordMatches(stored, value, mask)) return kCheckInOrder;
        // A differing value is rewritten as MergeMasked's combination of the stored and configured
        // values under the mask, not replaced by the configured value alone.
        return WriteResult(WriteDword(key, expected.name, MergeMasked(stored, value, mask)));
      }
      // A value that is not there has no bits to keep: it is created whole.
      if (NotFound(status)) return WriteResult(WriteDword(key, expected.name, value));
      // Any read error other than absence writes nothing, so a value that cannot be read is never
      // overwritten.
      return kCheckFailed;
    }
    case RegistryValueKind::String: {
      const WString value = Utf8ToUtf16(expected.text);
      WString stored;
      const LSTATUS status = ReadRegistryString(key, expected.name, kMaxRegistryStringUnits, &stored);
      if (status == ERROR_SUCCESS && stored == value) return kCheckInOrder;
      // A differing or missing string is written whole; any other read error writes nothing.
      if (status == ERROR_SUCCESS || NotFound(status))
        return WriteResult(WriteString(key, expected.name, value));
      return kCheckFailed;
    }
    case RegistryValueKind::Binary: {
      const std::vector<BYTE> value = DecodeHexBytes(expected.text);
      std::vector<BYTE> stored;
      const LSTATUS status = ReadRegistryBinary(key, expected.name, kMaxRegistryDataBytes, &stored);
      if (status == ERROR_SUCCESS && BinaryMatches(stored, value)) return kCheckInOrder;
      // As with strings: differing or missing bytes are written whole, and any other read error
      // writes nothing.
      if (status == ERROR_SUCCESS || NotFound(status))
        return WriteResult(WriteBinary(key, expected.name, value));
      return kCheckFailed;
    }
    case RegistryValueKind::Exists:
      // Nothing says what to write.
      return kCheckFailed;
  }
  return kCheckFailed;
}

// The value FixValue leaves, as its raw bytes; nullopt when it writes nothing.
std::optional<PlaceState> PlannedValue(HKEY key, const ExpectedValue& expected, const ConfigEntry& entry) {
  switch (expected.kind) {
    case RegistryValueKind::Dword: {
      const auto value = static_cast<DWORD>(ParseRegistryNumber(expected.text));
      const DWORD mask = ParseRegistryMask(entry.GetAttribute("mask"));
      DWORD stored = 0;
      // A null key, left when the key could not be opened, reads as an absent value, so the plan
      // shows the value as new.
      const LSTATUS status = key ? ReadRegistryDword(key, expected.name, &stored) : ERROR_FILE_NOT_FOUND;
      DWORD written = value;
      if (status == ERROR_SUCCESS) {
        // A matching value is not planned, because FixValue writes nothing for it.
        if (DwordMatches(stored, value, mask)) return std::nullopt;
        written = MergeMasked(stored, value, mask);
      } else if (!NotFound(status)) {
        return std::nullopt;
      }
      // The same byte order WriteDword uses.
      const char data[4] = {static_cast<char>(written), static_cast<char>(written >> 8),
                            static_cast<char>(written >> 16), static_cast<char>(written >> 24)};
      return PlaceState{true, REG_DWORD, std::string(data, 4)};
    }
    case RegistryValueKind::String: {
      const WString value = Utf8ToUtf16(expected.text);
      WString stored;
      const LSTATUS status =
          key ? ReadRegistryString(key, expected.name, kMaxRegistryStringUnits, &stored) : ERROR_FILE_NOT_FOUND;
      // Matching values and values that cannot be read are left out, the cases where FixValue
      // writes nothing.
      if ((status == ERROR_SUCCESS && stored == value) || (status != ERROR_SUCCESS && !NotFound(status)))
        return std::nullopt;
      std::string data;
      // Each UTF-16 unit becomes its low byte and then its high byte, and two zero bytes follow
      // for the terminator, as WriteString stores it: "ab" gives 61 00 62 00 00 00.
      for (WCHAR c : value) {
        data += static_cast<char>(c & 0xFF);
        data += static_cast<char>(c >> 8);
      }
      data.append(2, '\0');
      return PlaceState{true, REG_SZ, std::move(data)};
    }
    case RegistryValueKind::Binary: {
      const std::vector<BYTE> value = DecodeHexBytes(expected.text);
      std::vector<BYTE> stored;
      const LSTATUS status =
          key ? ReadRegistryBinary(key, expected.name, kMaxRegistryDataBytes, &stored) : ERROR_FILE_NOT_FOUND;
      if ((status == ERROR_SUCCESS && BinaryMatches(stored, value)) || (status != ERROR_SUCCESS && !NotFound(status)))
        return std::nullopt;
      return PlaceState{true, REG_BINARY, std::string(value.begin(), value.end())};
    }
    case RegistryValueKind::Exists:
      // This kind has nothing to write, and FixValue fails it.
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

CheckResult CheckFixRegistry::PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) {
  ScopedRegKey policy;
  // The policy value's removal is planned whenever BeginFix would delete it.
  if (RegistryToolsDisabled(policy)) {
    PlannedChange change;
    change.location = "HKCU\\" + Utf16ToUtf8(kPolicyKey);
    change.valueName = Utf16ToUtf8(kPolicyValue);
    change.after = PlaceState{};
    plan.push_back(std::move(change));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const ConfigEntry& entry = first[i];
    if (entry.state == kCheckInOrder) continue;
    ScopedRegKey key;
    // A key that is not there yet is created by the repair: its value is then new.
    if (OpenEntryKey(entry, false, key) != ERROR_SUCCESS && !ParseRegistryKeyPath(entry.text)) continue;
    std::optional<PlaceState> after = PlannedValue(key.Get(), ExpectedValue(entry), entry);
    if (!after) continue;
    PlannedChange change;
    change.location = entry.text;
    change.valueName = entry.GetAttribute("name");
    // The entry's WOW64 view goes with the change, because the same path can name a key in either
    // view.
    change.registryView = Wow64RegistryView(entry);
    change.after = std::move(after);
    plan.push_back(std::move(change));
  }
  return kCheckInOrder;
}

CheckResult CheckFixRegistry::BeginCheck() {
  ScopedRegKey policy;
  // A policy that disables registry tools fails the whole check at its start.
  return RegistryToolsDisabled(policy) ? kCheckFailed : kCheckInOrder;
}

CheckResult CheckFixRegistry::BeginFix() {
  ScopedRegKey policy;
  if (!RegistryToolsDisabled(policy)) return kCheckInOrder;
  // Deleted through the policy key handle that RegistryToolsDisabled left open.
  return WriteResult(RegDeleteValueW(policy.Get(), WString(kPolicyValue).c_str()));
}

CheckResult CheckFixRegistry::CheckEntry(const ConfigEntry& entry) {
  ScopedRegKey key;
  // A missing key is a failed check; the repair creates it.
  if (OpenEntryKey(entry, false, key) != ERROR_SUCCESS) return kCheckFailed;
  return CheckValue(key.Get(), ExpectedValue(entry), entry);
}

CheckResult CheckFixRegistry::FixEntry(const ConfigEntry& entry) {
  ScopedRegKey key;
  // create is true, so a missing key is made before its value is written.
  if (OpenEntryKey(entry, true, key) != ERROR_SUCCESS) return kCheckFailed;
  return FixValue(key.Get(), ExpectedValue(entry), entry);
}

}  // namespace Kavrel::Assistant
