// The version API over our PE reader: real files made by PeBuilder on the emulated
// computer, and VS_VERSIONINFO blocks that lie about their lengths.
#include "platform/resources/VersionInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/kernel/File.h"
#include "support/PeBuilder.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

using Kavrel::Test::PeBuilder;
using Kavrel::Test::PutLe16;

// Resource type id of version resources (RT_VERSION).
constexpr WORD kRtVersion = 16;

class VersionInfoFiles : public ::testing::Test {
 protected:
  // Creates C:\App on the temporary machine before writing, so tests can address the file as
  // C:\App\name.
  void Write(const char* name, const std::vector<BYTE>& bytes) {
    std::filesystem::create_directories(machine_.Machine().DriveC() / "App");
    ASSERT_TRUE(Kavrel::Test::WriteBytes(machine_.Machine().DriveC() / "App" / name, bytes));
  }

  // GetFileVersionInfoSizeW + GetFileVersionInfoW, as callers use them.
  std::vector<BYTE> ReadBlock(const WCHAR* path) {
    // Starting at 1 proves that GetFileVersionInfoSizeW sets the handle to zero.
    DWORD handle = 1;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    EXPECT_EQ(handle, 0u);
    // Size zero means failure, and the caller then gets an empty block.
    if (size == 0) return {};
    std::vector<BYTE> block(size);
    EXPECT_TRUE(GetFileVersionInfoW(path, handle, size, block.data()));
    return block;
  }

  Kavrel::Test::TempMachine machine_;
};

TEST_F(VersionInfoFiles, ReadsFixedInfoStringsAndTranslation) {
  // Runs the same checks on a 32-bit and a 64-bit image from PeBuilder.
  for (bool is64 : {false, true}) {
    Kavrel::Test::VersionResourceContent content;
    content.fileVersionMS = Kavrel::Test::VersionMS(10, 20);
    content.fileVersionLS = Kavrel::Test::VersionLS(30, 40);
    content.productVersionMS = Kavrel::Test::VersionMS(5, 0);
    // Language 0x0804 and code page 1200 (0x04B0) form the block key 080404B0 used in the string
    // queries below.
    content.language = 0x0804;
    content.codePage = 1200;
    content.strings = {{u"CompanyName", u"测试公司"}, {u"FileVersion", u"10.20.30.40"}};
    Write("lib.dll", PeBuilder(is64).AddResource(kRtVersion, WORD{1}, 0x0804, Kavrel::Test::BuildVersionResource(content)).Build().bytes);

    const std::vector<BYTE> block = ReadBlock(u"C:\\App\\lib.dll");
    ASSERT_FALSE(block.empty());

    const void* value = nullptr;
    DWORD len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, value, sizeof info);
    EXPECT_EQ(info.dwSignature, VS_FFI_SIGNATURE);
    // VersionMS(10, 20) puts 10 in the high word and 20 in the low word: 0x000A0014. VersionLS(30,
    // 40) likewise gives 0x001E0028.
    EXPECT_EQ(info.dwFileVersionMS, 0x000A0014u);
    EXPECT_EQ(info.dwFileVersionLS, 0x001E0028u);
    EXPECT_EQ(info.dwProductVersionMS, 0x00050000u);

    // Keys compare without regard to case; text lengths are in characters.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\stringfileinfo\\080404B0\\CompanyName", &value, &len));
    // 5 is the four characters plus the terminating zero.
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"测试公司");

    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &len));
    ASSERT_EQ(len, 4u);
    DWORD translation = 0;
    std::memcpy(&translation, value, 4);
    // The Translation value holds the language in the low word and the code page 0x04B0 in the
    // high word.
    EXPECT_EQ(translation, 0x04B00804u);

    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\080404b0\\Missing", &value, &len));
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  }
}

TEST_F(VersionInfoFiles, ErrorsOfTheSizeQuery) {
  // plain.dll has a resource of another type only, so there is no version type at all.
  Write("plain.dll", PeBuilder(false).AddResource(WORD{10}, WORD{1}, 0, {1, 2, 3}).Build().bytes);
  Write("nores.exe", PeBuilder(true).WithoutResourceSection().Build().bytes);
  Write("readme.txt", {'h', 'i'});
  Write("v2.dll", PeBuilder(false).AddResource(kRtVersion, WORD{2}, 0, Kavrel::Test::BuildVersionResource({})).Build().bytes);
  struct Case {
    const WCHAR* path;
    DWORD error;
  };
  const Case cases[] = {
      {u"C:\\App\\plain.dll", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {u"C:\\App\\nores.exe", ERROR_RESOURCE_DATA_NOT_FOUND},
      {u"C:\\App\\readme.txt", ERROR_BAD_EXE_FORMAT},
      // The version resource is looked up as id 1 only.
      {u"C:\\App\\v2.dll", ERROR_RESOURCE_NAME_NOT_FOUND},
      {u"C:\\App\\absent.dll", ERROR_FILE_NOT_FOUND},
      {u"C:\\Nowhere\\absent.dll", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // The last error is cleared first, so each check sees what this call set. GetFileVersionInfoW
    // must fail with the same error as the size query.
    SetLastError(0);
    DWORD handle = 7;
    EXPECT_EQ(GetFileVersionInfoSizeW(c.path, &handle), 0u);
    EXPECT_EQ(GetLastError(), c.error);
    std::vector<BYTE> block(64, 0xEE);
    EXPECT_FALSE(GetFileVersionInfoW(c.path, 0, static_cast<DWORD>(block.size()), block.data()));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// A file another process holds open without sharing read cannot be read for its version.
TEST_F(VersionInfoFiles, FileOpenWithoutSharing) {
  Write("busy.dll", PeBuilder(false).AddVersion(1, 0, 0, 0).Build().bytes);
  // Share mode 0 means no other open may read the file while writer holds it.
  HANDLE writer = CreateFileW(u"C:\\App\\busy.dll", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\App\\busy.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(writer);
  // Once the handle is closed, the same query succeeds.
  EXPECT_GT(GetFileVersionInfoSizeW(u"C:\\App\\busy.dll", nullptr), 0u);
}

// A short copy is cut so that queries on it stay inside it.
TEST_F(VersionInfoFiles, ShortCopyStaysBounded) {
  Write("lib.dll", PeBuilder(true).AddVersion(1, 2, 3, 4).Build().bytes);
  const DWORD size = GetFileVersionInfoSizeW(u"C:\\App\\lib.dll", nullptr);
  ASSERT_GT(size, 100u);
  std::vector<BYTE> block(size, 0);
  // Up to 20 bytes of the fixed information (which starts at 40).
  ASSERT_TRUE(GetFileVersionInfoW(u"C:\\App\\lib.dll", 0, 60, block.data()));
  // The block was zero-filled to its full size, so a nonzero byte at 60 would mean the copy went
  // past the 60 bytes asked for.
  EXPECT_EQ(block[60], 0) << "nothing written past len";
  const void* value = nullptr;
  DWORD len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &len));
  // The root value is reported as what remains of it in the copy: 60 - 40 = 20 bytes, not its full
  // 52.
  EXPECT_EQ(len, 20u);
  // Nothing past the cut is visible, so the child lookup fails.
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo", &value, &len));
}

// Blocks whose lengths lie: every answer stays inside the block.
TEST(VersionBlock, HostileLengths) {
  Kavrel::Test::VersionResourceContent content;
  content.fileVersionMS = 0x00010002;
  content.strings = {{u"FileVersion", u"1.2"}};
  const std::vector<BYTE> good = Kavrel::Test::BuildVersionResource(content);
  // Offsets in the built block: root value at 40 (52 bytes), StringFileInfo at 92.
  constexpr std::size_t kStringFileInfo = 92;

  struct Case {
    const char* what;
    std::vector<BYTE> block;
    const char16_t* path;
    bool found;
    DWORD len;
  };
  // Copies the good block and applies one edit, so each case corrupts exactly one field.
  auto patched = [&](auto patch) {
    std::vector<BYTE> b = good;
    patch(b);
    return b;
  };
  // The expected lengths work as follows. 52 is the full fixed info. A root length past the block
  // is clamped to the block and still finds the 52-byte value. "1.2" counts 4 characters with its
  // zero, so an inflated text length is cut back to them.
  const Case cases[] = {
      {"intact", good, u"\\", true, 52},
      {"empty block", {}, u"\\", false, 0},
      {"five bytes", {0x05, 0, 0, 0, 0}, u"\\", false, 0},
      {"root length below a header", patched([](auto& b) { PutLe16(b, 0, 4); }), u"\\", false, 0},
      {"root length past the block", patched([](auto& b) { PutLe16(b, 0, 0xFFFF); }), u"\\", true, 52},
      {"value length past the node",
       patched([](auto& b) {
         // A root length of 60 ends the node 20 bytes into its value, while the value length
         // claims 0xFFFF, so the answer is cut to those 20 bytes.
         PutLe16(b, 0, 60);
         PutLe16(b, 2, 0xFFFF);
       }),
       u"\\", true, 20},
      {"key without its zero",
       patched([](auto& b) {
         PutLe16(b, 0, 20);  // the node ends inside L"VS_VERSION_INFO"
       }),
       u"\\", false, 0},
      {"child of length zero",
       patched([&](auto& b) { PutLe16(b, kStringFileInfo, 0); }),
       u"\\StringFileInfo\\080404b0\\FileVersion", false, 0},
      {"child claims more than its parent",
       patched([&](auto& b) { PutLe16(b, kStringFileInfo, 0xFFF0); }),
       u"\\VarFileInfo\\Translation", false, 0},
      {"text value longer than its node",
       patched([&](auto& b) {
         // The String node "FileVersion": find its value length and inflate it.
         for (std::size_t i = kStringFileInfo; i + 24 < b.size(); i += 2)
           if (std::memcmp(&b[i], u"FileVersion", 22) == 0) PutLe16(b, i - 4, 0x7FFF);
       }),
       u"\\StringFileInfo\\080404b0\\FileVersion", true, 4},
  };
  for (const Case& c : cases) {
    std::span<const BYTE> value;
    // Seeded with a value no case expects, so a stale len would show up.
    DWORD len = 12345;
    const bool found = QueryVersionValue(c.block, c.path, &value, &len);
    EXPECT_EQ(found, c.found) << c.what;
    // Length and bounds are checked only when both the call and the case report found.
    if (!found || !c.found) continue;
    EXPECT_EQ(len, c.len) << c.what;
    // The returned span must lie inside the block, whatever the lengths claim.
    EXPECT_GE(value.data(), c.block.data()) << c.what;
    EXPECT_LE(value.data() + value.size(), c.block.data() + c.block.size()) << c.what;
  }
}

}  // namespace
}  // namespace Kavrel::Platform
