// Conformance of the emulated registry with the Win32 registry functions: results,
// outputs (left untouched on failure: every output starts as a sentinel), order,
// access rights, elevation, deleted keys and the merged HKEY_CLASSES_ROOT.
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/Text.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"

namespace {
using namespace Kavrel::Platform;

// Output handles start as this sentinel, so a test can tell an untouched output from one a call
// set.
const HKEY kSentinelKey = reinterpret_cast<HKEY>(std::uintptr_t{0xdeadbeef});
// The same for DWORD outputs such as sizes, types and dispositions.
constexpr DWORD kSentinel = 0xdeadbeef;
// Buffers are filled with this byte so any byte a call wrote stands out.
constexpr BYTE kFill = 0xbd;

// Encodes UTF-16 little-endian, low byte first: u"ab" gives {0x61, 0, 0x62, 0, 0, 0} with the
// terminator, four bytes without it.
std::vector<BYTE> Utf16(std::u16string_view s, bool terminate = true) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminate) out.insert(out.end(), {0, 0});
  return out;
}

// Little-endian bytes, as a REG_DWORD is stored: 0x12345678 gives {0x78, 0x56, 0x34, 0x12}.
std::vector<BYTE> DwordBytes(DWORD v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
          static_cast<BYTE>(v >> 24)};
}

// Each test gets a fresh machine and runs elevated; handles from Create and Open are recorded in
// open_ and closed in TearDown.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { SetElevatedForTesting(true); }
  void TearDown() override {
    // Closes every recorded handle; a test that closes one itself takes it out of open_ first.
    for (HKEY k : open_) RegCloseKey(k);
    // Resets elevation even when the test changed it.
    SetElevatedForTesting(std::nullopt);
  }

  // The handle is recorded even when the create failed, a failure the EXPECT has already reported;
  // options carries flags such as REG_OPTION_VOLATILE.
  HKEY Create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS, DWORD options = 0) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, options, sam, nullptr, &key, nullptr), ERROR_SUCCESS)
        << "creating " << Utf16ToUtf8(path);
    open_.push_back(key);
    return key;
  }
  HKEY Open(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(root, path, 0, sam, &key), ERROR_SUCCESS) << "opening " << Utf16ToUtf8(path);
    open_.push_back(key);
    return key;
  }
  void Set(HKEY key, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
  // Asks for the size first, then reads into a buffer of exactly that size; a missing value gives
  // the marker {0xFF, 0xFE, 0xFD}, which no value written in these tests equals.
  std::vector<BYTE> Get(HKEY key, const char16_t* name, DWORD* type = nullptr) {
    DWORD size = 0;
    DWORD t = 0;
    if (RegQueryValueExW(key, name, nullptr, &t, nullptr, &size) != ERROR_SUCCESS) return {0xFF, 0xFE, 0xFD};
    std::vector<BYTE> data(size);
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &t, data.data(), &size), ERROR_SUCCESS);
    // type is set only after a successful query.
    if (type) *type = t;
    return data;
  }
  std::vector<std::u16string> SubKeys(HKEY key) {
    std::vector<std::u16string> names;
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
      // Reset each time because the call overwrites cch with the name's length.
      DWORD cch = 256;
      const LSTATUS s = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
      if (s == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(s, ERROR_SUCCESS);
      // Any error other than the end stops the loop after recording the failure, so a broken
      // enumeration cannot loop forever.
      if (s) break;
      names.emplace_back(name, cch);
    }
    return names;
  }
  std::vector<std::u16string> ValueNames(HKEY key) {
    std::vector<std::u16string> names;
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
      DWORD cch = 256;
      const LSTATUS s = RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
      if (s == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(s, ERROR_SUCCESS);
      if (s) break;
      names.emplace_back(name, cch);
    }
    return names;
  }
  // Opens and closes at once; any open failure counts as missing.
  bool Exists(HKEY root, const char16_t* path, REGSAM sam = KEY_READ) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, sam, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  // Constructed before SetUp runs, so the machine exists before elevation is set.
  Kavrel::Test::TempMachine machine_;
  // The handles TearDown closes.
  std::vector<HKEY> open_;
};

TEST_F(RegistryTest, OpenReportsMissingKeysAndBadHandles) {
  HKEY result = kSentinelKey;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nonexistent", 0, KEY_READ, &result),
            ERROR_FILE_NOT_FOUND);
  // On failure the handle output is set to null rather than left as it was.
  EXPECT_EQ(result, nullptr);
  // Opening did not create it.
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Nonexistent"));

  result = kSentinelKey;
  // With a bad root handle the output keeps its sentinel.
  EXPECT_EQ(RegOpenKeyExW(kSentinelKey, u"Software", 0, KEY_READ, &result), ERROR_INVALID_HANDLE);
  EXPECT_EQ(result, kSentinelKey);
  EXPECT_EQ(RegOpenKeyExW(nullptr, u"Software", 0, KEY_READ, &result), ERROR_INVALID_HANDLE);
  // A null output pointer is a parameter error, checked on a key that exists.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

  EXPECT_EQ(RegCloseKey(kSentinelKey), ERROR_INVALID_HANDLE);
  HKEY key = Open(HKEY_CURRENT_USER, u"Software");
  // Emptied so TearDown does not close this handle a second time.
  open_.clear();
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed handle is unknown from then on, so closing it again fails.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  DWORD size = kSentinel;
  EXPECT_EQ(RegQueryValueExW(key, u"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  // A failed query on a closed handle leaves the size output untouched.
  EXPECT_EQ(size, kSentinel);
}

TEST_F(RegistryTest, SubkeyPathsAreParsedAsWindowsParsesThem) {
  Create(HKEY_CURRENT_USER, u"Software\\Kavrel\\Test\\Inner");
  const struct {
    const char16_t* path;
    LSTATUS expected;
  } cases[] = {
      {u"Software\\Kavrel\\Test", ERROR_SUCCESS},
      {u"SOFTWARE\\kavrel\\TEST", ERROR_SUCCESS},         // names ignore case
      {u"Software\\Kavrel\\Test\\\\", ERROR_SUCCESS},     // trailing backslashes
      {u"Software\\\\Kavrel\\Test", ERROR_SUCCESS},       // a run of backslashes is one
      {u"\\Software\\Kavrel\\Test", ERROR_BAD_PATHNAME},  // leading backslash
      {u"Software\\Kavrel\\Test\\Missing", ERROR_FILE_NOT_FOUND},
      {u"Software\\Missing\\Test", ERROR_FILE_NOT_FOUND},
  };
  // Each failing path must also null the output handle.
  for (const auto& c : cases) {
    HKEY key = kSentinelKey;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, c.path, 0, KEY_READ, &key), c.expected) << Utf16ToUtf8(c.path);
    if (c.expected == ERROR_SUCCESS) {
      RegCloseKey(key);
    } else {
      EXPECT_EQ(key, nullptr) << Utf16ToUtf8(c.path);
    }
  }
  // A 256-character name is one past the longest key name accepted; 255 characters work.
  const std::u16string longName(256, u'x');
  const std::u16string longest(255, u'x');
  HKEY key = kSentinelKey;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\" + longName).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  Create(HKEY_CURRENT_USER, (u"Software\\" + longest).c_str());
}

TEST_F(RegistryTest, CreateReportsDispositionAndKeepsTheFirstSpelling) {
  HKEY key = nullptr;
  DWORD disposition = kSentinel;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kavrel\\MixedCase", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  open_.push_back(key);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // The upper-case path finds the same key; the disposition tells it was opened, not made.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\KAVREL\\MIXEDCASE", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  open_.push_back(key);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // Two handles to one key: a value set through one is seen through the other.
  Set(open_[0], u"v", REG_DWORD, DwordBytes(7));
  // Value names ignore case too: "V" reads what was set as "v".
  EXPECT_EQ(Get(open_[1], u"V"), DwordBytes(7));
  // Enumeration shows the spelling of the first create, not the later upper-case one.
  EXPECT_EQ(SubKeys(Open(HKEY_CURRENT_USER, u"Software\\Kavrel")), std::vector<std::u16string>{u"MixedCase"});
  // Creating with an empty path opens the key itself.
  ASSERT_EQ(RegCreateKeyExW(open_[0], u"", 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  open_.push_back(key);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // The handle from the empty path reaches the same key, so its value is visible.
  EXPECT_EQ(Get(key, u"v"), DwordBytes(7));
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndExactBytes) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kavrel\\Types");
  // The explicit length of 9 keeps the embedded nulls: "one", "two" and a closing empty string, 18
  // bytes with no terminator added.
  const std::vector<BYTE> multi = Utf16(std::u16string(u"one\0two\0\0", 9), false);
  const struct {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {u"sz", REG_SZ, Utf16(u"Hello, World")},
      {u"sz without terminator", REG_SZ, Utf16(u"abc", false)},
      {u"empty sz", REG_SZ, {}},
      {u"expand", REG_EXPAND_SZ, Utf16(u"%SystemRoot%\\system32")},
      {u"binary", REG_BINARY, {0x00, 0xFF, 0x10, 0x00}},
      {u"empty binary", REG_BINARY, {}},
      {u"dword", REG_DWORD, DwordBytes(0x12345678)},
      {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"multi", REG_MULTI_SZ, multi},
      {u"none", REG_NONE, {9, 8, 7}},
      {u"odd type", 0x4321, {1}},
      {u"short dword", REG_DWORD, {1, 2}},  // stored as given, as Windows does
      {u"", REG_SZ, Utf16(u"default value")},
      {u"\u4e2d\u6587", REG_SZ, Utf16(u"\u4e2d\u6587\u6570\u636e")},
  };
  // All values are written before any is read, so a later write clobbering an earlier one would
  // show.
  for (const auto& c : cases) Set(key, c.name, c.type, c.data);
  for (const auto& c : cases) {
    DWORD type = kSentinel;
    // Bytes come back exactly as written, terminator or not.
    EXPECT_EQ(Get(key, c.name, &type), c.data) << Utf16ToUtf8(c.name);
    EXPECT_EQ(type, c.type) << Utf16ToUtf8(c.name);
  }
  // A null name is the default value.
  EXPECT_EQ(Get(key, nullptr), Utf16(u"default value"));
  // Overwriting replaces type and bytes.
  Set(key, u"sz", REG_DWORD, DwordBytes(1));
  DWORD type = 0;
  // The overwrite replaced both type and bytes under the name first written as "sz".
  EXPECT_EQ(Get(key, u"SZ", &type), DwordBytes(1));
  EXPECT_EQ(type, REG_DWORD);
  // Null data with a size is refused, with nothing written.
  EXPECT_EQ(RegSetValueExW(key, u"bad", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  // The refused call wrote no value.
  EXPECT_EQ(RegQueryValueExW(key, u"bad", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, QueryValueFollowsTheBufferContract) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kavrel\\Buffers");
  // Six characters plus the terminator, two bytes each.
  const std::vector<BYTE> text = Utf16(u"foobar");  // 14 bytes
  Set(key, u"Test", REG_SZ, text);

  // Size only.
  DWORD type = kSentinel, size = kSentinel;
  // A null data pointer asks for the size only.
  EXPECT_EQ(RegQueryValueExW(key, u"Test", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(type, REG_SZ);

  // Short buffer: the size needed and the type; the buffer is not touched.
  BYTE buffer[32];
  std::memset(buffer, kFill, sizeof(buffer));
  type = kSentinel;
  // One byte short of the 14 needed.
  size = 13;
  EXPECT_EQ(RegQueryValueExW(key, u"Test", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(type, REG_SZ);
  // The whole buffer keeps the fill: nothing is copied in part.
  for (BYTE b : buffer) ASSERT_EQ(b, kFill);

  // Exact fit: bytes copied, nothing beyond them.
  size = 14;
  EXPECT_EQ(RegQueryValueExW(key, u"Test", nullptr, &type, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 14), text);
  // Only 14 bytes are copied; the next one still holds the fill.
  EXPECT_EQ(buffer[14], kFill);

  // Missing value: 2, outputs untouched.
  std::memset(buffer, kFill, sizeof(buffer));
  type = kSentinel;
  size = sizeof(buffer);
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(type, kSentinel);
  EXPECT_EQ(size, sizeof(buffer));
  EXPECT_EQ(buffer[0], kFill);

  // Data without a size cannot be filled.
  EXPECT_EQ(RegQueryValueExW(key, u"Test", nullptr, &type, buffer, nullptr), ERROR_INVALID_PARAMETER);
  // No outputs at all: just whether the value exists.
  EXPECT_EQ(RegQueryValueExW(key, u"Test", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(RegistryTest, EnumerationOrderAndEnd) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kavrel\\Order");
  // Seven subkeys created in an order unrelated to the expected one.
  for (const char16_t* name : {u"b", u"A", u"_x", u"a1", u"Z", u"\u00e9t\u00e9", u"B2"}) Create(key, name);
  // Alphabetical without regard to case, in UTF-16 unit order of the upper-cased names.
  EXPECT_EQ(SubKeys(key),
            (std::vector<std::u16string>{u"A", u"a1", u"b", u"B2", u"Z", u"_x", u"\u00e9t\u00e9"}));

  // Values, unlike subkeys, are listed in the order they were first written.
  for (const char16_t* name : {u"D", u"c", u"A", u"b"}) Set(key, name, REG_DWORD, DwordBytes(0));
  // "C" matches "c" regardless of case, so this is an overwrite, not a fifth value.
  Set(key, u"C", REG_DWORD, DwordBytes(1));  // overwriting keeps the place and the first spelling
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"D", u"c", u"A", u"b"}));

  WCHAR name[16];
  DWORD cch = 16;
  // Index 7 equals the number of subkeys, one past the last.
  EXPECT_EQ(RegEnumKeyExW(key, 7, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  cch = 16;
  // Index 4 equals the number of values.
  EXPECT_EQ(RegEnumValueW(key, 4, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, EnumValueWithShortBuffers) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kavrel\\EnumBuffers");
  Set(key, u"Test", REG_SZ, Utf16(u"foobar"));
  WCHAR name[20];
  BYTE data[20];
  // Before each row the name buffer is refilled with 'x' characters and the data buffer with
  // kFill.
  auto reset = [&] {
    std::memset(name, 0x78, sizeof(name));
    std::memset(data, kFill, sizeof(data));
  };
  const struct {
    const char* what;
    // Sizes passed in, in characters and in bytes.
    DWORD nameChars, dataBytes;
    LSTATUS expected;
    // Name length expected back: 4 when the name was written, otherwise what was passed in.
    DWORD nameCharsAfter;
    bool nameWritten, dataWritten;
  } cases[] = {
      {"both short", 2, 2, ERROR_MORE_DATA, 2, false, false},
      {"name short", 4, 20, ERROR_MORE_DATA, 4, false, false},  // needs room for the terminator
      {"data short", 20, 13, ERROR_MORE_DATA, 4, true, false},
      {"both fit", 5, 14, ERROR_SUCCESS, 4, true, true},
  };
  for (const auto& c : cases) {
    reset();
    DWORD cch = c.nameChars, size = c.dataBytes, type = kSentinel;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, &type, data, &size), c.expected) << c.what;
    EXPECT_EQ(cch, c.nameCharsAfter) << c.what;
    // Every row, even a failing one, reports the 14 bytes the data needs and the type.
    EXPECT_EQ(size, 14u) << c.what;
    EXPECT_EQ(type, REG_SZ) << c.what;
    EXPECT_EQ(std::u16string(name, 4) == u"Test", c.nameWritten) << c.what;
    if (c.nameWritten) {
      // A written name is null-terminated right after its four characters.
      EXPECT_EQ(name[4], 0) << c.what;
    }
    EXPECT_EQ(data[0] == 'f', c.dataWritten) << c.what;
    if (!c.dataWritten) {
      EXPECT_EQ(data[0], kFill) << c.what;
    }
  }
  // A short key-name buffer leaves name and length alone.
  Create(key, u"LongSubkeyName");
  std::memset(name, 0x78, sizeof(name));
  DWORD cch = 5;
  // A 14-character name does not fit in 5.
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // The length stays at what was passed in, not the size needed.
  EXPECT_EQ(cch, 5u);
  // The first character still holds the fill, 0x7878.
  EXPECT_EQ(name[0], 0x7878);
}

TEST_F(RegistryTest, QueryInfoCountsSubkeysAndValues) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kavrel\\Info");
  Create(key, u"short");
  Create(key, u"much longer");
  Set(key, u"a", REG_BINARY, std::vector<BYTE>(100, 1));
  Set(key, u"value name", REG_DWORD, DwordBytes(1));
  DWORD subKeys = kSentinel, maxSub = kSentinel, values = kSentinel, maxName = kSentinel, maxLen = kSentinel;
  QWORD written = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName,
                             &maxLen, nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 2u);
  // The longest subkey name, "much longer", is 11 characters.
  EXPECT_EQ(maxSub, 11u);
  EXPECT_EQ(values, 2u);
  // The longest value name, "value name", is 10 characters.
  EXPECT_EQ(maxName, 10u);
  // The longest data is the 100-byte value "a".
  EXPECT_EQ(maxLen, 100u);
  // A FILETIME of this century.
  EXPECT_GT(written, 0x01D0000000000000ull);
  EXPECT_LT(written, 0x0300000000000000ull);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kavrel\\Delete");
  HKEY child = Create(key, u"child");
  Create(child, u"grandchild");
  Set(child, u"v", REG_DWORD, DwordBytes(1));

  // A key with subkeys cannot be deleted on its own.
  EXPECT_EQ(RegDeleteKeyW(key, u"child"), ERROR_ACCESS_DENIED);
  // A null subkey is refused outright.
  EXPECT_EQ(RegDeleteKeyW(key, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyW(key, u"missing"), ERROR_FILE_NOT_FOUND);
  // A path with a backslash deletes the last key in it, grandchild, which has no subkeys of its
  // own.
  EXPECT_EQ(RegDeleteKeyW(key, u"child\\grandchild"), ERROR_SUCCESS);
  // Already gone.
  EXPECT_EQ(RegDeleteKeyW(key, u"child\\grandchild"), ERROR_FILE_NOT_FOUND);

  // DeleteTree without a subkey empties the key but keeps it.
  Create(child, u"again");
  // A null subkey empties child in place.
  EXPECT_EQ(RegDeleteTreeW(child, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(key, u"child"));
  EXPECT_TRUE(SubKeys(child).empty());
  EXPECT_TRUE(ValueNames(child).empty());
  // With a subkey it removes the whole tree.
  Create(child, u"x\\y\\z");
  // Removes child with everything under it, including x\y\z, which one create made in a single
  // call.
  EXPECT_EQ(RegDeleteTreeW(key, u"child"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(key, u"child"));
  EXPECT_EQ(RegDeleteTreeW(key, u"not-here"), ERROR_FILE_NOT_FOUND);

  Set(key, u"value", REG_SZ, Utf16(u"x"));
  // Value names ignore case when deleting too.
  EXPECT_EQ(RegDeleteValueW(key, u"VALUE"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"value"), ERROR_FILE_NOT_FOUND);
  // An overlong name is simply not found.
  EXPECT_EQ(RegDeleteValueW(key, std::u16string(400, u'a').c_str()), ERROR_FILE_NOT_FOUND);

  // Hive roots and hive keys are never deleted.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_ACCESS_DENIED);
  // A null subkey on a root would empty the whole hive; that is refused too.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);
  // The refused calls left the machine's keys in place.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"));
}

TEST_F(RegistryTest, HandleOfADeletedKeyReportsKeyDeleted) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kavrel\\Doomed");
  Set(key, u"v", REG_DWORD, DwordBytes(1));
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Kavrel\\Doomed"), ERROR_SUCCESS);

  WCHAR name[16];
  // cch is used twice without a reset; both calls are expected to fail.
  DWORD cch = 16, size = 4, type = kSentinel;
  BYTE data[4];
  HKEY sub = kSentinelKey;
  // Every call on the stale handle reports ERROR_KEY_DELETED, reads and writes alike.
  EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, data, &size), ERROR_KEY_DELETED);
  // type keeps its sentinel after the failed query.
  EXPECT_EQ(type, kSentinel);
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, data, 4), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExW(key, u"sub", 0, KEY_READ, &sub), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyExW(key, u"sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  // Creating the same path again gives a new key; the old handle stays dead.
  HKEY again = Create(HKEY_CURRENT_USER, u"Software\\Kavrel\\Doomed");
  // Same path, new key: the old handle still reports the deletion.
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  // The new key has none of the old key's values.
  EXPECT_EQ(RegQueryValueExW(again, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, EachHandleHasOnlyTheRightsItWasOpenedWith) {
  HKEY writable = Create(HKEY_CURRENT_USER, u"Software\\Kavrel\\Rights");
  Set(writable, u"v", REG_DWORD, DwordBytes(5));
  Create(writable, u"sub");
  const std::vector<BYTE> data = DwordBytes(6);
  const struct {
    REGSAM sam;
    // Whether query, set and subkey enumeration should succeed on a handle opened with sam.
    bool query, set, enumerate;
  } cases[] = {
      {KEY_READ, true, false, true},
      {KEY_QUERY_VALUE, true, false, false},
      {KEY_SET_VALUE, false, true, false},
      {KEY_ENUMERATE_SUB_KEYS, false, false, true},
      {KEY_WRITE, false, true, false},
      {KEY_ALL_ACCESS, true, true, true},
      {0x80000000 /* GENERIC_READ */, true, false, true},
  };
  for (const auto& c : cases) {
    HKEY key = Open(HKEY_CURRENT_USER, u"Software\\Kavrel\\Rights", c.sam);
    // Allowed calls succeed; refused ones report ERROR_ACCESS_DENIED.
    const auto expect = [](bool allowed) { return allowed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED; };
    // Even a pure existence check needs the query right.
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, nullptr), expect(c.query))
        << std::hex << c.sam;
    EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, data.data(), 4), expect(c.set)) << std::hex << c.sam;
    WCHAR name[8];
    DWORD cch = 8;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), expect(c.enumerate))
        << std::hex << c.sam;
  }
  // Deleting a key through its own handle needs DELETE.
  HKEY readOnly = Open(writable, u"sub", KEY_READ);
  // An empty subkey deletes the handle's own key; KEY_READ lacks the right for that.
  EXPECT_EQ(RegDeleteKeyW(readOnly, u""), ERROR_ACCESS_DENIED);
  HKEY deletable = Open(writable, u"sub", DELETE_);
  // With DELETE_ the same call succeeds.
  EXPECT_EQ(RegDeleteKeyW(deletable, u""), ERROR_SUCCESS);
  // The parent handle's rights do not matter for creating a subkey (as on Windows).
  HKEY notify = Open(HKEY_CURRENT_USER, u"Software\\Kavrel\\Rights", KEY_NOTIFY);
  // KEY_NOTIFY grants no create right, yet the subkey is made.
  Create(notify, u"child", KEY_SET_VALUE);
}

TEST_F(RegistryTest, ElevationDecidesWhoMayWriteTheMachinesKeys) {
  // Made while still elevated; the rest runs without elevation.
  Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrel\\Elevation");
  SetElevatedForTesting(false);

  const struct {
    REGSAM sam;
    LSTATUS expected;
  } opens[] = {
      {KEY_READ, ERROR_SUCCESS},
      {KEY_QUERY_VALUE, ERROR_SUCCESS},
      {KEY_SET_VALUE, ERROR_ACCESS_DENIED},
      {KEY_CREATE_SUB_KEY, ERROR_ACCESS_DENIED},
      {DELETE_, ERROR_ACCESS_DENIED},
      {KEY_WRITE, ERROR_ACCESS_DENIED},
      {KEY_READ | KEY_WRITE, ERROR_ACCESS_DENIED},
      {KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},
      {MAXIMUM_ALLOWED, ERROR_SUCCESS},  // granted as read-only
  };
  for (const auto& c : opens) {
    HKEY key = kSentinelKey;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrel\\Elevation", 0, c.sam, &key), c.expected)
        << std::hex << c.sam;
    if (c.expected == ERROR_SUCCESS) {
      const BYTE data[4] = {};
      // Even a handle that opened fine cannot set a value on the machine's keys unelevated.
      EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, data, 4), ERROR_ACCESS_DENIED);
      RegCloseKey(key);
    } else {
      // A refused open nulls the output.
      EXPECT_EQ(key, nullptr);
    }
    // The same rights on the user's own keys are fine.
    HKEY user = nullptr;
    // The same rights on the user's own hive are granted without elevation.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kavrel", 0, nullptr, 0, c.sam, nullptr, &user,
                              nullptr),
              ERROR_SUCCESS)
        << std::hex << c.sam;
    RegCloseKey(user);
  }
  HKEY key = kSentinelKey;
  // Making a new key under the machine's hive is refused even when asking only to read.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrel\\New", 0, nullptr, 0, KEY_READ, nullptr,
                            &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(key, nullptr);
  const BYTE data[4] = {};
  // A value straight on the HKEY_LOCAL_MACHINE root is refused too.
  EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", 0, REG_DWORD, data, 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrel\\Elevation"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrel"), ERROR_ACCESS_DENIED);
  // The helper gets the same refusal.
  EXPECT_EQ(RegWriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrel\\Elevation", u"v", 1), ERROR_ACCESS_DENIED);
  // Opening an existing key with RegCreateKeyEx for reading is allowed.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrel\\Elevation", 0, nullptr, 0, KEY_READ,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  SetElevatedForTesting(true);
  // The refused create left no key behind.
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrel\\New"));
  EXPECT_EQ(RegWriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrel\\Elevation", u"v", 1), ERROR_SUCCESS);
  // Elevated again, the whole test subtree can be removed.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrel"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, VolatileKeysOnlyHoldVolatileKeys) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kavrel\\Volatile", KEY_ALL_ACCESS, REG_OPTION_VOLATILE);
  HKEY sub = kSentinelKey;
  // A non-volatile child under a volatile key is refused.
  EXPECT_EQ(RegCreateKeyExW(key, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE);
  // A volatile child is allowed.
  Create(key, u"Child", KEY_ALL_ACCESS, REG_OPTION_VOLATILE);
  // An existing key opens whatever the option says.
  Create(key, u"Child", KEY_ALL_ACCESS, 0);
}

TEST_F(RegistryTest, PredefinedRootsAreWhereWindowsHasThem) {
  // The user's subtree under HKEY_USERS is the same hive as HKEY_CURRENT_USER, so a value written
  // here reads back through HKEY_CURRENT_USER.
  HKEY user = Open(HKEY_USERS, u"S-1-5-21-2419780371-1730652207-3854178291-1001\\Software");
  Set(user, u"seen through HKU", REG_DWORD, DwordBytes(3));
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software", u"seen through HKU", 0), 3u);
  // The default user's profile is present as well.
  EXPECT_TRUE(Exists(HKEY_USERS, u".DEFAULT\\Software"));
  HKEY config = Open(HKEY_CURRENT_CONFIG, u"Software");
  Set(config, u"cc", REG_DWORD, DwordBytes(4));
  // HKEY_CURRENT_CONFIG is the current hardware profile in the system hive, read here through the
  // 64-bit view.
  EXPECT_EQ(
      RegReadDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software",
                   u"cc", 0, KEY_WOW64_64KEY),
      4u);
}

TEST_F(RegistryTest, ValueHelpersFallBackOnMissingOrMistypedValues) {
  const char16_t* path = u"Software\\Kavrel\\Tarnvik\\Settings";
  // With key and value both missing, the fallback comes back.
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, path, u"CloseType", 42), 42u);
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, path, u"ConfigUrl", u"fallback"), u"fallback");
  ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, path, u"CloseType", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, path, u"ConfigUrl", u"https://bank.example/"), ERROR_SUCCESS);
  // Value names ignore case.
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, path, u"closetype", 42), 1u);
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, path, u"CONFIGURL", u""), u"https://bank.example/");
  // Written with its terminator, as Windows programs expect.
  HKEY key = Open(HKEY_CURRENT_USER, path);
  // The stored bytes include the terminator.
  EXPECT_EQ(Get(key, u"ConfigUrl"), Utf16(u"https://bank.example/"));
  // The wrong type or size is treated as missing.
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, path, u"ConfigUrl", 9), 9u);
  // A DWORD read as a string falls back as well.
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, path, u"CloseType", u"x"), u"x");
  Set(key, u"short", REG_DWORD, {1, 0});
  // A two-byte REG_DWORD has the wrong size and counts as missing.
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, path, u"short", 9), 9u);
  // Text without a terminator, or with an odd trailing byte, reads cleanly.
  Set(key, u"bare", REG_SZ, {'h', 0, 'i', 0, 'x'});
  // Five bytes: two characters and a stray odd byte, which is dropped.
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, path, u"bare", u""), u"hi");
  Set(key, u"expand", REG_EXPAND_SZ, Utf16(u"%TEMP%"));
  // REG_EXPAND_SZ is returned as stored, its variable unexpanded.
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, path, u"expand", u""), u"%TEMP%");
}

TEST_F(RegistryTest, AnsiFormsUseCodePage936) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kavrel\\\u4e2d\u6587");
  Set(key, u"\u540d", REG_SZ, Utf16(u"Windows 10 \u4e13\u4e1a\u7248"));
  Set(key, u"n", REG_DWORD, DwordBytes(7));
  HKEY ansi = kSentinelKey;
  // The ANSI path is converted through code page 936 and finds the key made with the UTF-16 name.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kavrel\\\xd6\xd0\xce\xc4", 0, KEY_QUERY_VALUE, &ansi),
            ERROR_SUCCESS);
  open_.push_back(ansi);
  // The length is given so that the trailing null is part of the expected bytes.
  const std::string expected("Windows 10 \xd7\xa8\xd2\xb5\xb0\xe6\0", 18);
  DWORD type = kSentinel, size = 0;
  ASSERT_EQ(RegQueryValueExA(ansi, "\xc3\xfb", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // The size reported is the converted ANSI length, not the UTF-16 size stored.
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(type, REG_SZ);
  char buffer[32];
  std::memset(buffer, kFill, sizeof(buffer));
  // Too small: ERROR_MORE_DATA with the ANSI size needed, and the buffer untouched.
  size = 5;
  EXPECT_EQ(RegQueryValueExA(ansi, "\xc3\xfb", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(static_cast<BYTE>(buffer[0]), kFill);
  size = sizeof(buffer);
  ASSERT_EQ(RegQueryValueExA(ansi, "\xc3\xfb", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  // All converted bytes arrive, terminator included.
  EXPECT_EQ(std::string(buffer, size), expected);
  // Other types come through unchanged.
  DWORD n = 0;
  size = sizeof(n);
  EXPECT_EQ(RegQueryValueExA(ansi, "n", nullptr, &type, reinterpret_cast<BYTE*>(&n), &size), ERROR_SUCCESS);
  EXPECT_EQ(n, 7u);
  // A missing value still reports ERROR_FILE_NOT_FOUND through the ANSI form.
  EXPECT_EQ(RegQueryValueExA(ansi, "missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// HKEY_CLASSES_ROOT merges the user's and the machine's classes, the user's first.
class ClassesRootTest : public RegistryTest {};

TEST_F(ClassesRootTest, ReadsPreferTheUsersCopyAndWritesFollowIt) {
  HKEY machine = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\KavrelTestCls");
  // Opened while only the machine's copy exists.
  HKEY classes = Open(HKEY_CLASSES_ROOT, u"KavrelTestCls", KEY_QUERY_VALUE | KEY_SET_VALUE);
  Set(machine, u"val", REG_SZ, Utf16(u"hklm"));
  EXPECT_EQ(Get(classes, u"val"), Utf16(u"hklm"));
  // Only the machine has the key: writes through HKCR go there.
  Set(classes, u"val", REG_SZ, Utf16(u"hkcr"));
  // The write through HKEY_CLASSES_ROOT landed in the machine's copy.
  EXPECT_EQ(Get(machine, u"val"), Utf16(u"hkcr"));

  // Once the user has a copy, even a handle opened before sees and writes it.
  HKEY user = Create(HKEY_CURRENT_USER, u"Software\\Classes\\KavrelTestCls");
  Set(user, u"val", REG_SZ, Utf16(u"user"));
  // The handle opened before the user's copy existed now reads the user's value.
  EXPECT_EQ(Get(classes, u"val"), Utf16(u"user"));
  Set(classes, u"val", REG_SZ, Utf16(u"hkcr again"));
  EXPECT_EQ(Get(user, u"val"), Utf16(u"hkcr again"));
  // The machine's copy keeps what it had.
  EXPECT_EQ(Get(machine, u"val"), Utf16(u"hkcr"));

  // A new key made through HKCR lands in the machine's classes.
  HKEY made = Create(classes, u"subkey2");
  Set(made, u"x", REG_DWORD, DwordBytes(1));
  // The new subkey is absent from the user's copy.
  EXPECT_FALSE(Exists(user, u"subkey2"));
  EXPECT_TRUE(Exists(machine, u"subkey2"));

  // Deleting through HKCR removes the user's copy first, then the machine's.
  Create(user, u"subkey1");
  Create(machine, u"subkey1");
  // The first delete takes the user's subkey1 and leaves the machine's.
  EXPECT_EQ(RegDeleteKeyW(classes, u"subkey1"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(user, u"subkey1"));
  EXPECT_TRUE(Exists(machine, u"subkey1"));
  // The second delete takes the machine's.
  EXPECT_EQ(RegDeleteKeyW(classes, u"subkey1"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(machine, u"subkey1"));
}

TEST_F(ClassesRootTest, EnumerationIsTheUnionWithTheUsersEntriesFirst) {
  HKEY user = Create(HKEY_CURRENT_USER, u"Software\\Classes\\KavrelEnum");
  Set(user, u"X", REG_SZ, Utf16(u"AA"));
  Set(user, u"Y", REG_SZ, Utf16(u"B"));
  Create(user, u"A");
  Create(user, u"B");
  // Opened once the user's copy exists, so the handle is bound to it; the machine's copy is made
  // afterwards.
  HKEY classes = Open(HKEY_CLASSES_ROOT, u"KavrelEnum", KEY_READ);
  HKEY machine = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\KavrelEnum");
  Set(machine, u"x", REG_SZ, Utf16(u"AB"));
  Set(machine, u"Z", REG_SZ, Utf16(u"C"));
  Create(machine, u"a");
  Create(machine, u"C");

  // The union of both copies with the user's entries first; X and x match regardless of case, so
  // the name appears once, in the user's spelling.
  EXPECT_EQ(ValueNames(classes), (std::vector<std::u16string>{u"X", u"Y", u"Z"}));
  // Subkeys A and a likewise appear once.
  EXPECT_EQ(SubKeys(classes), (std::vector<std::u16string>{u"A", u"B", u"C"}));
  // The shared name reads the user's data.
  EXPECT_EQ(Get(classes, u"x"), Utf16(u"AA"));
  DWORD subKeys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(classes, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // The counts follow the union: three each, not four.
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(values, 3u);

  // The handle was bound to the user's copy: when that goes, so does the handle.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\KavrelEnum"), ERROR_SUCCESS);
  WCHAR name[8];
  DWORD cch = 8;
  EXPECT_EQ(RegEnumValueW(classes, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(classes, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  // Reopened, the handle binds to the machine's copy alone and shows its own spellings.
  HKEY reopened = Open(HKEY_CLASSES_ROOT, u"KavrelEnum", KEY_READ);
  EXPECT_EQ(ValueNames(reopened), (std::vector<std::u16string>{u"x", u"Z"}));
  EXPECT_EQ(SubKeys(reopened), (std::vector<std::u16string>{u"a", u"C"}));
}

TEST_F(ClassesRootTest, TheMachinesClassesNeedElevation) {
  Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.kavrel");
  Create(HKEY_CURRENT_USER, u"Software\\Classes\\.mine");
  SetElevatedForTesting(false);
  HKEY key = kSentinelKey;
  // Reading a machine class works without elevation.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".kavrel", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // Writing it does not.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".kavrel", 0, KEY_SET_VALUE, &key), ERROR_ACCESS_DENIED);
  // A new key through HKEY_CLASSES_ROOT would go to the machine's classes, so it is refused.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u".new", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // A class only the user has stays writable.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".mine", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // A name in neither copy is not found.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".nowhere", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

}  // namespace
