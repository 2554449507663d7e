/*
 * Converts between the tool's command-line text and registry data. ParseKeyName matches a root in
 * kRoots and checks each path component. ParseTypeName and TypeName look types up in kTypes, where
 * the accepted flag limits what /t may name while every entry still prints by name. ParseData
 * turns /d text into the stored bytes for a type, and FormatData turns stored bytes back into
 * display text, falling back to hex for types or sizes it does not handle.
 */
#include "RegText.h"

#include <cstdio>

#include "platform/kernel/Text.h"
#include "platform/registry/RegistryPath.h"

namespace Kavrel::RegTool {
namespace {
using namespace Platform;

struct Root {
  const char* shortName;
  const char* longName;
  HKEY key;
};
const Root kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},   {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {"HKU", "HKEY_USERS", HKEY_USERS},
    {"HKCC", "HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

struct Type {
  const char* name;
  DWORD type;
  bool accepted;  // by /t
};
const Type kTypes[] = {
    {"REG_NONE", REG_NONE, true},
    {"REG_SZ", REG_SZ, true},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ, true},
    {"REG_BINARY", REG_BINARY, true},
    {"REG_DWORD", REG_DWORD, true},
    {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN, false},
    {"REG_LINK", REG_LINK, false},
    {"REG_MULTI_SZ", REG_MULTI_SZ, true},
    {"REG_RESOURCE_LIST", 8, false},
    {"REG_FULL_RESOURCE_DESCRIPTOR", 9, false},
    {"REG_RESOURCE_REQUIREMENTS_LIST", 10, false},
    {"REG_QWORD", REG_QWORD, true},
};

// Each unit is written low byte first, and a two-byte terminator follows.
void AppendUtf16(std::vector<BYTE>* out, std::u16string_view text) {
  for (char16_t c : text) {
    out->push_back(static_cast<BYTE>(c & 0xFF));
    out->push_back(static_cast<BYTE>(c >> 8));
  }
  out->insert(out->end(), {0, 0});
}

// Decimal, or hexadecimal after 0x; nothing else (no sign, no blanks), within `max`.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long* value) {
  // "0x" alone is too short to count as hex, so it is read as decimal and fails at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t start = hex ? 2 : 0;
  if (text.size() == start) return false;
  unsigned long long v = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    const unsigned base = hex ? 16 : 10;
    // Rejects the digit before v*base+digit could exceed max. With max 0xFFFFFFFF, "4294967296"
    // reaches v 429496729 with digit 6; (4294967295-6)/10 is 429496728, so it fails, while a final
    // digit 5 passes.
    if (v > (max - digit) / base) return false;
    v = v * base + digit;
  }
  *value = v;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::u16string Utf16Text(const std::vector<BYTE>& bytes) {
  // Bytes pair up low byte first, and an odd trailing byte is dropped.
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return text;
}

std::string Hex(const std::vector<BYTE>& bytes) {
  std::string out;
  char buf[3];
  for (BYTE b : bytes) {
    std::snprintf(buf, sizeof(buf), "%02X", b);
    out += buf;
  }
  return out;
}

}  // namespace

std::string KeyName::Display() const { return path.empty() ? rootName : rootName + "\\" + Utf16ToUtf8(path); }

bool ParseKeyName(const std::string& text, KeyName* key, std::string* error) {
  // A name starting with two backslashes names another machine.
  if (text.rfind("\\\\", 0) == 0) {
    *error = "Remote computers are not supported: name a key of this machine.";
    return false;
  }
  const size_t slash = text.find('\\');
  const std::string root = text.substr(0, slash);
  const Root* found = nullptr;
  for (const Root& r : kRoots)
    if (EqualsNoCase(root, r.shortName) || EqualsNoCase(root, r.longName)) found = &r;
  if (!found) {
    *error = "Invalid key name: \"" + text + "\" does not start with HKLM, HKCU, HKCR, HKU or HKCC.";
    return false;
  }
  // Trailing backslashes are trimmed, but a leading or doubled backslash leaves an empty part and
  // is rejected below.
  WString path = slash == std::string::npos ? WString() : Utf8ToUtf16(text.substr(slash + 1));
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  // Every name between backslashes must be there and not too long.
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == WString::npos) end = path.size();
    // The length limit is counted in UTF-16 units, since path is a WString.
    if (end == start || end - start > RegistryPath::kMaxKeyNameLength) {
      *error = "Invalid key name: \"" + text + "\" has an empty or over-long part.";
      return false;
    }
    start = end + 1;
  }
  *key = {found->key, found->longName, std::move(path)};
  return true;
}

std::optional<DWORD> ParseTypeName(const std::string& name) {
  for (const Type& t : kTypes)
    if (t.accepted && EqualsNoCase(name, t.name)) return t.type;
  return std::nullopt;
}

std::string TypeName(DWORD type) {
  for (const Type& t : kTypes)
    if (t.type == type) return t.name;
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%X", type);
  return buf;
}

bool ParseData(DWORD type, const std::string& text, char16_t separator, std::vector<BYTE>* bytes,
               std::string* error) {
  bytes->clear();
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_NONE:
      // REG_NONE data is stored as text, like REG_SZ, together with its terminator.
      AppendUtf16(bytes, Utf8ToUtf16(text));
      return true;
    case REG_DWORD:
    case REG_QWORD: {
      unsigned long long v = 0;
      const bool dword = type == REG_DWORD;
      if (!ParseNumber(text, dword ? 0xFFFFFFFFull : ~0ull, &v)) {
        *error = "Invalid data for " + TypeName(type) + ": \"" + text + "\" is not a " +
                 (dword ? "32" : "64") + "-bit decimal or 0x hexadecimal number.";
        return false;
      }
      // Bytes are stored little-endian, so 0x1234 as REG_DWORD stores 34 12 00 00.
      for (int i = 0; i < (dword ? 4 : 8); ++i) bytes->push_back(static_cast<BYTE>(v >> (8 * i)));
      return true;
    }
    case REG_BINARY: {
      // An odd number of digits: the first one stands alone, as reg.exe reads it.
      size_t i = 0;
      // For odd-length text, "ABC" stores 0x0A and then 0xBC.
      if (text.size() % 2 == 1) {
        const int d = HexDigit(text[0]);
        // A bad first digit here leaves the switch and gets the general message at the end.
        if (d < 0) break;
        bytes->push_back(static_cast<BYTE>(d));
        i = 1;
      }
      for (; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) {
          bytes->clear();
          break;
        }
        bytes->push_back(static_cast<BYTE>(hi << 4 | lo));
      }
      // i reaches the end only when every pair was good. Empty text gives zero bytes and succeeds.
      if (i >= text.size()) return true;
      *error = "Invalid data for REG_BINARY: \"" + text + "\" is not a string of hexadecimal digits.";
      return false;
    }
    case REG_MULTI_SZ: {
      const std::u16string all = Utf8ToUtf16(text);
      // The default separator is the two characters backslash and zero, not a NUL.
      const std::u16string sep = separator ? std::u16string(1, separator) : std::u16string(u"\\0");
      std::vector<std::u16string> parts;
      for (size_t start = 0;;) {
        const size_t at = all.find(sep, start);
        parts.push_back(all.substr(start, at == std::u16string::npos ? std::u16string::npos : at - start));
        if (at == std::u16string::npos) break;
        start = at + sep.size();
      }
      // One trailing separator is allowed; an empty string anywhere else is not.
      if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
      for (const auto& p : parts) {
        // The one exception is empty text, which gives a single empty part. With the default
        // separator, "a\0b" gives a and b, "a\0" drops its trailing empty part, and "a\0\0b"
        // fails.
        if (p.empty() && !(parts.size() == 1 && all.empty())) {
          *error = "Invalid data for REG_MULTI_SZ: \"" + text + "\" holds an empty string.";
          return false;
        }
      }
      for (const auto& p : parts)
        if (!p.empty()) AppendUtf16(bytes, p);
      // Each string keeps its own terminator and one more ends the list, so "a\0b" stores a, NUL,
      // b, NUL, NUL, each as two bytes.
      bytes->insert(bytes->end(), {0, 0});
      return true;
    }
    default:
      break;
  }
  // A message already present in *error is kept.
  if (error->empty()) *error = "Invalid data for " + TypeName(type) + ": \"" + text + "\".";
  return false;
}

std::string FormatData(DWORD type, const std::vector<BYTE>& bytes) {
  char buf[32];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::u16string text = Utf16Text(bytes);
      // The text stops at the first NUL.
      if (const size_t end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
      return Utf16ToUtf8(text);
    }
    case REG_MULTI_SZ: {
      // Trailing NULs, the list terminator included, are dropped before splitting, and the strings
      // are rejoined with the two characters \0.
      std::u16string text = Utf16Text(bytes);
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      std::string out;
      size_t start = 0;
      for (size_t at; (at = text.find(u'\0', start)) != std::u16string::npos; start = at + 1)
        out += Utf16ToUtf8(std::u16string_view(text).substr(start, at - start)) + "\\0";
      return out + Utf16ToUtf8(std::u16string_view(text).substr(start));
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
      // A size other than 4, or 8 for REG_QWORD, falls through to the hex dump.
      if (bytes.size() != 4) break;
      if (type == REG_DWORD)
        std::snprintf(buf, sizeof(buf), "0x%x",
                      bytes[0] | bytes[1] << 8 | bytes[2] << 16 | unsigned(bytes[3]) << 24);
      else
        std::snprintf(buf, sizeof(buf), "0x%x",
                      bytes[3] | bytes[2] << 8 | bytes[1] << 16 | unsigned(bytes[0]) << 24);
      return buf;
    case REG_QWORD: {
      if (bytes.size() != 8) break;
      unsigned long long v = 0;
      // Bytes are read from the last one down, so byte 0 ends up as the low byte.
      for (int i = 7; i >= 0; --i) v = v << 8 | bytes[i];
      std::snprintf(buf, sizeof(buf), "0x%llx", v);
      return buf;
    }
    default:
      break;
  }
  // Other types print as two uppercase hex digits per byte.
  return Hex(bytes);
}

}  // namespace Kavrel::RegTool
