// The resource table a program carries: its binary form (written by tools/kavrel-rc,
// read by platform/resources/Resources.h) and Windows' layouts of string tables, icon groups and
// menu templates. Pure logic on bytes, no OS access.
//
// Binary form, little-endian: "KVRSRC01", u32 entry count, u32 0, then per entry
// u16 typeIsName, u16 nameIsName, u32 type, u32 name, u32 language, u32 offset,
// u32 size, u32 0 (28 bytes). A type or name that is a string is the offset of a u16
// length followed by that many UTF-16 code units. Offsets count from the table's start.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// A type or name: a number, or a string compared case-insensitively.
struct ResourceKey {
  WORD id = 0;
  WString name;  // not empty: a name

  static ResourceKey Id(WORD id) { return {id, {}}; }
  static ResourceKey Name(WString name) { return {0, std::move(name)}; }
  // A MAKEINTRESOURCEW value or a string ("#123" means the number 123, as on Windows).
  static ResourceKey FromPointer(const WCHAR* p);
  bool IsName() const { return !name.empty(); }
  bool Matches(const ResourceKey& other) const;
};

struct ResourceEntry {
  ResourceKey type;
  ResourceKey name;
  WORD language = 0;
  std::string_view data;
};

enum class ResourceLookup {
  // LANG_NEUTRAL, the UI language, US English, then any (FindResourceW, LoadStringW).
  AnyLanguage,
  // The language, its primary language with SUBLANG_NEUTRAL, then LANG_NEUTRAL.
  ThisLanguage,
};

class ResourceTable {
 public:
  // Parses a table; the bytes must outlive it (kept by `owner` when given). Null when
  // the bytes are not a well-formed table.
  static std::shared_ptr<ResourceTable> Parse(std::string_view bytes, std::shared_ptr<const void> owner = {});

  const std::vector<ResourceEntry>& Entries() const { return entries_; }
  // Null with *error set to ERROR_RESOURCE_TYPE_NOT_FOUND, _NAME_NOT_FOUND or
  // _LANG_NOT_FOUND.
  const ResourceEntry* Find(const ResourceKey& type, const ResourceKey& name, WORD language,
                            ResourceLookup lookup, DWORD* error) const;

 private:
  std::vector<ResourceEntry> entries_;
  std::shared_ptr<const void> owner_;
};

class ResourceTableWriter {
 public:
  // A later entry with the same type, name and language replaces the earlier one.
  void Add(ResourceKey type, ResourceKey name, WORD language, std::string data);
  std::string Serialize() const;
  size_t Size() const { return items_.size(); }

 private:
  struct Item {
    ResourceKey type;
    ResourceKey name;
    WORD language;
    std::string data;
  };
  std::vector<Item> items_;
};

// --- Windows' layouts ------------------------------------------------------------------

// RT_STRING block `blockId` holds strings (blockId-1)*16 .. (blockId-1)*16+15, each a
// u16 length and its UTF-16 code units.
std::string BuildStringBlock(const std::array<WString, 16>& strings);
// String `index` (0..15) of a block; false when the block is damaged.
bool ReadStringBlock(std::string_view block, unsigned index, WStringView* text);

// An .ico file split into RT_GROUP_ICON data and the RT_ICON images, numbered from
// firstIconId. False when the file is not an icon file.
bool SplitIconFile(std::string_view ico, WORD firstIconId, std::string* group,
                   std::vector<std::pair<WORD, std::string>>* images);
// The .ico file for a group, given a way to fetch RT_ICON images by id. Empty when the
// group is damaged or an image is missing.
std::string JoinIconFile(std::string_view group, const std::function<std::string_view(WORD)>& image);

// Menu templates: one item; popups hold children.
struct MenuItemData {
  DWORD flags = 0;  // MF_POPUP, MF_SEPARATOR, MF_GRAYED, MF_CHECKED ...
  DWORD id = 0;
  WString text;
  std::vector<MenuItemData> children;
};
std::string BuildMenuTemplate(const std::vector<MenuItemData>& items);
bool ParseMenuTemplate(std::string_view data, std::vector<MenuItemData>* items);

}  // namespace Kavrel::Platform
