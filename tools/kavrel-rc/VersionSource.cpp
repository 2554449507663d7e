/*
 * Compiles key and value lines into a binary version resource. BuildVersionInfo collects the lines
 * in order and packs FileVersion and ProductVersion into 32-bit halves. It then builds the fixed
 * block, one string node per line under a StringFileInfo table, and a VarFileInfo Translation
 * node. Node nests these bottom up, patching each header once its contents are appended, and every
 * number is written little-endian.
 */
#include "VersionSource.h"

#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/kernel/Text.h"

namespace Kavrel::Tools {
namespace {

using Platform::DWORD;
using Platform::WORD;

void Le16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Le32(std::string& out, DWORD v) {
  Le16(out, v & 0xFFFF);
  Le16(out, v >> 16);
}
void Pad4(std::string& out) {
  while (out.size() % 4) out += '\0';
}
void Utf16z(std::string& out, const std::u16string& text) {
  for (char16_t c : text) Le16(out, c);
  Le16(out, 0);
}

// One node: wLength, wValueLength, wType, key, padding, value, padding, children.
std::string Node(const std::u16string& key, WORD type, WORD valueLength, const std::string& value,
                 const std::vector<std::string>& children) {
  // The header bytes stay zero until the size is known, and byte 5 stays zero. Padding goes before
  // the value and before each child but not at the end, so a node's length leaves out trailing
  // padding.
  std::string node(6, '\0');
  Utf16z(node, key);
  Pad4(node);
  node += value;
  for (const std::string& child : children) {
    Pad4(node);
    node += child;
  }
  node[0] = static_cast<char>(node.size() & 0xFF);
  node[1] = static_cast<char>(node.size() >> 8);
  node[2] = static_cast<char>(valueLength & 0xFF);
  node[3] = static_cast<char>(valueLength >> 8);
  node[4] = static_cast<char>(type);
  return node;
}

bool ParseVersion(const std::string& text, DWORD* ms, DWORD* ls) {
  unsigned parts[4];
  char end = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) != 4)
    return false;
  for (unsigned p : parts)
    if (p > 0xFFFF) return false;
  *ms = (parts[0] << 16) | parts[1];
  *ls = (parts[2] << 16) | parts[3];
  return true;
}

std::string Hex4(unsigned v) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04X", v & 0xFFFF);
  return buffer;
}

}  // namespace

bool BuildVersionInfo(const std::string& source, WORD language, std::string* out, std::string* error) {
  DWORD fileMS = 0, fileLS = 0, productMS = 0, productLS = 0;
  std::vector<std::pair<std::string, std::string>> strings;
  std::istringstream lines(source);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The key ends at the first space, and the rest, further spaces included, is the value, which
    // must not be empty.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || blank + 1 >= line.size()) {
      *error = "no value in \"" + line + "\"";
      return false;
    }
    const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    if ((key == "FileVersion" && !ParseVersion(value, &fileMS, &fileLS)) ||
        (key == "ProductVersion" && !ParseVersion(value, &productMS, &productLS))) {
      *error = key + " is not a.b.c.d: " + value;
      return false;
    }
    strings.emplace_back(key, value);
  }

  std::string fixed;
  // These are the fixed block's thirteen DWORDs in field order. A missing version line leaves its
  // pair at zero.
  for (DWORD v : {DWORD{0xFEEF04BD}, DWORD{0x00010000}, fileMS, fileLS, productMS, productLS, DWORD{0x3F},
                  DWORD{0}, DWORD{0x00040004}, DWORD{1}, DWORD{0}, DWORD{0}, DWORD{0}})
    Le32(fixed, v);

  constexpr WORD kCodePage = 1200;  // UTF-16
  std::vector<std::string> stringNodes;
  for (const auto& [key, value] : strings) {
    const std::u16string text = Platform::Utf8ToUtf16(value);
    std::string bytes;
    Utf16z(bytes, text);
    // The value length counts UTF-16 units including the terminator, so "1.0" gives 4.
    stringNodes.push_back(Node(Platform::Utf8ToUtf16(key), 1, static_cast<WORD>(text.size() + 1), bytes, {}));
  }
  const std::string table =
      Node(Platform::Utf8ToUtf16(Hex4(language) + Hex4(kCodePage)), 1, 0, {}, stringNodes);
  const std::string stringInfo = Node(u"StringFileInfo", 1, 0, {}, {table});
  std::string translation;
  Le16(translation, language);
  Le16(translation, kCodePage);
  const std::string varInfo = Node(u"VarFileInfo", 1, 0, {}, {Node(u"Translation", 0, 4, translation, {})});
  *out = Node(u"VS_VERSION_INFO", 0, static_cast<WORD>(fixed.size()), fixed, {stringInfo, varInfo});
  return true;
}

}  // namespace Kavrel::Tools
