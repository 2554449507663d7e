/*
 * Builds a minimal PE file in memory whose single .rsrc section holds one RT_VERSION resource.
 * VersionResource lays out the VS_VERSIONINFO tree from nested Node calls. ResourceSection wraps
 * that tree in a three-level resource directory. BuildVersionImage then writes the MZ stub, the PE
 * headers and one section header around it. All multi-byte fields are written little-endian by the
 * Put and Append helpers. Put16 and Put32 go through vector::at, so a write past the end of the
 * buffer throws std::out_of_range.
 */
#include "platform/resources/VersionImage.h"

#include <cstdio>
#include <string>

namespace Kavrel::Platform {
namespace {

constexpr DWORD kFileAlignment = 0x200;
constexpr DWORD kSectionAlignment = 0x1000;
constexpr DWORD kPeOffset = 0x80;
constexpr DWORD kResourceRva = 0x1000;
// Used in three places: the string table's key, the Translation value, and the id of the
// resource's language directory.
constexpr WORD kLanguage = 0x0409;
constexpr WORD kCodePage = 1200;

void Put16(std::vector<BYTE>& out, std::size_t at, WORD v) {
  out.at(at) = static_cast<BYTE>(v);
  out.at(at + 1) = static_cast<BYTE>(v >> 8);
}
void Put32(std::vector<BYTE>& out, std::size_t at, DWORD v) {
  for (std::size_t i = 0; i < 4; ++i) out.at(at + i) = static_cast<BYTE>(v >> (8 * i));
}
void Append16(std::vector<BYTE>& out, WORD v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}
void Append32(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void AppendText(std::vector<BYTE>& out, WStringView text) {
  for (WCHAR c : text) Append16(out, c);
  Append16(out, 0);
}
void Pad4(std::vector<BYTE>& out) {
  while (out.size() % 4) out.push_back(0);
}

// One VS_VERSIONINFO node; wLength covers the node up to the end of its last child.
std::vector<BYTE> Node(WStringView key, WORD type, WORD valueLength, const std::vector<BYTE>& value,
                       const std::vector<std::vector<BYTE>>& children) {
  std::vector<BYTE> out;
  // wLength starts as a placeholder 0 and is patched at the end, once the children have been
  // appended.
  Append16(out, 0);
  Append16(out, valueLength);
  Append16(out, type);
  AppendText(out, key);
  Pad4(out);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& child : children) {
    // Each child starts on a four-byte boundary. The last child gets no padding after it, so
    // wLength ends exactly at that child's last byte.
    Pad4(out);
    out.insert(out.end(), child.begin(), child.end());
  }
  // The size is truncated to a WORD, so a node can describe at most 65535 bytes.
  Put16(out, 0, static_cast<WORD>(out.size()));
  return out;
}

std::vector<BYTE> StringNode(WStringView key, WStringView text) {
  std::vector<BYTE> value;
  AppendText(value, text);
  // For a text value, wValueLength counts WCHARs including the terminator, not bytes. For example,
  // "10.0" gives 5, while the value takes 10 bytes.
  return Node(key, 1, static_cast<WORD>(text.size() + 1), value, {});
}

WString Ascii(const char* text) { return WString(text, text + std::char_traits<char>::length(text)); }

std::vector<BYTE> VersionResource(const VersionImageContent& c) {
  // Packs the version into two DWORDs. For example, 10.0.19041.1 gives ms = 0x000A0000 and ls =
  // (19041 << 16) | 1. The same pair is written twice below, once as the file version and once as
  // the product version.
  const DWORD ms = (DWORD{c.major} << 16) | c.minor;
  const DWORD ls = (DWORD{c.build} << 16) | c.revision;
  std::vector<BYTE> fixed;
  // These thirteen DWORDs make 52 bytes, which becomes the root node's wValueLength.
  for (DWORD v : {DWORD{0xFEEF04BD}, DWORD{0x00010000}, ms, ls, ms, ls, DWORD{0x3F}, DWORD{0},
                  DWORD{0x00040004}, DWORD{2} /* VFT_DLL */, DWORD{0}, DWORD{0}, DWORD{0}})
    Append32(fixed, v);
  char version[64];
  std::snprintf(version, sizeof version, "%u.%u.%u.%u", unsigned{c.major}, unsigned{c.minor},
                unsigned{c.build}, unsigned{c.revision});
  char table[16];
  // Gives "040904b0" for language 0x0409 and code page 1200. The string table's key must agree
  // with the Translation pair written below.
  std::snprintf(table, sizeof table, "%04x%04x", unsigned{kLanguage}, unsigned{kCodePage});
  const std::vector<BYTE> strings =
      Node(Ascii(table), 1, 0, {},
           {StringNode(u"CompanyName", u"Microsoft Corporation"),
            StringNode(u"FileDescription", c.fileDescription), StringNode(u"FileVersion", Ascii(version)),
            StringNode(u"OriginalFilename", c.originalFilename),
            StringNode(u"ProductName", u"Microsoft® Windows® Operating System"),
            StringNode(u"ProductVersion", Ascii(version))});
  std::vector<BYTE> translation;
  Append16(translation, kLanguage);
  Append16(translation, kCodePage);
  return Node(u"VS_VERSION_INFO", 0, static_cast<WORD>(fixed.size()), fixed,
              {Node(u"StringFileInfo", 1, 0, {}, {strings}),
               Node(u"VarFileInfo", 1, 0, {}, {Node(u"Translation", 0, 4, translation, {})})});
}

// The resource section: root, type and name directories with one entry each, the
// language directory, one data entry, then the data.
std::vector<BYTE> ResourceSection(const std::vector<BYTE>& version) {
  // There are three directories of 24 bytes each: a 16-byte header plus one 8-byte entry. After
  // them comes a 16-byte data entry at offset 72, so the version data starts at offset 88.
  std::vector<BYTE> s(3 * 24 + 16, 0);
  const auto directory = [&](std::size_t at, DWORD id, DWORD target) {
    // The count of id entries sits at offset 14 of the directory header. The named-entry count at
    // offset 12 stays 0.
    Put16(s, at + 14, 1);  // one id entry
    Put32(s, at + 16, id);
    Put32(s, at + 20, target);
  };
  // The high bit marks the target as another directory. Every offset here is counted from the
  // start of the section.
  directory(0, 16, 0x80000000u | 24);  // RT_VERSION
  directory(24, 1, 0x80000000u | 48);  // VS_VERSION_INFO
  // With the high bit clear, the language entry points at the data entry at 72 rather than at a
  // directory.
  directory(48, kLanguage, 72);        // data entry
  // The data entry holds an RVA, not a section offset: 0x1000 + 88 = 0x1058.
  Put32(s, 72, kResourceRva + 88);
  Put32(s, 76, static_cast<DWORD>(version.size()));
  s.insert(s.end(), version.begin(), version.end());
  return s;
}

DWORD AlignUp(std::size_t value, DWORD alignment) {
  // Rounds up to a multiple of the alignment. For example, 0x1B0 with alignment 0x200 gives 0x200,
  // and 0x200 stays 0x200.
  return static_cast<DWORD>((value + alignment - 1) / alignment * alignment);
}

}  // namespace

std::vector<BYTE> BuildVersionImage(const VersionImageContent& content) {
  const std::vector<BYTE> rsrc = ResourceSection(VersionResource(content));
  const bool wide = content.is64Bit;
  const WORD optionalSize = wide ? 240 : 224;
  // The optional header follows the 4-byte signature and the 20-byte file header, at 0x80 + 24 =
  // 0x98.
  const std::size_t optional = kPeOffset + 24;
  const std::size_t section = optional + optionalSize;
  // For PE32 the headers end at 0x98 + 224 + 40 = 0x1A0, and for PE32+ at 0x1B0. Both round up to
  // 0x200, where the section's raw data begins.
  const DWORD headers = AlignUp(section + 40, kFileAlignment);
  const DWORD rawSize = AlignUp(rsrc.size(), kFileAlignment);
  std::vector<BYTE> out(headers + rawSize, 0);

  Put16(out, 0, 0x5A4D);  // "MZ"
  Put32(out, 0x3C, kPeOffset);
  Put32(out, kPeOffset, 0x00004550);  // "PE\0\0"
  Put16(out, kPeOffset + 4, wide ? 0x8664 : 0x014C);
  Put16(out, kPeOffset + 6, 1);
  Put16(out, kPeOffset + 20, optionalSize);
  Put16(out, kPeOffset + 22, wide ? 0x2022 : 0x2102);  // DLL, executable image, 32-bit or large-address
  Put16(out, optional, wide ? 0x20B : 0x10B);
  Put32(out, optional + 8, rawSize);  // SizeOfInitializedData
  if (wide) {
    // The 64-bit ImageBase spans offsets 24 and 28. The low half is 0x80000000 and the high half
    // is 1.
    Put32(out, optional + 24, 0x80000000u);  // ImageBase 0x180000000
    Put32(out, optional + 28, 0x1);
  } else {
    Put32(out, optional + 24, kResourceRva);  // BaseOfData
    Put32(out, optional + 28, 0x6B800000u);   // ImageBase
  }
  Put32(out, optional + 32, kSectionAlignment);
  Put32(out, optional + 36, kFileAlignment);
  Put16(out, optional + 40, content.major);  // operating-system version
  Put16(out, optional + 42, content.minor);
  Put16(out, optional + 48, content.major);  // subsystem version
  Put16(out, optional + 50, content.minor);
  // SizeOfImage covers the headers' page plus the resource section, rounded up to the section
  // alignment.
  Put32(out, optional + 56, AlignUp(kResourceRva + rsrc.size(), kSectionAlignment));
  Put32(out, optional + 60, headers);
  Put16(out, optional + 68, 3);  // IMAGE_SUBSYSTEM_WINDOWS_CUI
  // This is the position of NumberOfRvaAndSizes, which follows the wider fields in PE32+. The
  // resource directory is entry 2 of 8-byte entries, hence count + 4 + 16.
  const std::size_t count = optional + (wide ? 108 : 92);
  Put32(out, count, 16);
  Put32(out, count + 4 + 2 * 8, kResourceRva);  // the resource directory
  Put32(out, count + 4 + 2 * 8 + 4, static_cast<DWORD>(rsrc.size()));

  const char name[] = ".rsrc";
  for (std::size_t i = 0; i < sizeof name - 1; ++i) out[section + i] = static_cast<BYTE>(name[i]);
  Put32(out, section + 8, static_cast<DWORD>(rsrc.size()));
  Put32(out, section + 12, kResourceRva);
  Put32(out, section + 16, rawSize);
  // PointerToRawData equals headers, which matches where the section bytes are copied just below.
  Put32(out, section + 20, headers);
  Put32(out, section + 36, 0x40000040);  // initialised data, read
  std::copy(rsrc.begin(), rsrc.end(), out.begin() + headers);
  return out;
}

}  // namespace Kavrel::Platform
