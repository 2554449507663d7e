/*
 * Reads, searches and extends the binary Compatibility View list. ParseCompatibilityList walks the
 * header and its entries into site strings, and CompatibilityListCovers tests a site against those
 * strings. AppendCompatibilitySite writes one new entry and raises the header counters in the raw
 * bytes. All numbers are read and written little-endian through Read32 and Write32.
 */
#include "engine/CompatibilityViewList.h"

namespace Kavrel::Assistant {
namespace {

using Platform::WString;
using Platform::WStringView;

// Each entry also carries a 2-byte length after these 16 bytes.
constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kEntryHeaderBytes = 16;
// Written as the high half of every appended entry's time; the low half is 0.
constexpr std::uint32_t kEntryTimeHigh = 0x01CE1A48;

// The last byte is widened before its shift so the result does not pass through a signed int; for
// example, bytes 01 00 00 00 give 1.
std::uint32_t Read32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void Write32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Append32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  bytes.resize(bytes.size() + 4);
  Write32(bytes, bytes.size() - 4, value);
}

// Only ASCII A to Z is lowered; other characters compare exactly.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

std::optional<std::vector<WString>> ParseCompatibilityList(const std::vector<std::uint8_t>& value) {
  // The entry count lives at offset 8 of the header.
  if (value.size() < kHeaderBytes || value.size() > kMaxCompatibilityListBytes) return std::nullopt;
  const std::uint32_t count = Read32(value, 8);
  std::vector<WString> sites;
  std::size_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    // at never exceeds size, so the subtraction cannot wrap. This checks room for the fixed entry
    // part and the length field before reading them.
    if (value.size() - at < kEntryHeaderBytes + 2) return std::nullopt;
    at += kEntryHeaderBytes;
    const std::size_t length = value[at] | value[at + 1] << 8;
    at += 2;
    // Compares in characters, so 5 bytes left with a length of 3 gives 2 < 3 and fails.
    if ((value.size() - at) / 2 < length) return std::nullopt;
    WString site(length, u'\0');
    for (std::size_t c = 0; c < length; ++c)
      site[c] = static_cast<char16_t>(value[at + 2 * c] | value[at + 2 * c + 1] << 8);
    at += 2 * length;
    sites.push_back(std::move(site));
  }
  // Bytes after the last counted entry are ignored.
  return sites;
}

bool CompatibilityListCovers(const std::vector<WString>& sites, WStringView site) {
  for (const WString& listed : sites) {
    // Listed entries longer than the site cannot be prefixes of it, so "ab" covers "ABc" but
    // "abcd" does not.
    if (listed.size() > site.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < listed.size() && same; ++i) same = Fold(listed[i]) == Fold(site[i]);
    if (same) return true;
  }
  return false;
}

std::optional<std::vector<std::uint8_t>> AppendCompatibilitySite(std::vector<std::uint8_t> value,
                                                                 WStringView site) {
  // The entry's length field has only 16 bits.
  if (site.size() > 0xFFFF) return std::nullopt;
  if (value.empty()) {
    // A new list's header holds a count of 0, a size counter of 12, a 1 and a second counter of 0.
    for (std::uint32_t word : {0x00001F41u, 0xBAAD0853u, 0u, 12u, 1u, 0u}) Append32(value, word);
  }
  if (value.size() < kHeaderBytes) return std::nullopt;
  const auto length = static_cast<std::uint32_t>(site.size());
  // The size counter grows by 16 fixed bytes plus 2 length bytes plus 2 per character; a
  // 5-character site adds 28.
  Write32(value, 8, Read32(value, 8) + 1);
  Write32(value, 12, Read32(value, 12) + 2 * length + 18);
  Write32(value, 20, Read32(value, 20) + 1);
  for (std::uint32_t word : {12u, 0u, kEntryTimeHigh, 1u}) Append32(value, word);
  // The 16-bit length goes in low byte first.
  value.push_back(static_cast<std::uint8_t>(length));
  value.push_back(static_cast<std::uint8_t>(length >> 8));
  for (char16_t c : site) {
    value.push_back(static_cast<std::uint8_t>(c));
    value.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return value;
}

}  // namespace Kavrel::Assistant
