/*
 * Builds minimal PE images in memory for tests: headers, a one-byte .text section holding a ret,
 * and optionally a .rsrc section. Resources come from AddResource and AddVersion. Build lays them
 * out as a type, name and language directory tree followed by data entries, name strings and data
 * blobs. It reports the offsets of the headers, sections and each data entry so tests can patch
 * bytes with PutLe16 and PutLe32. BuildVersionResource nests version nodes, each of which patches
 * its own length once its children are appended.
 */
#include "support/PeBuilder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

namespace Kavrel::Test {
namespace {

using Platform::ResourceId;

constexpr DWORD kSectionAlignment = 0x1000;
constexpr DWORD kFileAlignment = 0x200;
constexpr DWORD kPeHeaderOffset = 0x80;
constexpr DWORD kTextRva = 0x1000;
// Resources always sit at this RVA, right after the single .text page; data entry RVAs in Build
// are computed from it.
constexpr DWORD kResourceRva = 0x2000;
constexpr WORD kVersionResourceType = 16;  // RT_VERSION

// Rounds up to a multiple: 0x1F8 and 0x200 both give 0x200 with alignment 0x200, and 0x201 gives
// 0x400.
DWORD AlignUp(std::size_t value, DWORD alignment) {
  return static_cast<DWORD>((value + alignment - 1) / alignment * alignment);
}

void Pad4(std::vector<BYTE>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

void AppendLe16(std::vector<BYTE>& out, WORD v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}

void AppendLe32(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// Writes UTF-16 little-endian code units followed by a zero terminator.
void AppendUtf16z(std::vector<BYTE>& out, std::u16string_view text) {
  for (char16_t c : text) AppendLe16(out, c);
  AppendLe16(out, 0);
}

// One VS_VERSIONINFO node: header, key, value and children, each on a 4-byte boundary.
// wLength covers everything up to the end of the last child.
std::vector<BYTE> VersionNode(std::u16string_view key, WORD type, WORD valueLength,
                              const std::vector<BYTE>& value, const std::vector<std::vector<BYTE>>& children) {
  std::vector<BYTE> out;
  // Placeholder for wLength, patched below once the node's full size is known.
  AppendLe16(out, 0);
  // Callers pass a count of UTF-16 units including the terminator for text nodes (type 1) and a
  // byte count for binary nodes (type 0).
  AppendLe16(out, valueLength);
  AppendLe16(out, type);
  AppendUtf16z(out, key);
  Pad4(out);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& child : children) {
    Pad4(out);
    out.insert(out.end(), child.begin(), child.end());
  }
  // The length ends at the last child's final byte; padding before a following sibling is added by
  // the parent.
  PutLe16(out, 0, static_cast<WORD>(out.size()));
  return out;
}

// Four lower-case hex digits, so language 0x0409 gives "0409"; the string table key is the
// language followed by the code page.
std::u16string Hex4(WORD v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", v);
  return std::u16string(text, text + 4);
}

// Resource tree order: named entries first (by name), then ids ascending.
struct IdOrder {
  // Named entries sort before numeric ones; for "ICON", 16 and 3 the order is "ICON", 3, 16.
  bool operator()(const ResourceId& a, const ResourceId& b) const {
    if (a.IsId() != b.IsId()) return !a.IsId();
    return a.IsId() ? a.Id() < b.Id() : a.Name() < b.Name();
  }
};

}  // namespace

// at() throws std::out_of_range instead of growing the vector, so offsets must already lie inside
// it.
void PutLe16(std::vector<BYTE>& bytes, std::size_t offset, WORD value) {
  bytes.at(offset) = static_cast<BYTE>(value);
  bytes.at(offset + 1) = static_cast<BYTE>(value >> 8);
}

void PutLe32(std::vector<BYTE>& bytes, std::size_t offset, DWORD value) {
  for (std::size_t i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<BYTE>(value >> (8 * i));
}

DWORD GetLe32(const std::vector<BYTE>& bytes, std::size_t offset) {
  DWORD v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= DWORD{bytes.at(offset + i)} << (8 * i);
  return v;
}

// False when the file could not be opened or fully written.
bool WriteBytes(const std::filesystem::path& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<BYTE> BuildVersionResource(const VersionResourceContent& content) {
  std::vector<BYTE> fixed;
  // Thirteen little-endian DWORDs, 52 bytes, become the root node's binary value.
  for (DWORD v : {Platform::DWORD{0xFEEF04BD}, Platform::DWORD{0x00010000}, content.fileVersionMS, content.fileVersionLS,
                  content.productVersionMS, content.productVersionLS, Platform::DWORD{0x3F}, Platform::DWORD{0},
                  Platform::DWORD{0x00040004}, Platform::DWORD{1}, Platform::DWORD{0}, Platform::DWORD{0},
                  Platform::DWORD{0}})
    AppendLe32(fixed, v);

  std::vector<std::vector<BYTE>> strings;
  for (const auto& [key, text] : content.strings) {
    std::vector<BYTE> value;
    AppendUtf16z(value, text);
    strings.push_back(VersionNode(key, 1, static_cast<WORD>(text.size() + 1), value, {}));
  }
  const std::vector<BYTE> table = VersionNode(Hex4(content.language) + Hex4(content.codePage), 1, 0, {}, strings);
  const std::vector<BYTE> stringInfo = VersionNode(u"StringFileInfo", 1, 0, {}, {table});

  std::vector<BYTE> translation;
  AppendLe16(translation, content.language);
  AppendLe16(translation, content.codePage);
  // Binary node whose 4-byte value is the language followed by the code page.
  const std::vector<BYTE> var = VersionNode(u"Translation", 0, 4, translation, {});
  const std::vector<BYTE> varInfo = VersionNode(u"VarFileInfo", 1, 0, {}, {var});

  return VersionNode(u"VS_VERSION_INFO", 0, static_cast<WORD>(fixed.size()), fixed, {stringInfo, varInfo});
}

PeBuilder& PeBuilder::AddResource(const ResourceId& type, const ResourceId& name, WORD language,
                                  std::vector<BYTE> data) {
  // Build keys its tree on type, name and language, so a later resource with the same three
  // replaces an earlier one.
  resources_.push_back({type, name, language, std::move(data)});
  return *this;
}

PeBuilder& PeBuilder::AddVersion(WORD a, WORD b, WORD c, WORD d, WORD language) {
  VersionResourceContent content;
  content.fileVersionMS = content.productVersionMS = VersionMS(a, b);
  content.fileVersionLS = content.productVersionLS = VersionLS(c, d);
  content.language = language;
  const std::u16string text = [&] {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned{a}, unsigned{b}, unsigned{c}, unsigned{d});
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
  }();
  content.strings = {{u"FileVersion", text}, {u"ProductVersion", text}};
  return AddResource(kVersionResourceType, WORD{1}, language, BuildVersionResource(content));
}

PeImage PeBuilder::Build() const {
  // The resource section: directories, then data entries, then names, then data.
  using LangMap = std::map<WORD, std::size_t>;  // language -> index into resources_
  using NameMap = std::map<ResourceId, LangMap, IdOrder>;
  // Ordered maps make iteration follow IdOrder for types and names and ascending order for
  // languages, which the directory layout depends on.
  std::map<ResourceId, NameMap, IdOrder> tree;
  for (std::size_t i = 0; i < resources_.size(); ++i)
    tree[resources_[i].type][resources_[i].name][resources_[i].language] = i;

  // Each directory is a 16-byte header plus 8 bytes per entry; one version resource needs three
  // one-entry directories, 72 bytes, then one 16-byte data entry, so strings start at 88.
  std::size_t directoriesSize = 16 + 8 * tree.size();
  std::size_t dataEntryCount = 0;
  for (const auto& [type, names] : tree) {
    directoriesSize += 16 + 8 * names.size();
    for (const auto& [name, langs] : names) {
      directoriesSize += 16 + 8 * langs.size();
      dataEntryCount += langs.size();
    }
  }
  const std::size_t dataEntriesStart = directoriesSize;
  std::size_t stringsSize = 0;
  auto countName = [&](const ResourceId& id) {
    // A name string is a 2-byte length plus 2 bytes per unit, with no terminator.
    if (!id.IsId()) stringsSize += 2 + 2 * id.Name().size();
  };
  for (const auto& [type, names] : tree) {
    countName(type);
    for (const auto& [name, langs] : names) countName(name);
  }
  const std::size_t stringsStart = dataEntriesStart + 16 * dataEntryCount;
  // Blobs start on an 8-byte boundary; strings ending at 90 put the first blob at 96.
  std::size_t blobsStart = (stringsStart + stringsSize + 7) / 8 * 8;

  // The fixed part is zero-filled up front, and blobs are appended after it as the tree is
  // written.
  std::vector<BYTE> rsrc(blobsStart, 0);
  std::vector<std::size_t> entryOffsetOf(resources_.size());
  std::size_t dirCursor = 0;
  std::size_t dataCursor = dataEntriesStart;
  std::size_t stringCursor = stringsStart;

  // Only the named and numeric entry counts at offsets 12 and 14 are set; the other header fields
  // stay zero.
  auto writeDirHeader = [&](std::size_t at, std::size_t named, std::size_t ids) {
    PutLe16(rsrc, at + 12, static_cast<WORD>(named));
    PutLe16(rsrc, at + 14, static_cast<WORD>(ids));
  };
  auto writeName = [&](const ResourceId& id) -> DWORD {
    if (id.IsId()) return id.Id();
    const std::size_t at = stringCursor;
    PutLe16(rsrc, at, static_cast<WORD>(id.Name().size()));
    for (std::size_t i = 0; i < id.Name().size(); ++i) PutLe16(rsrc, at + 2 + 2 * i, id.Name()[i]);
    stringCursor += 2 + 2 * id.Name().size();
    // The high bit marks the value as a name-string offset from the start of the section.
    return 0x80000000u | static_cast<DWORD>(at);
  };
  auto namedCount = [](const auto& map) {
    return static_cast<std::size_t>(std::count_if(map.begin(), map.end(), [](const auto& kv) { return !kv.first.IsId(); }));
  };

  const std::size_t root = dirCursor;
  writeDirHeader(root, namedCount(tree), tree.size() - namedCount(tree));
  dirCursor += 16 + 8 * tree.size();
  std::size_t typeSlot = root + 16;
  for (const auto& [type, names] : tree) {
    const std::size_t typeDir = dirCursor;
    PutLe32(rsrc, typeSlot, writeName(type));
    // The high bit on the offset marks a subdirectory; language entries below store a data-entry
    // offset without it, marking a leaf.
    PutLe32(rsrc, typeSlot + 4, 0x80000000u | static_cast<DWORD>(typeDir));
    typeSlot += 8;
    writeDirHeader(typeDir, namedCount(names), names.size() - namedCount(names));
    dirCursor += 16 + 8 * names.size();
    std::size_t nameSlot = typeDir + 16;
    for (const auto& [name, langs] : names) {
      const std::size_t nameDir = dirCursor;
      PutLe32(rsrc, nameSlot, writeName(name));
      PutLe32(rsrc, nameSlot + 4, 0x80000000u | static_cast<DWORD>(nameDir));
      nameSlot += 8;
      writeDirHeader(nameDir, 0, langs.size());
      dirCursor += 16 + 8 * langs.size();
      std::size_t langSlot = nameDir + 16;
      for (const auto& [lang, index] : langs) {
        PutLe32(rsrc, langSlot, lang);
        PutLe32(rsrc, langSlot + 4, static_cast<DWORD>(dataCursor));
        langSlot += 8;
        const std::vector<BYTE>& data = resources_[index].data;
        const std::size_t blob = rsrc.size();
        rsrc.insert(rsrc.end(), data.begin(), data.end());
        while (rsrc.size() % 8 != 0) rsrc.push_back(0);
        // A data entry holds the blob's RVA (section RVA plus offset), its unpadded size and a
        // zero code page.
        PutLe32(rsrc, dataCursor, kResourceRva + static_cast<DWORD>(blob));
        PutLe32(rsrc, dataCursor + 4, static_cast<DWORD>(data.size()));
        PutLe32(rsrc, dataCursor + 8, 0);
        // Section-relative offset of this resource's data entry, turned into a file offset when
        // the image is returned.
        entryOffsetOf[index] = dataCursor;
        dataCursor += 16;
      }
    }
  }
  if (rsrc.empty()) rsrc.resize(16);  // an empty root directory

  // Headers.
  const bool withResources = resourceSection_;
  const WORD sectionCount = withResources ? 2 : 1;
  const WORD optionalSize = is64Bit_ ? 240 : 224;
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const std::size_t optional = kPeHeaderOffset + 24;
  const std::size_t sectionTable = optional + optionalSize;
  // Example: 0x80 + 24 + 224 + 80 = 456 bytes for a 32-bit image with two sections, which rounds
  // to 0x200, so .text is at file offset 0x200 and .rsrc at 0x400.
  const DWORD headersSize = AlignUp(sectionTable + 40 * sectionCount, kFileAlignment);
  const DWORD textRaw = headersSize;
  const DWORD textRawSize = kFileAlignment;
  const DWORD rsrcRaw = textRaw + textRawSize;
  const DWORD rsrcRawSize = AlignUp(rsrc.size(), kFileAlignment);
  // Without resources the image covers only the header page and the .text page.
  const DWORD imageSize =
      withResources ? AlignUp(kResourceRva + rsrc.size(), kSectionAlignment) : kResourceRva;

  std::vector<BYTE> out(withResources ? rsrcRaw + rsrcRawSize : rsrcRaw, 0);
  PutLe16(out, 0, 0x5A4D);
  PutLe32(out, 0x3C, kPeHeaderOffset);
  PutLe32(out, kPeHeaderOffset, 0x00004550);
  PutLe16(out, kPeHeaderOffset + 4, is64Bit_ ? Platform::IMAGE_FILE_MACHINE_AMD64 : Platform::IMAGE_FILE_MACHINE_I386);
  PutLe16(out, kPeHeaderOffset + 6, sectionCount);
  PutLe16(out, kPeHeaderOffset + 20, optionalSize);
  // EXECUTABLE_IMAGE | RELOCS_STRIPPED, plus 32BIT_MACHINE or LARGE_ADDRESS_AWARE.
  PutLe16(out, kPeHeaderOffset + 22, is64Bit_ ? 0x0023 : 0x0103);

  const std::size_t o = optional;
  PutLe16(out, o, is64Bit_ ? Platform::IMAGE_NT_OPTIONAL_HDR64_MAGIC : Platform::IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  out[o + 2] = 14;  // linker version
  PutLe32(out, o + 4, textRawSize);  // SizeOfCode
  PutLe32(out, o + 8, withResources ? rsrcRawSize : 0);  // SizeOfInitializedData
  PutLe32(out, o + 16, kTextRva);  // AddressOfEntryPoint
  PutLe32(out, o + 20, kTextRva);  // BaseOfCode
  if (is64Bit_) {
    PutLe32(out, o + 24, 0x40000000);  // ImageBase 0x140000000
    PutLe32(out, o + 28, 0x1);
  } else {
    PutLe32(out, o + 24, kResourceRva);  // BaseOfData
    PutLe32(out, o + 28, 0x00400000);    // ImageBase
  }
  PutLe32(out, o + 32, kSectionAlignment);
  PutLe32(out, o + 36, kFileAlignment);
  PutLe16(out, o + 40, 6);  // MajorOperatingSystemVersion
  PutLe16(out, o + 48, 6);  // MajorSubsystemVersion
  PutLe32(out, o + 56, imageSize);
  PutLe32(out, o + 60, headersSize);
  PutLe16(out, o + 68, 2);  // IMAGE_SUBSYSTEM_WINDOWS_GUI
  PutLe16(out, o + 70, 0x0100);  // NX_COMPAT
  // PE32+ stores these four sizes as 8-byte fields and PE32 as 4-byte fields, hence the different
  // strides.
  const std::size_t sizes = o + 72;  // stack and heap reserve / commit
  if (is64Bit_) {
    PutLe32(out, sizes, 0x100000);
    PutLe32(out, sizes + 8, 0x1000);
    PutLe32(out, sizes + 16, 0x100000);
    PutLe32(out, sizes + 24, 0x1000);
  } else {
    PutLe32(out, sizes, 0x100000);
    PutLe32(out, sizes + 4, 0x1000);
    PutLe32(out, sizes + 8, 0x100000);
    PutLe32(out, sizes + 12, 0x1000);
  }
  // The count sits 16 bytes later in PE32+ because of its wider fields; the data directories
  // follow it at 8 bytes each, with the resource directory at index 2.
  const std::size_t countAt = o + (is64Bit_ ? 108 : 92);
  PutLe32(out, countAt, 16);  // NumberOfRvaAndSizes
  if (withResources) {
    PutLe32(out, countAt + 4 + 2 * 8, kResourceRva);
    PutLe32(out, countAt + 4 + 2 * 8 + 4, static_cast<DWORD>(rsrc.size()));
  }

  auto writeSection = [&](std::size_t at, const char* name, DWORD virtualSize, DWORD rva, DWORD rawSize,
                          DWORD rawPointer, DWORD characteristics) {
    // Section names fill at most 8 bytes and need no terminator when 8 long.
    for (std::size_t i = 0; name[i] && i < 8; ++i) out[at + i] = static_cast<BYTE>(name[i]);
    PutLe32(out, at + 8, virtualSize);
    PutLe32(out, at + 12, rva);
    PutLe32(out, at + 16, rawSize);
    PutLe32(out, at + 20, rawPointer);
    PutLe32(out, at + 36, characteristics);
  };
  // A virtual size of 1 covers just the ret placed at the entry point.
  writeSection(sectionTable, ".text", 1, kTextRva, textRawSize, textRaw, 0x60000020);  // code, execute, read
  out[textRaw] = 0xC3;  // ret
  if (withResources) {
    writeSection(sectionTable + 40, ".rsrc", static_cast<DWORD>(rsrc.size()), kResourceRva, rsrcRawSize, rsrcRaw,
                 0x40000040);  // initialised data, read
    std::copy(rsrc.begin(), rsrc.end(), out.begin() + rsrcRaw);
  }

  PeImage image;
  image.bytes = std::move(out);
  image.peHeaderOffset = kPeHeaderOffset;
  image.optionalHeaderOffset = optional;
  image.sectionTableOffset = sectionTable;
  image.resourceFileOffset = withResources ? rsrcRaw : 0;
  image.resourceRva = withResources ? kResourceRva : 0;
  image.resourceSize = withResources ? rsrc.size() : 0;
  // Adds the .rsrc file offset so each data entry offset points into the file bytes.
  for (std::size_t off : entryOffsetOf) image.dataEntryOffsets.push_back(rsrcRaw + off);
  return image;
}

}  // namespace Kavrel::Test
