// The PE resource reader on images made by PeBuilder: look-ups by type, name and
// language in 32- and 64-bit files, and images damaged in the ways a hostile or broken
// file can be, which must end in an error without reading outside the file.
#include "platform/resources/PeFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/kernel/WinPath.h"
#include "support/PeBuilder.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

using Kavrel::Test::PeBuilder;
using Kavrel::Test::PeImage;
using Kavrel::Test::PutLe16;
using Kavrel::Test::PutLe32;

// Resource type ids as the PE format fixes them: icon, string table, RCDATA and version.
constexpr WORD kRtIcon = 3;
constexpr WORD kRtString = 6;
constexpr WORD kRtRcData = 10;
constexpr WORD kRtVersion = 16;

// Raw bytes, with no terminator.
std::vector<BYTE> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Loads from memory, so no file is needed.
DWORD LoadImage(const std::vector<BYTE>& bytes, PeFile* pe) { return pe->Load(MemoryByteSource(bytes)); }

// Finds and loads one resource; the bytes, or the error as text for readable failures.
std::string Lookup(const PeFile& pe, const ResourceId& type, const ResourceId& name,
                   std::optional<WORD> language = std::nullopt, WORD* chosenLanguage = nullptr) {
  PeResource resource;
  // "error" means the look-up failed, and "load error" means the entry was found but its bytes
  // could not be read. The two prefixes keep those stages apart.
  if (DWORD error = pe.FindResource(type, name, language, &resource)) return "error " + std::to_string(error);
  // The chosen language is reported even when the load below then fails.
  if (chosenLanguage) *chosenLanguage = resource.language;
  std::vector<BYTE> data;
  if (DWORD error = pe.LoadResource(resource, &data)) return "load error " + std::to_string(error);
  return std::string(data.begin(), data.end());
}

std::string Err(DWORD error) { return "error " + std::to_string(error); }

// The bool parameter selects 64-bit (PE32+) images.
class PeFileBothArchitectures : public ::testing::TestWithParam<bool> {};

TEST_P(PeFileBothArchitectures, FindsResourcesByIdNameAndLanguage) {
  const bool is64 = GetParam();
  PeImage image = PeBuilder(is64)
                      .AddResource(kRtRcData, WORD{7}, 0x0409, Bytes("seven-en"))
                      .AddResource(kRtRcData, WORD{7}, 0x0804, Bytes("seven-zh"))
                      .AddResource(kRtRcData, ResourceId(u"CONFIG"), 0x0804, Bytes("named"))
                      .AddResource(ResourceId(u"CSS"), ResourceId(u"MAIN.CSS"), 0x0804, Bytes("body{}"))
                      .AddResource(kRtString, WORD{2}, 0x0000, Bytes("neutral"))
                      .AddResource(kRtString, WORD{2}, 0x0409, Bytes("english"))
                      .Build();
  PeFile pe;
  ASSERT_EQ(LoadImage(image.bytes, &pe), ERROR_SUCCESS);
  EXPECT_EQ(pe.Is64Bit(), is64);
  EXPECT_EQ(pe.Machine(), is64 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
  // The image has two sections, with the resource section second.
  ASSERT_EQ(pe.Sections().size(), 2u);
  EXPECT_EQ(pe.Sections()[1].name, ".rsrc");

  struct Case {
    ResourceId type;
    ResourceId name;
    std::optional<WORD> language;
    std::string expected;
    WORD expectedLanguage;
  };
  // The order below is LANG_NEUTRAL, then 0x0804, then the rest. Names and numeric ids are
  // interchangeable, since "#10" parses as type 10, which is RT_RCDATA.
  const Case cases[] = {
      {kRtRcData, WORD{7}, WORD{0x0409}, "seven-en", 0x0409},
      {kRtRcData, WORD{7}, WORD{0x0804}, "seven-zh", 0x0804},
      // No language: the user-interface language (0x0804) before US English.
      {kRtRcData, WORD{7}, std::nullopt, "seven-zh", 0x0804},
      // No language: LANG_NEUTRAL before everything else.
      {kRtString, WORD{2}, std::nullopt, "neutral", 0x0000},
      // Names compare without regard to case; "#7" is the id 7.
      {kRtRcData, ResourceId(u"config"), std::nullopt, "named", 0x0804},
      {kRtRcData, ResourceId(u"#7"), WORD{0x0409}, "seven-en", 0x0409},
      {ResourceId(u"css"), ResourceId(u"Main.Css"), std::nullopt, "body{}", 0x0804},
      {ResourceId(u"#10"), WORD{7}, WORD{0x0409}, "seven-en", 0x0409},
  };
  for (const Case& c : cases) {
    // 0xFFFF is in no case, so a value left unchanged would show the language was never set.
    WORD language = 0xFFFF;
    EXPECT_EQ(Lookup(pe, c.type, c.name, c.language, &language), c.expected)
        << "type " << c.type.Id() << " name " << c.name.Id();
    EXPECT_EQ(language, c.expectedLanguage) << c.expected;
  }

  // Each failure names the level that missed: type, name or language.
  EXPECT_EQ(Lookup(pe, kRtIcon, WORD{7}), Err(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(Lookup(pe, kRtRcData, WORD{8}), Err(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(Lookup(pe, kRtRcData, ResourceId(u"CONFIGX")), Err(ERROR_RESOURCE_NAME_NOT_FOUND));
  // When a language is named and absent, no other language is taken instead.
  EXPECT_EQ(Lookup(pe, kRtRcData, WORD{7}, WORD{0x0407}), Err(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST_P(PeFileBothArchitectures, EnumeratesInDirectoryOrder) {
  PeImage image = PeBuilder(GetParam())
                      .AddResource(kRtRcData, WORD{9}, 0x0804, Bytes("a"))
                      .AddResource(kRtRcData, ResourceId(u"ZETA"), 0x0804, Bytes("b"))
                      .AddResource(kRtRcData, WORD{3}, 0x0804, Bytes("c"))
                      .AddResource(kRtRcData, WORD{3}, 0x0409, Bytes("d"))
                      .AddResource(kRtRcData, ResourceId(u"ALPHA"), 0x0804, Bytes("e"))
                      .AddResource(ResourceId(u"JS"), WORD{1}, 0x0804, Bytes("f"))
                      .AddVersion(1, 2, 3, 4)
                      .Build();
  PeFile pe;
  ASSERT_EQ(LoadImage(image.bytes, &pe), ERROR_SUCCESS);

  std::vector<ResourceId> types;
  ASSERT_EQ(pe.EnumResourceTypes(&types), ERROR_SUCCESS);
  // Named entries come first, sorted, then ids in increasing order. So JS precedes 10 and 16.
  EXPECT_EQ(types, (std::vector<ResourceId>{ResourceId(u"JS"), kRtRcData, kRtVersion}));

  std::vector<ResourceId> names;
  ASSERT_EQ(pe.EnumResourceNames(kRtRcData, &names), ERROR_SUCCESS);
  // ALPHA and ZETA come before 3 and 9, whatever order they were added in.
  EXPECT_EQ(names, (std::vector<ResourceId>{ResourceId(u"ALPHA"), ResourceId(u"ZETA"), WORD{3}, WORD{9}}));

  std::vector<WORD> languages;
  ASSERT_EQ(pe.EnumResourceLanguages(kRtRcData, WORD{3}, &languages), ERROR_SUCCESS);
  // Languages come back in increasing order, although 0x0804 was added first.
  EXPECT_EQ(languages, (std::vector<WORD>{0x0409, 0x0804}));
}

// The name function gives the two instantiations readable names instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Pe, PeFileBothArchitectures, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PE32plus" : "PE32"; });

TEST(PeFile, RejectsWhatIsNotAPeImage) {
  const PeImage good = PeBuilder(false).AddVersion(1, 0, 0, 0).Build();
  const PeImage good64 = PeBuilder(true).AddVersion(1, 0, 0, 0).Build();
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  // Takes its own copy of a good image, so each case damages a fresh one.
  auto patched = [](std::vector<BYTE> bytes, auto patch) {
    patch(bytes);
    return bytes;
  };
  // pe is the file offset of the PE signature, and opt that of the optional header, 24 bytes
  // later.
  const std::size_t pe = good.peHeaderOffset;
  const std::size_t opt = good.optionalHeaderOffset;
  // Fields from the PE format: e_lfanew sits at 0x3C, NumberOfSections at pe+6 and
  // SizeOfOptionalHeader at pe+20. Writing 0x4D5A little-endian reverses the MZ bytes. 0xFFFFFFF0
  // as e_lfanew overflows 32 bits once header sizes are added. 0x107 is neither the PE32 nor the
  // PE32+ magic. 80 and 100 are below the 96 and 112 fixed bytes of the two optional headers.
  // 65535 headers of 40 bytes need about 2.6 MB. The last case starts the section table 40 bytes
  // before the end, which is room for one header only.
  const Case cases[] = {
      {"empty", {}},
      {"MZ only", Bytes("MZ")},
      {"text file", Bytes(std::string(200, 'x'))},
      {"no MZ", patched(good.bytes, [](auto& b) { PutLe16(b, 0, 0x4D5A); })},
      {"e_lfanew past the end", patched(good.bytes, [&](auto& b) { PutLe32(b, 0x3C, static_cast<DWORD>(b.size())); })},
      {"e_lfanew near 4 GiB", patched(good.bytes, [](auto& b) { PutLe32(b, 0x3C, 0xFFFFFFF0u); })},
      {"no PE signature", patched(good.bytes, [&](auto& b) { b[pe + 1] = 'X'; })},
      {"unknown optional magic", patched(good.bytes, [&](auto& b) { PutLe16(b, opt, 0x107); })},
      {"optional header too small", patched(good.bytes, [&](auto& b) { PutLe16(b, pe + 20, 80); })},
      {"optional header too small (64)", patched(good64.bytes, [&](auto& b) { PutLe16(b, pe + 20, 100); })},
      {"65535 sections", patched(good.bytes, [&](auto& b) { PutLe16(b, pe + 6, 0xFFFF); })},
      {"section table past the end",
       patched(good.bytes, [&](auto& b) { PutLe16(b, pe + 20, static_cast<WORD>(b.size() - opt - 40)); })},
  };
  for (const Case& c : cases) {
    PeFile file;
    // Every malformed image gives ERROR_BAD_EXE_FORMAT and leaves the PeFile unloaded.
    EXPECT_EQ(LoadImage(c.bytes, &file), ERROR_BAD_EXE_FORMAT) << c.what;
    EXPECT_FALSE(file.IsLoaded()) << c.what;
  }
}

TEST(PeFile, ImageWithoutResourceTable) {
  PeFile pe;
  // With no resource section, the look-up fails with ERROR_RESOURCE_DATA_NOT_FOUND, not with a
  // format error.
  ASSERT_EQ(LoadImage(PeBuilder(true).WithoutResourceSection().Build().bytes, &pe), ERROR_SUCCESS);
  EXPECT_EQ(Lookup(pe, kRtVersion, WORD{1}), Err(ERROR_RESOURCE_DATA_NOT_FOUND));

  // A directory count of 2 leaves the resource entry out, whatever follows it.
  PeImage image = PeBuilder(false).AddVersion(1, 0, 0, 0).Build();
  // In a PE32 optional header, NumberOfRvaAndSizes sits at offset 92. The resource directory is
  // entry 2, so a count of 2 keeps only entries 0 and 1.
  PutLe32(image.bytes, image.optionalHeaderOffset + 92, 2);
  ASSERT_EQ(LoadImage(image.bytes, &pe), ERROR_SUCCESS);
  EXPECT_EQ(Lookup(pe, kRtVersion, WORD{1}), Err(ERROR_RESOURCE_DATA_NOT_FOUND));
}

// Every prefix of a valid image: the resource is found exactly when all of it is there.
TEST(PeFile, TruncatedAtEveryLength) {
  for (bool is64 : {false, true}) {
    const PeImage image = PeBuilder(is64).AddResource(kRtRcData, ResourceId(u"DATA"), 0x0804, Bytes("payload")).Build();
    // The resource's bytes come last in the section; the tree lies before them.
    const std::size_t blobEnd =
        image.resourceFileOffset + (Kavrel::Test::GetLe32(image.bytes, image.dataEntryOffsets[0]) - image.resourceRva) + 7;
    // blobEnd is the file offset just past the resource. The data entry's RVA minus the section's
    // RVA gives its offset in the section, and 7 is the length of "payload".
    std::size_t loaded = 0;
    for (std::size_t n = 0; n < image.bytes.size(); ++n) {
      const std::vector<BYTE> prefix(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      PeFile pe;
      // Prefixes that cut into the headers or the section table may fail to load. They are skipped
      // and not counted.
      if (LoadImage(prefix, &pe) != ERROR_SUCCESS) continue;
      ++loaded;
      const std::string found = Lookup(pe, kRtRcData, ResourceId(u"data"));
      // From blobEnd on, every byte of the resource is present, so the look-up must succeed. Below
      // that, any failure is accepted, but wrong data is not.
      if (n >= blobEnd) {
        EXPECT_EQ(found, "payload") << "prefix " << n;
      } else {
        // rfind from position 0 checks for a prefix.
        EXPECT_TRUE(found.rfind("error", 0) == 0 || found.rfind("load error", 0) == 0) << "prefix " << n << ": " << found;
      }
    }
    EXPECT_GT(loaded, 0u) << "prefixes that keep the headers load";
  }
}

TEST(PeFile, HostileResourceTrees) {
  const PeImage base = PeBuilder(false)
                           .AddResource(kRtRcData, ResourceId(u"NAME"), 0x0804, Bytes("named"))
                           .AddResource(kRtRcData, WORD{5}, 0x0804, Bytes("five"))
                           .Build();
  // File offsets used below: the root directory at the start of the resource section, its first
  // entry after the 16-byte directory header, the data entry of resource 5, and the second 40-byte
  // section header.
  const std::size_t rsrc = base.resourceFileOffset;
  const std::size_t rcdataEntry = rsrc + 16;  // the root's only entry: RT_RCDATA
  const std::size_t dataEntryOfFive = base.dataEntryOffsets[1];
  const std::size_t sectionRsrc = base.sectionTableOffset + 40;

  struct Case {
    const char* what;
    void (*patch)(std::vector<BYTE>&, std::size_t rsrc, std::size_t rcdataEntry, std::size_t dataEntry,
                  std::size_t section);
    std::string expected;  // the look-up of RT_RCDATA 5
  };
  // An entry's OffsetToData is at +4, and its top bit marks a subdirectory. So 0x80000000 points
  // back at the root, and 0x10 without the bit names a data entry. A data entry holds the RVA at
  // +0 and the size at +4. In a section header, VirtualSize is at +8, SizeOfRawData at +16 and
  // PointerToRawData at +20. The raw-size case still yields "five", because only the bytes
  // actually read must lie in the file.
  const Case cases[] = {
      {"type points back at the root (a loop)",
       [](auto& b, auto, auto entry, auto, auto) { PutLe32(b, entry + 4, 0x80000000u); },
       Err(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {"root claims 65535 + 65535 entries",
       [](auto& b, auto r, auto, auto, auto) {
         // The named and id counts sit at +12 and +14. 65535 + 65535 entries of 8 bytes, about 1
         // MB, cannot fit in the section.
         PutLe16(b, r + 12, 0xFFFF);
         PutLe16(b, r + 14, 0xFFFF);
       },
       Err(ERROR_BAD_EXE_FORMAT)},
      {"subdirectory offset far outside",
       [](auto& b, auto, auto entry, auto, auto) { PutLe32(b, entry + 4, 0xFFFFFFF0u); },
       Err(ERROR_BAD_EXE_FORMAT)},
      {"type entry is data, not a directory",
       [](auto& b, auto, auto entry, auto, auto) { PutLe32(b, entry + 4, 0x10); },
       Err(ERROR_BAD_EXE_FORMAT)},
      {"resource size near 4 GiB",
       [](auto& b, auto, auto, auto data, auto) { PutLe32(b, data + 4, 0xFFFFFFF0u); },
       "load error " + std::to_string(ERROR_BAD_EXE_FORMAT)},
      {"resource RVA in no section",
       [](auto& b, auto, auto, auto data, auto) { PutLe32(b, data, 0x7FFF0000u); },
       "load error " + std::to_string(ERROR_BAD_EXE_FORMAT)},
      {"RVA wraps around",
       [](auto& b, auto, auto, auto data, auto) { PutLe32(b, data, 0xFFFFFFFFu); },
       "load error " + std::to_string(ERROR_BAD_EXE_FORMAT)},
      {"section's file data claimed past the end",
       [](auto& b, auto, auto, auto, auto section) {
         PutLe32(b, section + 8, 0xFFFFFFFFu);  // virtual size
         PutLe32(b, section + 16, 0x7FFFFFFFu);  // size of raw data
       },
       "five"},
      {"section's file data pointer past the end",
       [](auto& b, auto, auto, auto, auto section) { PutLe32(b, section + 20, 0xFFFFFF00u); },
       Err(ERROR_BAD_EXE_FORMAT)},
      {"resource in the zero-filled tail of the section",
       [](auto& b, auto, auto, auto data, auto section) {
         PutLe32(b, section + 8, 0x100000);  // virtual size much larger than the file data
         // Per the case, the RVA lands inside the enlarged virtual size but past the section's
         // file data, where there are no bytes to read.
         PutLe32(b, data, 0x2000 + 0x80000);
       },
       "load error " + std::to_string(ERROR_BAD_EXE_FORMAT)},
  };
  // Each case damages a fresh copy. The headers stay intact, so Load must succeed and only the
  // look-up may fail.
  for (const Case& c : cases) {
    std::vector<BYTE> bytes = base.bytes;
    c.patch(bytes, rsrc, rcdataEntry, dataEntryOfFive, sectionRsrc);
    PeFile pe;
    ASSERT_EQ(LoadImage(bytes, &pe), ERROR_SUCCESS) << c.what;
    EXPECT_EQ(Lookup(pe, kRtRcData, WORD{5}), c.expected) << c.what;
    std::vector<ResourceId> names;
    // The result is ignored here; what counts is that the walk ends, even on the looping tree.
    pe.EnumResourceNames(kRtRcData, &names);  // must end, whatever it finds
  }
}

// Many entries naming one long string must not make the enumeration allocate a copy
// per entry: the names' total size is bounded by the file's.
TEST(PeFile, SharedHugeNamesAreRefused) {
  constexpr std::size_t kEntries = 4000;
  constexpr std::size_t kNameChars = 30000;
  // A root directory: 16 bytes of header plus 4000 entries of 8 bytes, 32,016 bytes in all,
  // followed by one name of 30,000 UTF-16 units.
  std::vector<BYTE> table(16 + 8 * kEntries, 0);
  PutLe16(table, 12, static_cast<WORD>(kEntries));  // named entries
  const std::size_t nameOffset = table.size();
  table.resize(table.size() + 2 + 2 * kNameChars, 'A');
  PutLe16(table, nameOffset, static_cast<WORD>(kNameChars));
  for (std::size_t i = 0; i < kEntries; ++i) {
    // Every entry names the same string (top bit set, offset of the name) and points at the root
    // as its subdirectory. A copy per entry would take 4000 × 60,000 bytes, 240 MB, from a table
    // of 92,018 bytes.
    PutLe32(table, 16 + 8 * i, 0x80000000u | static_cast<DWORD>(nameOffset));
    PutLe32(table, 16 + 8 * i + 4, 0x80000000u);
  }
  // Put this table in place of a built image's resource section.
  PeImage image = PeBuilder(false).AddResource(kRtRcData, WORD{1}, 0, Bytes("x")).Build();
  // Cuts the built resource section off and appends the table in its place. The section header's
  // virtual and raw sizes are then set to the table's length.
  image.bytes.resize(image.resourceFileOffset);
  image.bytes.insert(image.bytes.end(), table.begin(), table.end());
  const std::size_t section = image.sectionTableOffset + 40;
  PutLe32(image.bytes, section + 8, static_cast<DWORD>(table.size()));
  PutLe32(image.bytes, section + 16, static_cast<DWORD>(table.size()));

  PeFile pe;
  ASSERT_EQ(LoadImage(image.bytes, &pe), ERROR_SUCCESS);
  std::vector<ResourceId> types;
  // The walk is refused with a format error instead of building the names.
  EXPECT_EQ(pe.EnumResourceTypes(&types), ERROR_BAD_EXE_FORMAT);
  // A look-up by a name of another length never reads the long name.
  EXPECT_EQ(Lookup(pe, ResourceId(u"CSS"), WORD{1}), Err(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST(PeFile, OpensFilesOfTheEmulatedComputer) {
  Kavrel::Test::TempMachine machine;
  // DriveC is the host folder that stands behind C: on the temporary machine.
  const std::filesystem::path folder = machine.Machine().DriveC() / "App";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(Kavrel::Test::WriteBytes(folder / "Tool.dll", PeBuilder(true).AddVersion(2, 0, 0, 1).Build().bytes));

  PeFile pe;
  // Windows names are matched without regard to case.
  ASSERT_EQ(OpenPeFile(u"C:\\app\\TOOL.DLL", &pe), ERROR_SUCCESS);
  EXPECT_TRUE(pe.Is64Bit());
  PeResource version;
  EXPECT_EQ(pe.FindResource(kRtVersion, WORD{1}, std::nullopt, &version), ERROR_SUCCESS);

  // A missing file and a missing folder give different errors. A folder itself gives access
  // denied, and a text file gives a format error.
  EXPECT_EQ(OpenPeFile(u"C:\\App\\Missing.dll", &pe), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenPeFile(u"C:\\NoFolder\\Tool.dll", &pe), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(OpenPeFile(u"C:\\App", &pe), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(Kavrel::Test::WriteBytes(folder / "notes.txt", Bytes("just text")));
  EXPECT_EQ(OpenPeFile(u"C:\\App\\notes.txt", &pe), ERROR_BAD_EXE_FORMAT);
}

}  // namespace
}  // namespace Kavrel::Platform
