// The "registry" kind against the emulated registry: value types, masks, the repair's
// writes, the registry-tools policy, the roots and the 64-bit view.
#include "engine/CheckFixRegistry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/RegistryEntry.h"
#include "platform/kernel/Elevation.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "support/TempMachine.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

// The key in the entry text form, with its root named. The next constant is the same key as a
// subkey path for the direct registry helpers.
constexpr const char* kKeyText = "HKCU\\Software\\Kavrel\\CheckTest";
constexpr const char16_t* kKeyPath = u"Software\\Kavrel\\CheckTest";
// The policy tests write the Disableregistrytools value under this path, beneath both HKCU and
// HKLM.
constexpr const char16_t* kPolicyKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// A registry value as type plus raw bytes. The defaulted == lets EXPECT_EQ compare an optional
// loaded value with the expected one, including absence.
struct StoredValue {
  DWORD type;
  std::vector<BYTE> data;
  bool operator==(const StoredValue&) const = default;
};

// Little-endian, as REG_DWORD is stored: 0x17 becomes {0x17, 0, 0, 0}.
std::vector<BYTE> DwordBytes(DWORD v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
          static_cast<BYTE>(v >> 24)};
}
StoredValue Dword(DWORD v) { return {REG_DWORD, DwordBytes(v)}; }
// UTF-16 bytes of a UTF-8 text, with or without its terminator.
StoredValue Text(DWORD type, const std::string& utf8, bool terminated = true) {
  // Each UTF-16 unit is stored low byte first. For example, "abc" gives 6 bytes, or 8 with the
  // terminator.
  const WString w = Utf8ToUtf16(utf8);
  std::vector<BYTE> bytes;
  for (char16_t c : w) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return {type, bytes};
}
StoredValue Binary(std::vector<BYTE> bytes) { return {REG_BINARY, std::move(bytes)}; }

// Creates the key and any missing parents. The view flag picks the 32- or 64-bit view. An ASSERT
// failure here leaves only this helper, not the test.
void Store(HKEY root, const char16_t* path, const char16_t* name, const StoredValue& value, REGSAM view = 0) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueExW(key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size())),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

// Returns nullopt for a missing key or value. Otherwise it queries twice: first for the size, then
// for the bytes into a buffer of that size.
std::optional<StoredValue> Load(HKEY root, const char16_t* path, const char16_t* name, REGSAM view = 0) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<StoredValue> result;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    StoredValue value{type, std::vector<BYTE>(size)};
    if (RegQueryValueExW(key, name, nullptr, &type, value.data.data(), &size) == ERROR_SUCCESS)
      result = value;
  }
  RegCloseKey(key);
  return result;
}

bool KeyExists(HKEY root, const char16_t* path, REGSAM view = 0) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

ConfigEntry Entry(const std::string& text,
                  std::initializer_list<std::pair<const char*, std::string>> attributes) {
  ConfigEntry entry;
  entry.text = text;
  for (const auto& [name, value] : attributes) entry.SetAttribute(name, value);
  return entry;
}

class CheckFixRegistryTest : public ::testing::Test {
 protected:
  // Elevation is faked in the constructor so that HKLM keys can be written, and restored in the
  // destructor. machine_ is declared first, so the emulated machine exists before kind_.
  CheckFixRegistryTest() { SetElevatedForTesting(true); }
  ~CheckFixRegistryTest() override { SetElevatedForTesting(std::nullopt); }

  Kavrel::Test::TempMachine machine_;
  CheckFixRegistry kind_;
};

// --- The entry's texts ------------------------------------------------------------

TEST(RegistryEntryTest, NumbersAreSignedDecimalUpToTheFirstOtherCharacter) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"4", 4},
      {"-1", -1},
      {"+17", 17},
      {"0x10", 0},  // no hexadecimal
      {"12ab", 12},
      {"", 0},
      {"-", 0},
      {"abc", 0},
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"4294967295", kMax},
      {"-2147483648", kMin},
      {"-2147483649", kMin},
      {"100000000000000000000000000000000000000", kMax},
      {"-100000000000000000000000000000000000000", kMin},
  };
  // ParseRegistryNumber takes an optional sign and decimal digits, stops at the first other
  // character and clamps to the int32 range. So "0x10" stops at 'x' and gives 0, and "4294967295"
  // gives INT32_MAX.
  for (const auto& c : cases) EXPECT_EQ(ParseRegistryNumber(c.text), c.value) << '"' << c.text << '"';
  // An empty mask selects all bits. "-1" parses as -1, whose 32 bits are all set, so it gives
  // 0xFFFFFFFF as well.
  EXPECT_EQ(ParseRegistryMask(""), 0xFFFFFFFFu);
  EXPECT_EQ(ParseRegistryMask("4"), 4u);
  EXPECT_EQ(ParseRegistryMask("-1"), 0xFFFFFFFFu);
}

TEST(RegistryEntryTest, HexDecodingStopsAtTheFirstPairThatIsNotHex) {
  const struct {
    const char* text;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"0aFfc3", {0x0A, 0xFF, 0xC3}},
      {"0102zz03", {0x01, 0x02}},
      {"0102 03", {0x01, 0x02}},
      {"0a0", {0x0A}},  // an odd last digit is no pair
      {"g1", {}},
      {"", {}},
  };
  // Pairs decode in either letter case until the first pair that is not hex. A lone last digit, as
  // in "0a0", is dropped.
  for (const auto& c : cases) EXPECT_EQ(DecodeHexBytes(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(RegistryEntryTest, RootNamesAndKeyPaths) {
  const struct {
    const char* text;
    HKEY root;
    const char16_t* subKey;
  } cases[] = {
      {"HKLM\\SOFTWARE\\A", HKEY_LOCAL_MACHINE, u"SOFTWARE\\A"},
      {"hkey_local_machine\\SOFTWARE", HKEY_LOCAL_MACHINE, u"SOFTWARE"},
      {"HKCU\\Software\\A\\B", HKEY_CURRENT_USER, u"Software\\A\\B"},
      {"HKEY_CURRENT_USER\\x", HKEY_CURRENT_USER, u"x"},
      {"hkcr\\CLSID", HKEY_CLASSES_ROOT, u"CLSID"},
      {"HKEY_CLASSES_ROOT\\.txt", HKEY_CLASSES_ROOT, u".txt"},
      {"HKU\\S-1-5-18\\x", HKEY_CURRENT_USER, u"S-1-5-18\\x"},  // unlisted roots mean the current user
      {"HKEY_USERS\\x", HKEY_CURRENT_USER, u"x"},
      {"\\x", HKEY_CURRENT_USER, u"x"},
  };
  // Root names match case-insensitively in short or long form. HKU, HKEY_USERS and an empty root
  // all fall back to HKEY_CURRENT_USER, and the rest of the path is kept as given.
  for (const auto& c : cases) {
    const auto path = ParseRegistryKeyPath(c.text);
    ASSERT_TRUE(path) << c.text;
    EXPECT_EQ(path->root, c.root) << c.text;
    EXPECT_EQ(path->subKey, c.subKey) << c.text;
  }
  // A text with no backslash has no subkey, so no path is returned.
  EXPECT_FALSE(ParseRegistryKeyPath("HKLM"));
  EXPECT_FALSE(ParseRegistryKeyPath(""));
}

// --- Checking and repairing values ---------------------------------------------------

struct ValueCase {
  const char* name;
  const char* type;
  const char* value;  // "" leaves the attribute out
  const char* mask;   // "" leaves the attribute out
  // The value present before the check, or nullopt for none. check and fix are the expected
  // results, and afterFix is what must be stored after the repair.
  std::optional<StoredValue> stored;
  std::int32_t check;
  std::int32_t fix;
  std::optional<StoredValue> afterFix;
};

TEST_F(CheckFixRegistryTest, ValuesAreComparedAndRepairedAsTheirTypeSays) {
  // 5000 bytes, larger than any other value in the table.
  const std::vector<BYTE> large(5000, 0x5A);
  // Masked DWORD example: 0x13 & 4 is 0, not 4, so the check fails, and the repair sets only that
  // bit, giving 0x13 | 4 = 0x17. For binary, stored {1,2} is a prefix of decoded {1,2,3} and
  // passes, while stored {1,2,3} is longer than {1,2} and is rewritten. "REG_DWORD" is not
  // "reg_dword", so that entry only needs the value to exist.
  const ValueCase cases[] = {
      // DWORDs under a mask: only the masked bits count, the repair keeps the others.
      {"mask 4, bit 2 clear", "reg_dword", "4", "4", Dword(0x13), -2, 2, Dword(0x17)},
      {"mask 4, bit 2 set", "reg_dword", "4", "4", Dword(0x1C), 2, 2, Dword(0x1C)},
      {"mask 4, other bits differ", "reg_dword", "4", "4", Dword(0xFFFFFFFF), 2, 2, Dword(0xFFFFFFFF)},
      {"missing value is created whole", "reg_dword", "5", "4", std::nullopt, -2, 2, Dword(5)},
      {"no mask: every bit", "reg_dword", "5", "", Dword(4), -2, 2, Dword(5)},
      {"0x10 counts as 0", "reg_dword", "0x10", "", Dword(0), 2, 2, Dword(0)},
      {"0x10 repairs to 0", "reg_dword", "0x10", "", Dword(0x10), -2, 2, Dword(0)},
      {"negative value", "reg_dword", "-1", "", Dword(0xFFFFFFFF), 2, 2, Dword(0xFFFFFFFF)},
      {"DWORD stored as text is left alone", "reg_dword", "4", "", Text(REG_SZ, "4"), -2, -2,
       Text(REG_SZ, "4")},
      {"DWORD stored as QWORD is left alone", "reg_dword", "0", "",
       StoredValue{REG_QWORD, std::vector<BYTE>(8)}, -2, -2, StoredValue{REG_QWORD, std::vector<BYTE>(8)}},
      // Strings: exact, case-sensitive; expandable strings compare unexpanded.
      {"same text", "reg_sz", "Hello", "", Text(REG_SZ, "Hello"), 2, 2, Text(REG_SZ, "Hello")},
      {"other case", "reg_sz", "hello", "", Text(REG_SZ, "Hello"), -2, 2, Text(REG_SZ, "hello")},
      {"stored without terminator", "reg_sz", "abc", "", Text(REG_SZ, "abc", false), 2, 2,
       Text(REG_SZ, "abc", false)},
      {"expandable string", "reg_sz", "%SystemRoot%\\x", "", Text(REG_EXPAND_SZ, "%SystemRoot%\\x"), 2, 2,
       Text(REG_EXPAND_SZ, "%SystemRoot%\\x")},
      {"prefix is not equal", "reg_sz", "abcd", "", Text(REG_SZ, "abc"), -2, 2, Text(REG_SZ, "abcd")},
      {"UTF-8 text", "reg_sz", "\xE4\xB8\xAD\xE6\x96\x87", "", Text(REG_SZ, "\xE4\xB8\xAD\xE6\x96\x87"), 2, 2,
       Text(REG_SZ, "\xE4\xB8\xAD\xE6\x96\x87")},
      {"missing string is written", "reg_sz", "on", "", std::nullopt, -2, 2, Text(REG_SZ, "on")},
      {"string stored as DWORD is left alone", "reg_sz", "1", "", Dword(1), -2, -2, Dword(1)},
      // Binary: the stored bytes must be the start of the decoded value.
      {"longer value begins with the stored bytes", "reg_binary", "010203", "", Binary({1, 2}), 2, 2,
       Binary({1, 2})},
      {"equal bytes, upper-case hex", "reg_binary", "0A0B", "", Binary({0x0A, 0x0B}), 2, 2,
       Binary({0x0A, 0x0B})},
      {"decoded value shorter than stored", "reg_binary", "0102", "", Binary({1, 2, 3}), -2, 2,
       Binary({1, 2})},
      {"different byte", "reg_binary", "0102", "", Binary({1, 3}), -2, 2, Binary({1, 2})},
      {"decoding stops at a bad pair", "reg_binary", "0102zz03", "", Binary({1, 2}), 2, 2, Binary({1, 2})},
      {"missing binary is written", "reg_binary", "ff00", "", std::nullopt, -2, 2, Binary({0xFF, 0x00})},
      {"binary stored as DWORD is left alone", "reg_binary", "01000000", "", Dword(1), -2, -2, Dword(1)},
      // Any other type: the value has to exist, and a repair has nothing to write.
      {"no type, value exists", "", "", "", Dword(7), 2, -2, Dword(7)},
      {"unknown type, value exists", "reg_multi_sz", "x", "", Text(REG_SZ, "y"), 2, -2, Text(REG_SZ, "y")},
      {"type names are exact", "REG_DWORD", "4", "", Dword(9), 2, -2, Dword(9)},
      {"a large value exists too", "", "", "", Binary(large), 2, -2, Binary(large)},
      {"no type, value missing", "", "", "", std::nullopt, -2, -2, std::nullopt},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh key holding only "Other", so nothing a previous repair wrote
    // is carried into the next case.
    RegDeleteTreeW(HKEY_CURRENT_USER, kKeyPath);
    Store(HKEY_CURRENT_USER, kKeyPath, u"Other", Dword(1));
    if (c.stored) Store(HKEY_CURRENT_USER, kKeyPath, u"Setting", *c.stored);
    ConfigEntry entry =
        Entry(kKeyText, {{"name", "Setting"}, {"type", c.type}, {"value", c.value}, {"mask", c.mask}});

    EXPECT_EQ(kind_.CheckEntry(entry), c.check);
    // The value after the check must equal the one before, including staying absent.
    EXPECT_EQ(Load(HKEY_CURRENT_USER, kKeyPath, u"Setting"), c.stored) << "a check never writes";
    EXPECT_EQ(kind_.FixEntry(entry), c.fix);
    EXPECT_EQ(Load(HKEY_CURRENT_USER, kKeyPath, u"Setting"), c.afterFix);
    // The check runs again only when the repair succeeded and left a value.
    if (c.fix == 2 && c.afterFix) {
      EXPECT_EQ(kind_.CheckEntry(entry), 2) << "checks in order after its repair";
    }
  }
}

// With no name attribute, the entry addresses the key's unnamed default value, which is loaded
// here by the empty name.
TEST_F(CheckFixRegistryTest, AbsentNameMeansTheDefaultValue) {
  const ConfigEntry entry = Entry(kKeyText, {{"type", "reg_sz"}, {"value", "default text"}});
  EXPECT_EQ(kind_.FixEntry(entry), 2);
  EXPECT_EQ(Load(HKEY_CURRENT_USER, kKeyPath, u""), Text(REG_SZ, "default text"));
  EXPECT_EQ(kind_.CheckEntry(entry), 2);
}

TEST_F(CheckFixRegistryTest, MissingKeyFailsTheCheckAndIsCreatedByTheRepair) {
  const ConfigEntry entry = Entry("HKCU\\Software\\Kavrel\\Deep\\New\\Key",
                                  {{"name", "On"}, {"type", "reg_dword"}, {"value", "1"}});
  EXPECT_EQ(kind_.CheckEntry(entry), -2);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Kavrel\\Deep")) << "a check creates nothing";
  // The repair creates every missing level, Deep and New included, before writing the value.
  EXPECT_EQ(kind_.FixEntry(entry), 2);
  EXPECT_EQ(Load(HKEY_CURRENT_USER, u"Software\\Kavrel\\Deep\\New\\Key", u"On"), Dword(1));
  EXPECT_EQ(kind_.CheckEntry(entry), 2);
}

// "HKCU" alone does not parse into a key path, so both the check and the repair give -2.
TEST_F(CheckFixRegistryTest, KeyPathWithoutBackslashCannotBeOpened) {
  const ConfigEntry entry = Entry("HKCU", {{"name", "On"}, {"type", "reg_dword"}, {"value", "1"}});
  EXPECT_EQ(kind_.CheckEntry(entry), -2);
  EXPECT_EQ(kind_.FixEntry(entry), -2);
}

TEST_F(CheckFixRegistryTest, UnlistedRootWorksOnTheCurrentUser) {
  const ConfigEntry entry =
      Entry("HKU\\Software\\Kavrel\\Users", {{"name", "V"}, {"type", "reg_dword"}, {"value", "3"}});
  // HKU falls back to the current user, so the value is written and read under HKCU. Changing it
  // to 4 then fails the check for 3.
  EXPECT_EQ(kind_.FixEntry(entry), 2);
  EXPECT_EQ(Load(HKEY_CURRENT_USER, u"Software\\Kavrel\\Users", u"V"), Dword(3));
  EXPECT_EQ(kind_.CheckEntry(entry), 2);
  Store(HKEY_CURRENT_USER, u"Software\\Kavrel\\Users", u"V", Dword(4));
  EXPECT_EQ(kind_.CheckEntry(entry), -2);
}

TEST_F(CheckFixRegistryTest, MachineKeysNeedElevation) {
  const ConfigEntry entry =
      Entry("HKLM\\SOFTWARE\\Kavrel\\Machine", {{"name", "V"}, {"type", "reg_dword"}, {"value", "3"}});
  EXPECT_EQ(kind_.FixEntry(entry), 2);
  EXPECT_EQ(kind_.CheckEntry(entry), 2);
  SetElevatedForTesting(false);
  // Opened for writing even to check, as the program always runs elevated.
  EXPECT_EQ(kind_.CheckEntry(entry), -2);
  EXPECT_EQ(kind_.FixEntry(entry), -2);
}

// --- The registry-tools policy --------------------------------------------------------

TEST_F(CheckFixRegistryTest, RegistryToolsPolicyFailsTheCheckUntilTheRepairRemovesIt) {
  // Without the policy value, both steps succeed.
  EXPECT_EQ(kind_.BeginCheck(), 2) << "no policy key";
  EXPECT_EQ(kind_.BeginFix(), 2);

  const struct {
    const char* name;
    StoredValue policy;
    std::int32_t check;
  } cases[] = {
      {"set", Dword(1), -2},
      {"any nonzero value", Dword(0x100), -2},
      {"zero", Dword(0), 2},
      {"not a DWORD cannot be read", Text(REG_SZ, "1"), 2},
  };
  // A nonzero DWORD fails BeginCheck. Zero, or a value that is not a DWORD, passes. BeginFix
  // returns 2 each time but deletes the value only when the check failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store(HKEY_CURRENT_USER, kPolicyKey, u"Disableregistrytools", c.policy);
    EXPECT_EQ(kind_.BeginCheck(), c.check);
    EXPECT_EQ(kind_.BeginFix(), 2);
    if (c.check == 2) {
      EXPECT_EQ(Load(HKEY_CURRENT_USER, kPolicyKey, u"Disableregistrytools"), c.policy) << "left as it was";
    } else {
      EXPECT_EQ(Load(HKEY_CURRENT_USER, kPolicyKey, u"Disableregistrytools"), std::nullopt);
      EXPECT_EQ(kind_.BeginCheck(), 2);
    }
  }
  // The policy lives in the current user's key only.
  Store(HKEY_LOCAL_MACHINE, kPolicyKey, u"Disableregistrytools", Dword(1));
  // The HKCU value from the last case is REG_SZ, which passes, so the HKLM value alone could fail
  // this check.
  EXPECT_EQ(kind_.BeginCheck(), 2);
}

// --- The 64-bit view ----------------------------------------------------------------------

TEST_F(CheckFixRegistryTest, Bit64EntriesUseTheRegistrysNativeViewOn64BitWindows) {
  const char16_t* path = u"SOFTWARE\\Kavrel\\Views";
  // The same path holds 64 in the native view and 32 in the redirected view.
  Store(HKEY_LOCAL_MACHINE, path, u"V", Dword(64), KEY_WOW64_64KEY);
  Store(HKEY_LOCAL_MACHINE, path, u"V", Dword(32), KEY_WOW64_32KEY);

  const ConfigEntry native = Entry("HKLM\\SOFTWARE\\Kavrel\\Views",
                                   {{"name", "V"}, {"type", "reg_dword"}, {"value", "64"}, {"bit", "64"}});
  const ConfigEntry plain =
      Entry("HKLM\\SOFTWARE\\Kavrel\\Views", {{"name", "V"}, {"type", "reg_dword"}, {"value", "64"}});
  const ConfigEntry other = Entry("HKLM\\SOFTWARE\\Kavrel\\Views",
                                  {{"name", "V"}, {"type", "reg_dword"}, {"value", "64"}, {"bit", "32"}});
  // Only bit="64" reads the native 64. Without it, or with "32", the redirected 32 is read and the
  // check fails.
  EXPECT_EQ(kind_.CheckEntry(native), 2);
  EXPECT_EQ(kind_.CheckEntry(plain), -2) << "a 32-bit program sees Wow6432Node";
  EXPECT_EQ(kind_.CheckEntry(other), -2) << "only \"64\" selects the native view";

  const ConfigEntry write64 = Entry("HKLM\\SOFTWARE\\Kavrel\\Views",
                                    {{"name", "W"}, {"type", "reg_dword"}, {"value", "1"}, {"bit", "64"}});
  // A bit="64" repair writes only to the native view; the redirected view gets no W.
  EXPECT_EQ(kind_.FixEntry(write64), 2);
  EXPECT_EQ(Load(HKEY_LOCAL_MACHINE, path, u"W", KEY_WOW64_64KEY), Dword(1));
  EXPECT_EQ(Load(HKEY_LOCAL_MACHINE, path, u"W", KEY_WOW64_32KEY), std::nullopt);
}

TEST(CheckFixRegistry32BitTest, Bit64EntriesWorkNormallyOn32BitWindows) {
  // On 32-bit Windows there is one view, so bit="64" writes where a plain read finds the value.
  Kavrel::Test::TempMachine machine(WindowsArch::X86);
  SetElevatedForTesting(true);
  CheckFixRegistry kind;
  const ConfigEntry entry = Entry("HKLM\\SOFTWARE\\Kavrel\\Views",
                                  {{"name", "V"}, {"type", "reg_dword"}, {"value", "7"}, {"bit", "64"}});
  EXPECT_EQ(kind.FixEntry(entry), 2);
  EXPECT_EQ(Load(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrel\\Views", u"V"), Dword(7));
  EXPECT_EQ(kind.CheckEntry(entry), 2);
  SetElevatedForTesting(std::nullopt);
}

}  // namespace
}  // namespace Kavrel::Assistant
