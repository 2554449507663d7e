#include "platform/resources/VersionInfo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/kernel/Text.h"
#include "platform/resources/PeFile.h"
#include "platform/resources/Resources.h"

namespace Kavrel::Platform {
namespace {

constexpr std::size_t kNodeHeaderSize = 6;  // wLength, wValueLength, wType
constexpr WORD kTextValue = 1;
constexpr WORD kVersionResourceType = 16;  // RT_VERSION

WORD Le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
std::size_t Align4(std::size_t offset) { return (offset + 3) & ~static_cast<std::size_t>(3); }

// One node of the VS_VERSIONINFO tree, all offsets into the block and within it.
struct Node {
  std::size_t end = 0;  // the node's bytes end here (its length, cut to its parent's end)
  std::size_t keyStart = 0;
  std::size_t keyChars = 0;  // without the terminating zero
  std::size_t valueStart = 0;
  std::size_t valueBytes = 0;
  DWORD valueLength = 0;  // as reported: bytes, or characters for text
  std::size_t childrenStart = 0;
};

bool ParseNode(std::span<const BYTE> block, std::size_t start, std::size_t limit, Node* node) {
  if (start > limit || limit - start < kNodeHeaderSize) return false;
  const BYTE* h = block.data() + start;
  const std::size_t length = Le16(h);
  if (length < kNodeHeaderSize) return false;
  const WORD valueLength = Le16(h + 2);
  const WORD type = Le16(h + 4);
  node->end = std::min(start + length, limit);

  // The key: UTF-16 up to its zero, which must lie inside the node.
  node->keyStart = start + kNodeHeaderSize;
  std::size_t p = node->keyStart;
  while (p + 2 <= node->end && Le16(block.data() + p) != 0) p += 2;
  if (p + 2 > node->end) return false;
  node->keyChars = (p - node->keyStart) / 2;

  // The value follows on a 4-byte boundary; a value that claims more than the node
  // holds is cut to it.
  node->valueStart = std::min(Align4(p + 2), node->end);
  const std::size_t claimed = type == kTextValue ? std::size_t{valueLength} * 2 : std::size_t{valueLength};
  node->valueBytes = std::min(claimed, node->end - node->valueStart);
  node->valueLength =
      static_cast<DWORD>(type == kTextValue ? node->valueBytes / 2 : node->valueBytes);
  node->childrenStart = Align4(node->valueStart + node->valueBytes);
  return true;
}

bool KeyEquals(std::span<const BYTE> block, const Node& node, WStringView key) {
  if (node.keyChars != key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char16_t c = static_cast<char16_t>(Le16(block.data() + node.keyStart + 2 * i));
    if (ToUpperChar(c) != ToUpperChar(key[i])) return false;
  }
  return true;
}

}  // namespace

bool QueryVersionValue(std::span<const BYTE> block, WStringView subBlock, std::span<const BYTE>* value,
                       DWORD* len) {
  Node node;
  if (!ParseNode(block, 0, block.size(), &node)) return false;
  // Walk one path component at a time; the depth is bounded by the path, and each
  // sibling step moves forward by at least one header.
  std::size_t pos = 0;
  while (pos <= subBlock.size()) {
    while (pos < subBlock.size() && subBlock[pos] == u'\\') ++pos;
    if (pos >= subBlock.size()) break;
    std::size_t stop = subBlock.find(u'\\', pos);
    if (stop == WStringView::npos) stop = subBlock.size();
    const WStringView key = subBlock.substr(pos, stop - pos);
    pos = stop;

    bool found = false;
    std::size_t child = node.childrenStart;
    while (child < node.end && node.end - child >= kNodeHeaderSize) {
      Node next;
      if (!ParseNode(block, child, node.end, &next)) break;
      if (KeyEquals(block, next, key)) {
        node = next;
        found = true;
        break;
      }
      child = Align4(next.end);
    }
    if (!found) return false;
  }
  *value = block.subspan(node.valueStart, node.valueBytes);
  *len = node.valueLength;
  return true;
}

BOOL VerQueryValueW(const void* block, WStringView subBlock, const void** buffer, DWORD* len) {
  if (!block || !buffer || !len) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  // Blocks come from GetFileVersionInfoW, whose root length bounds the copy.
  const auto* bytes = static_cast<const BYTE*>(block);
  const std::size_t size = Le16(bytes);
  std::span<const BYTE> value;
  DWORD valueLength = 0;
  if (size < kNodeHeaderSize || !QueryVersionValue({bytes, size}, subBlock, &value, &valueLength)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE_;
  }
  *buffer = value.data();
  *len = valueLength;
  return TRUE_;
}

namespace {

// The version resource of one of our own programs, which carry their resources in an
// ELF section (Resources.h) instead of a PE resource section.
DWORD ReadProgramVersionResource(WStringView fileName, std::vector<BYTE>* data) {
  const WString name(fileName);
  HMODULE module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return GetLastError();
  DWORD error = ERROR_SUCCESS;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(kVersionResourceType));
  const void* bytes = found ? LockResource(LoadResource(module, found)) : nullptr;
  const DWORD size = found ? SizeofResource(module, found) : 0;
  if (!found) {
    error = GetLastError();
  } else if (!bytes || size == 0) {
    error = ERROR_RESOURCE_DATA_NOT_FOUND;
  } else {
    data->assign(static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
  }
  FreeLibrary(module);
  return error;
}

// The version resource's bytes, or the Win32 error of the step that failed.
DWORD ReadVersionResource(WStringView fileName, std::vector<BYTE>* data) {
  PeFile pe;
  if (DWORD error = OpenPeFile(fileName, &pe)) {
    // Not a PE image: one of our programs has its version in its own resource table.
    if (error == ERROR_BAD_EXE_FORMAT && ReadProgramVersionResource(fileName, data) == ERROR_SUCCESS)
      return ERROR_SUCCESS;
    return error;
  }
  PeResource resource;
  if (DWORD error = pe.FindResource(kVersionResourceType, VS_VERSION_INFO, std::nullopt, &resource)) return error;
  if (resource.size == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
  return pe.LoadResource(resource, data);
}

}  // namespace

DWORD GetFileVersionInfoSizeW(WStringView fileName, DWORD* handle) {
  if (handle) *handle = 0;
  std::vector<BYTE> data;
  if (DWORD error = ReadVersionResource(fileName, &data)) {
    SetLastError(error);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(data.size());
}

BOOL GetFileVersionInfoW(WStringView fileName, DWORD handle, DWORD len, void* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  std::vector<BYTE> resource;
  if (DWORD error = ReadVersionResource(fileName, &resource)) {
    SetLastError(error);
    return FALSE_;
  }
  const std::size_t copied = std::min<std::size_t>(len, resource.size());
  if (copied < kNodeHeaderSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE_;
  }
  auto* out = static_cast<BYTE*>(data);
  std::memcpy(out, resource.data(), copied);
  const std::size_t rootLength = std::min<std::size_t>(Le16(out), copied);
  out[0] = static_cast<BYTE>(rootLength & 0xFF);
  out[1] = static_cast<BYTE>(rootLength >> 8);
  SetLastError(ERROR_SUCCESS);
  return TRUE_;
}

}  // namespace Kavrel::Platform
