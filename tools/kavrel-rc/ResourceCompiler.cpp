/*
 * Compiles a resource manifest into a resource table writer. Each line names a file, which is
 * read, converted according to its TYPE and added under a type key, a name key and a language.
 * Every file read is recorded in `dependencies`, starting with the manifest itself. The first bad
 * line stops the run with a "manifest:line: what" error, but resources already added to the writer
 * stay there. Icon ids are numbered across all ICON lines through one counter, and the helpers
 * above do the string tables, the PNG wrapping, the ${VAR} expansion and the number-or-name keys.
 */
#include "ResourceCompiler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

#include "MenuSource.h"
#include "VersionSource.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Tools {
namespace fs = std::filesystem;
using Platform::ResourceKey;
using Platform::WORD;
using Platform::WString;

namespace {

// These are the standard Windows resource type numbers (RT_BITMAP, RT_ICON, RT_MENU, RT_STRING,
// RT_RCDATA, RT_GROUP_ICON, RT_HTML, RT_MANIFEST, RT_VERSION).
constexpr WORD kRtBitmap = 2, kRtIcon = 3, kRtMenu = 4, kRtString = 6, kRtRcdata = 10, kRtGroupIcon = 14,
               kRtHtml = 23, kRtManifest = 24, kRtVersion = 16;

bool ReadFile(const fs::path& p, std::string* out) {
  // The file is read in binary mode so the bytes are kept as they are; the line readers strip "\r"
  // themselves.
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// Base 0 reads "0x0804" as hexadecimal 2052, and a leading 0 means octal, so "010" is 8. The
// `used` check refuses trailing text, and an exception from stoul (no digits, or too large) gives
// false.
bool ParseUnsigned(const std::string& s, unsigned long max, unsigned long* v) {
  if (s.empty()) return false;
  size_t used = 0;
  try {
    *v = std::stoul(s, &used, 0);
  } catch (...) {
    return false;
  }
  return used == s.size() && *v <= max;
}

// Only all-digit text up to 65535 becomes a numeric id. "0x10" and "70000" become names.
ResourceKey KeyOf(const std::string& s) {
  unsigned long v;
  if (std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
      ParseUnsigned(s, 0xFFFF, &v))
    return ResourceKey::Id(static_cast<WORD>(v));
  return ResourceKey::Name(Platform::Utf8ToUtf16(s));
}

// Replaces each ${NAME} with its value: "${OUT}/a.ico" with OUT=build gives "build/a.ico". A "$"
// without "{" is kept. On error the result is empty, and the caller checks `error`.
std::string Expand(const std::string& s, const std::map<std::string, std::string>& vars, std::string* error) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      const size_t end = s.find('}', i);
      if (end == std::string::npos) {
        *error = "unterminated ${";
        return {};
      }
      const std::string name = s.substr(i + 2, end - i - 2);
      auto it = vars.find(name);
      if (it == vars.end()) {
        *error = "unknown variable ${" + name + "}";
        return {};
      }
      out += it->second;
      i = end;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// "<id> <text>" lines into RT_STRING blocks.
bool AddStringTable(const std::string& source, WORD language, Platform::ResourceTableWriter* out, std::string* error) {
  // The map is sorted by id, so the blocks are built and added in order.
  std::map<unsigned, WString> strings;
  std::istringstream in(source);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A UTF-8 byte order mark is only stripped from the first line.
    if (n == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t space = line.find_first_of(" \t", start);
    unsigned long id;
    // An id needs text after it, so a line holding only "12" is refused.
    if (space == std::string::npos || !ParseUnsigned(line.substr(start, space - start), 0xFFFF, &id)) {
      *error = "string line " + std::to_string(n) + ": expected \"<id> <text>\"";
      return false;
    }
    std::string text;
    const std::string raw = line.substr(line.find_first_not_of(" \t", space));
    for (size_t i = 0; i < raw.size(); ++i) {
      // A backslash takes the next character: \n, \t and \r become control characters, "\\" gives
      // one backslash, and any other letter stands for itself. A backslash at the very end of the
      // line is kept.
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        text.push_back(raw[i]);
        continue;
      }
      const char c = raw[++i];
      text.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
    }
    if (strings.count(id)) {
      *error = "string line " + std::to_string(n) + ": id " + std::to_string(id) + " given twice";
      return false;
    }
    strings[static_cast<unsigned>(id)] = Platform::Utf8ToUtf16(text);
  }
  std::map<unsigned, std::array<WString, 16>> blocks;
  // String id 100 goes to block 100/16+1 = 7, slot 100%16 = 4. Slots with no string stay empty.
  for (auto& [id, text] : strings) blocks[id / 16 + 1][id % 16] = text;
  for (auto& [block, texts] : blocks)
    out->Add(ResourceKey::Id(kRtString), ResourceKey::Id(static_cast<WORD>(block)), language,
             Platform::BuildStringBlock(texts));
  return true;
}

// A PNG as a one-image .ico (icons may hold PNG images).
bool PngToIco(const std::string& png, std::string* ico) {
  // The PNG signature, then the IHDR chunk type at offset 12. Its big-endian width and height
  // follow at 16 and 20.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return false;
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
  };
  const unsigned w = be32(16), h = be32(20);
  if (w == 0 || h == 0 || w > 256 || h > 256) return false;
  std::string out;
  auto u16 = [&](unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto u32 = [&](unsigned v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // The icon directory header is a reserved 0, type 1 (icon) and a count of 1. Then comes one
  // 16-byte entry: width and height (where 256 is written as 0), 0 colours, a reserved byte, 1
  // plane and 32 bits per pixel.
  u16(0);
  u16(1);
  u16(1);
  out.push_back(static_cast<char>(w == 256 ? 0 : w));
  out.push_back(static_cast<char>(h == 256 ? 0 : h));
  out.push_back(0);
  out.push_back(0);
  u16(1);
  u16(32);
  u32(static_cast<unsigned>(png.size()));
  // The image starts at offset 22, just after the 6-byte header and the 16-byte entry, so the PNG
  // is appended unchanged.
  u32(22);
  *ico = out + png;
  return true;
}

}  // namespace

CompileResult CompileManifest(const fs::path& manifest, const std::map<std::string, std::string>& vars,
                              Platform::ResourceTableWriter* out) {
  CompileResult r;
  std::string text;
  if (!ReadFile(manifest, &text)) {
    r.error = manifest.string() + ": cannot read";
    return r;
  }
  r.dependencies.push_back(manifest);
  const fs::path base = manifest.parent_path();
  // One counter for the whole manifest, so images from different ICON lines get different RT_ICON
  // ids.
  WORD nextIconId = 1;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // Returns a copy of `r` with the error set and `ok` still false.
    auto fail = [&](const std::string& what) {
      r.error = manifest.string() + ":" + std::to_string(n) + ": " + what;
      return r;
    };
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string type, name, lang, file;
    // Blank lines are skipped, and so are lines whose first field starts with "#".
    if (!(fields >> type) || type[0] == '#') continue;
    if (!(fields >> name >> lang)) return fail("expected TYPE NAME LANGUAGE FILE");
    // The rest of the line is FILE, so it may contain blanks; only its ends are trimmed.
    std::getline(fields, file);
    file.erase(0, file.find_first_not_of(" \t"));
    file.erase(file.find_last_not_of(" \t") + 1);
    if (file.empty()) return fail("expected TYPE NAME LANGUAGE FILE");
    unsigned long language;
    if (!ParseUnsigned(lang, 0xFFFF, &language)) return fail("bad language '" + lang + "'");
    const WORD langId = static_cast<WORD>(language);
    std::string error;
    const std::string expanded = Expand(file, vars, &error);
    if (!error.empty()) return fail(error);
    fs::path path(expanded);
    // A relative path is taken from the manifest's folder, not from the working directory.
    if (path.is_relative()) path = base / path;

    // The compiled kinds are matched without regard to case, but KeyOf gets TYPE as it was
    // spelled.
    std::string upper = type;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

    // With "*", TYPE's compiled kinds do not apply. Each regular file in the folder (not its
    // subfolders) is stored raw under KeyOf(type).
    if (name == "*") {
      // One resource per file of the folder, named by the file.
      // A folder the manifest names must be there: a missing one would leave its
      // resources out of the program without a word.
      std::error_code ec;
      if (!fs::is_directory(path, ec)) return fail("no folder " + path.string());
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(path, ec))
        if (e.is_regular_file()) files.push_back(e.path());
      // The files are sorted so they are added in a fixed order, whatever order the directory
      // lists them in.
      std::sort(files.begin(), files.end());
      const ResourceKey typeKey = KeyOf(type);
      for (const auto& f : files) {
        std::string data;
        if (!ReadFile(f, &data)) return fail("cannot read " + f.string());
        r.dependencies.push_back(f);
        out->Add(typeKey, ResourceKey::Name(Platform::Utf8ToUtf16(f.filename().string())), langId, std::move(data));
      }
      continue;
    }

    std::string data;
    if (!ReadFile(path, &data)) return fail("cannot read " + path.string());
    r.dependencies.push_back(path);

    if (upper == "STRINGTABLE") {
      // NAME is not used here, because the string blocks are keyed by block number.
      if (!AddStringTable(data, langId, out, &error)) return fail(error);
    } else if (upper == "ICON") {
      std::string ico = data;
      // Only a lowercase ".png" extension is wrapped; any other file is handed on as an .ico.
      if (path.extension() == ".png" && !PngToIco(data, &ico)) return fail("not a PNG of at most 256x256");
      std::string group;
      std::vector<std::pair<WORD, std::string>> images;
      if (!Platform::SplitIconFile(ico, nextIconId, &group, &images)) return fail("not an icon file");
      // The counter moves past this icon's image count, for example from 1 to 4 after a
      // three-image icon.
      nextIconId = static_cast<WORD>(nextIconId + images.size());
      out->Add(ResourceKey::Id(kRtGroupIcon), KeyOf(name), langId, group);
      for (auto& [id, image] : images) out->Add(ResourceKey::Id(kRtIcon), ResourceKey::Id(id), langId, image);
    } else if (upper == "VERSION") {
      std::string version;
      if (!BuildVersionInfo(data, langId, &version, &error)) return fail(path.string() + ": " + error);
      out->Add(ResourceKey::Id(kRtVersion), KeyOf(name), langId, std::move(version));
    } else if (upper == "MENU") {
      std::vector<Platform::MenuItemData> items;
      if (!ParseMenuSource(data, &items, &error)) return fail(path.string() + ": " + error);
      out->Add(ResourceKey::Id(kRtMenu), KeyOf(name), langId, Platform::BuildMenuTemplate(items));
    } else {
      // The standard types get their numeric ids. Any other TYPE goes through KeyOf, so "CSS"
      // becomes a name and "23" stays a number.
      const ResourceKey typeKey = upper == "HTML"       ? ResourceKey::Id(kRtHtml)
                                  : upper == "RCDATA"   ? ResourceKey::Id(kRtRcdata)
                                  : upper == "MANIFEST" ? ResourceKey::Id(kRtManifest)
                                  : upper == "BITMAP"   ? ResourceKey::Id(kRtBitmap)
                                                        : KeyOf(type);
      out->Add(typeKey, KeyOf(name), langId, std::move(data));
    }
  }
  // Set only once every line has been handled.
  r.ok = true;
  return r;
}

}  // namespace Kavrel::Tools
