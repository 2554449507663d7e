/*
 * Reads and writes a flat little-endian resource table and builds or parses the Win32 layouts
 * stored in it: string blocks, icon groups and menu templates. ResourceTableWriter collects items,
 * and Serialize lays out a header, a fixed-size entry per item, then the string names, then the
 * 8-aligned data. ResourceTable::Parse checks every offset against the buffer and keeps views into
 * it, holding `owner` so those views stay valid. Find then picks one entry by type, name and a
 * language fallback order.
 */
#include "platform/resources/ResourceTable.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/Text.h"

namespace Kavrel::Platform {
namespace {

constexpr char kMagic[8] = {'K', 'V', 'R', 'S', 'R', 'C', '0', '1'};
// The header is the magic, the entry count at byte 8 and four zero bytes. Each entry has a type
// flag at 0, a name flag at 2, the type at 4, the name at 8, the language at 12, the data offset
// at 16 and the data size at 20; its last four bytes are unused.
constexpr size_t kHeaderSize = 16;
constexpr size_t kEntrySize = 28;

constexpr WORD kMfPopup = 0x0010;
constexpr WORD kMfEnd = 0x0080;
constexpr WORD kMfSeparator = 0x0800;

// Little-endian. Neither reader checks bounds, so callers must first make sure that at + 4 (or at
// + 2) is within b.
std::uint32_t U32(std::string_view b, size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t U16(std::string_view b, size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void PutU32At(std::string& out, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutWide(std::string& out, WStringView s) {
  for (char16_t c : s) PutU16(out, c);
}

// A counted string is a WORD count followed by that many UTF-16 units. For example, at = 10 with n
// = 3 needs 18 bytes. Both the count and the characters are checked against the buffer before
// anything is read.
bool ReadCountedString(std::string_view b, size_t at, WString* out) {
  if (at + 2 > b.size()) return false;
  const size_t n = U16(b, at);
  if (at + 2 + 2 * n > b.size()) return false;
  out->resize(n);
  for (size_t i = 0; i < n; ++i) (*out)[i] = U16(b, at + 2 + 2 * i);
  return true;
}

bool KeyEquals(const ResourceKey& a, const ResourceKey& b) { return a.Matches(b); }

}  // namespace

ResourceKey ResourceKey::FromPointer(const WCHAR* p) {
  // A pointer with nothing above its low 16 bits is a MAKEINTRESOURCE id, not a string.
  if ((reinterpret_cast<std::uintptr_t>(p) >> 16) == 0) return Id(static_cast<WORD>(reinterpret_cast<std::uintptr_t>(p)));
  WStringView s(p);
  if (s.size() > 1 && s[0] == u'#') {
    unsigned v = 0;
    bool digits = true;
    for (char16_t c : s.substr(1)) {
      // v is tested before each multiply, so it stays below 0xFFFF * 10 + 10 and cannot overflow.
      // "#70000", "#12a" and a lone "#" all stay names.
      if (c < u'0' || c > u'9' || v > 0xFFFF) {
        digits = false;
        break;
      }
      v = v * 10 + (c - u'0');
    }
    if (digits && v <= 0xFFFF) return Id(static_cast<WORD>(v));
  }
  return Name(WString(s));
}

bool ResourceKey::Matches(const ResourceKey& other) const {
  // An id never matches a name. Names compare without regard to case.
  if (IsName() != other.IsName()) return false;
  return IsName() ? EqualsNoCase(WStringView(name), WStringView(other.name)) : id == other.id;
}

std::shared_ptr<ResourceTable> ResourceTable::Parse(std::string_view b, std::shared_ptr<const void> owner) {
  if (b.size() < kHeaderSize || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0) return nullptr;
  const std::uint32_t count = U32(b, 8);
  // Comparing by division keeps kHeaderSize + count * kEntrySize from overflowing and puts every
  // entry inside b. For example, 100 bytes leave 84, which has room for 3 entries.
  if (count > (b.size() - kHeaderSize) / kEntrySize) return nullptr;
  auto table = std::make_shared<ResourceTable>();
  table->owner_ = std::move(owner);
  for (std::uint32_t i = 0; i < count; ++i) {
    const size_t at = kHeaderSize + i * kEntrySize;
    ResourceEntry e;
    const bool typeIsName = U16(b, at) != 0;
    const bool nameIsName = U16(b, at + 2) != 0;
    const std::uint32_t type = U32(b, at + 4);
    const std::uint32_t name = U32(b, at + 8);
    const std::uint32_t lang = U32(b, at + 12);
    const std::uint32_t offset = U32(b, at + 16);
    const std::uint32_t size = U32(b, at + 20);
    if (typeIsName) {
      // The string offset counts from the start of b. An empty name is rejected.
      if (!ReadCountedString(b, type, &e.type.name) || e.type.name.empty()) return nullptr;
    } else {
      if (type > 0xFFFF) return nullptr;
      e.type.id = static_cast<WORD>(type);
    }
    if (nameIsName) {
      if (!ReadCountedString(b, name, &e.name.name) || e.name.name.empty()) return nullptr;
    } else {
      if (name > 0xFFFF) return nullptr;
      e.name.id = static_cast<WORD>(name);
    }
    // The offset is checked first, so b.size() - offset cannot wrap around. The data is a view
    // into b, kept alive by owner_.
    if (lang > 0xFFFF || offset > b.size() || size > b.size() - offset) return nullptr;
    e.language = static_cast<WORD>(lang);
    e.data = b.substr(offset, size);
    table->entries_.push_back(std::move(e));
  }
  return table;
}

const ResourceEntry* ResourceTable::Find(const ResourceKey& type, const ResourceKey& name, WORD language,
                                         ResourceLookup lookup, DWORD* error) const {
  std::vector<const ResourceEntry*> candidates;
  bool typeSeen = false;
  for (const auto& e : entries_) {
    if (!e.type.Matches(type)) continue;
    typeSeen = true;
    if (e.name.Matches(name)) candidates.push_back(&e);
  }
  if (candidates.empty()) {
    // A match on type alone tells a missing name apart from a missing type.
    if (error) *error = typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return nullptr;
  }
  auto byLanguage = [&](WORD lang) -> const ResourceEntry* {
    for (auto* e : candidates)
      if (e->language == lang) return e;
    return nullptr;
  };
  std::vector<WORD> order;
  if (lookup == ResourceLookup::AnyLanguage) {
    // Any language: the one asked for, then neutral, then 0x0804, then US English. Failing those,
    // the first candidate in table order is returned.
    order = {language, 0x0000, 0x0804, 0x0409};
  } else {
    // Exact language, then its primary language, then neutral. For example, 0x0809 tries 0x0809,
    // then 0x0009, then 0x0000.
    order = {language, static_cast<WORD>(language & 0x3FF), 0x0000};
  }
  for (WORD lang : order)
    if (auto* e = byLanguage(lang)) return e;
  if (lookup == ResourceLookup::AnyLanguage) return candidates.front();
  if (error) *error = ERROR_RESOURCE_LANG_NOT_FOUND;
  return nullptr;
}

// An item with the same type, name (compared without case) and language has its data replaced and
// keeps its position. Otherwise the item is appended, and Serialize writes items in this order.
void ResourceTableWriter::Add(ResourceKey type, ResourceKey name, WORD language, std::string data) {
  for (auto& item : items_) {
    if (KeyEquals(item.type, type) && KeyEquals(item.name, name) && item.language == language) {
      item.data = std::move(data);
      return;
    }
  }
  items_.push_back({std::move(type), std::move(name), language, std::move(data)});
}

std::string ResourceTableWriter::Serialize() const {
  std::string out(kMagic, sizeof kMagic);
  PutU32(out, static_cast<std::uint32_t>(items_.size()));
  PutU32(out, 0);
  const size_t entriesAt = out.size();
  // The entry table is zero-filled now and filled in later. This leaves the high byte of each flag
  // and the last four bytes of each entry zero.
  out.resize(entriesAt + items_.size() * kEntrySize, '\0');
  // Returns an id as it is. For a name, it appends a counted string after the entry table and
  // returns its offset. A name used by several items is written once per use, and it is cut to
  // 0xFFFF characters to fit the count.
  auto putName = [&](const ResourceKey& k) -> std::uint32_t {
    if (!k.IsName()) return k.id;
    const std::uint32_t at = static_cast<std::uint32_t>(out.size());
    PutU16(out, static_cast<std::uint16_t>(std::min<size_t>(k.name.size(), 0xFFFF)));
    PutWide(out, WStringView(k.name).substr(0, 0xFFFF));
    return at;
  };
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& item = items_[i];
    const size_t at = entriesAt + i * kEntrySize;
    // Only the low byte is written. Parse tests the whole WORD, whose high byte is still zero.
    out[at] = item.type.IsName() ? 1 : 0;
    out[at + 2] = item.name.IsName() ? 1 : 0;
    PutU32At(out, at + 4, putName(item.type));
    PutU32At(out, at + 8, putName(item.name));
    PutU32At(out, at + 12, item.language);
  }
  // Data comes after every name, so each data offset is known only in this second pass.
  for (size_t i = 0; i < items_.size(); ++i) {
    // Data aligned to 8 so that WORD and DWORD layouts can be read in place.
    while (out.size() % 8) out.push_back('\0');
    const size_t at = entriesAt + i * kEntrySize;
    PutU32At(out, at + 16, static_cast<std::uint32_t>(out.size()));
    PutU32At(out, at + 20, static_cast<std::uint32_t>(items_[i].data.size()));
    out += items_[i].data;
  }
  return out;
}

// Sixteen counted strings with no terminators, the layout of an RT_STRING block.
std::string BuildStringBlock(const std::array<WString, 16>& strings) {
  std::string out;
  for (const auto& s : strings) {
    const size_t n = std::min<size_t>(s.size(), 0xFFFF);
    PutU16(out, static_cast<std::uint16_t>(n));
    PutWide(out, WStringView(s).substr(0, n));
  }
  return out;
}

// Walks the lengths up to `index`, checking each against the block. The returned view points into
// `block`, so the block must outlive it. An index of 16 or more returns false.
bool ReadStringBlock(std::string_view block, unsigned index, WStringView* text) {
  size_t at = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (at + 2 > block.size()) return false;
    const size_t n = U16(block, at);
    if (at + 2 + 2 * n > block.size()) return false;
    if (i == index) {
      *text = WStringView(reinterpret_cast<const char16_t*>(block.data() + at + 2), n);
      return true;
    }
    at += 2 + 2 * n;
  }
  return false;
}

// An ICO file has reserved 0, type 1 and a count, then 16-byte directory entries ending in the
// image's file offset. The group keeps each entry's first 12 bytes and replaces the offset with an
// id. The ids run from firstIconId, so 5 with three images gives 5, 6 and 7.
bool SplitIconFile(std::string_view ico, WORD firstIconId, std::string* group,
                   std::vector<std::pair<WORD, std::string>>* images) {
  if (ico.size() < 6 || U16(ico, 0) != 0 || U16(ico, 2) != 1) return false;
  const size_t count = U16(ico, 4);
  if (count == 0 || 6 + count * 16 > ico.size()) return false;
  group->clear();
  images->clear();
  PutU16(*group, 0);
  PutU16(*group, 1);
  PutU16(*group, static_cast<std::uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 6 + i * 16;
    const std::uint32_t bytes = U32(ico, at + 8);
    const std::uint32_t offset = U32(ico, at + 12);
    // The offset is checked before the subtraction. An empty image is rejected.
    if (offset > ico.size() || bytes > ico.size() - offset || bytes == 0) return false;
    const WORD id = static_cast<WORD>(firstIconId + i);
    group->append(ico.substr(at, 12));  // width .. bytes in resource
    PutU16(*group, id);
    images->emplace_back(id, std::string(ico.substr(offset, bytes)));
  }
  return true;
}

// Rebuilds an ICO from a group's 14-byte entries, fetching each image by the id at +12. If any
// image comes back empty, the whole result is empty.
std::string JoinIconFile(std::string_view group, const std::function<std::string_view(WORD)>& image) {
  if (group.size() < 6 || U16(group, 2) != 1) return {};
  const size_t count = U16(group, 4);
  if (count == 0 || 6 + count * 14 > group.size()) return {};
  std::string out;
  PutU16(out, 0);
  PutU16(out, 1);
  PutU16(out, static_cast<std::uint16_t>(count));
  std::string data;
  // The first image follows the header and the 16-byte entries. With 2 images it starts at 38, and
  // the second starts at 38 plus the first image's size.
  size_t offset = 6 + count * 16;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 6 + i * 14;
    const std::string_view img = image(U16(group, at + 12));
    if (img.empty()) return {};
    out.append(group.substr(at, 8));  // width, height, colours, reserved, planes, bit count
    // The byte count comes from the image actually found, not from the value stored in the group.
    PutU32(out, static_cast<std::uint32_t>(img.size()));
    PutU32(out, static_cast<std::uint32_t>(offset));
    offset += img.size();
    data.append(img);
  }
  return out + data;
}

namespace {

// The caller's END and SEPARATOR bits are dropped. END is set only on the last item of each level,
// which is how the reader finds where a level stops. A popup has no id, and its children follow
// its text.
void WriteMenuItems(std::string& out, const std::vector<MenuItemData>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    const MenuItemData& item = items[i];
    const bool last = i + 1 == items.size();
    WORD flags = static_cast<WORD>(item.flags & ~(kMfEnd | kMfSeparator));
    if (last) flags |= kMfEnd;
    if (item.flags & kMfPopup) {
      PutU16(out, flags);
      PutWide(out, item.text);
      PutU16(out, 0);
      WriteMenuItems(out, item.children);
    } else {
      // A separator is an item with id 0 and no text, as resource compilers write it.
      const bool separator = (item.flags & kMfSeparator) != 0;
      PutU16(out, flags);
      PutU16(out, separator ? 0 : static_cast<std::uint16_t>(item.id));
      if (!separator) PutWide(out, item.text);
      PutU16(out, 0);
    }
  }
}

bool ReadMenuItems(std::string_view data, size_t* at, std::vector<MenuItemData>* items, int depth) {
  // The depth bound limits recursion on nested popups. Every read is bounds-checked, and a
  // template cut short returns false.
  if (depth > 16) return false;
  for (;;) {
    if (*at + 2 > data.size()) return false;
    const WORD flags = U16(data, *at);
    *at += 2;
    MenuItemData item;
    // END is stripped, so items read back compare equal to what WriteMenuItems was given.
    item.flags = flags & ~kMfEnd;
    if (!(flags & kMfPopup)) {
      if (*at + 2 > data.size()) return false;
      item.id = U16(data, *at);
      *at += 2;
    }
    for (;;) {
      if (*at + 2 > data.size()) return false;
      const char16_t c = U16(data, *at);
      *at += 2;
      if (!c) break;
      item.text.push_back(c);
    }
    if (flags & kMfPopup) {
      if (!ReadMenuItems(data, at, &item.children, depth + 1)) return false;
    } else if (item.id == 0 && item.text.empty()) {
      item.flags |= kMfSeparator;
    }
    items->push_back(std::move(item));
    if (flags & kMfEnd) return true;
  }
}

}  // namespace

std::string BuildMenuTemplate(const std::vector<MenuItemData>& items) {
  std::string out;
  PutU16(out, 0);  // version
  PutU16(out, 0);  // header size
  WriteMenuItems(out, items);
  return out;
}

bool ParseMenuTemplate(std::string_view data, std::vector<MenuItemData>* items) {
  items->clear();
  if (data.size() < 4 || U16(data, 0) != 0) return false;
  // The header is the version, which must be 0, then an offset to the first item. The menu needs
  // at least one item.
  size_t at = 4 + U16(data, 2);
  if (at >= data.size()) return false;
  return ReadMenuItems(data, &at, items, 0);
}

}  // namespace Kavrel::Platform
