/*
 * Looks up a module resource from a request path and returns its bytes and content type.
 * FindPageFile splits the path into one or two segments and turns each into a ResourceKey through
 * ToKey. It then finds and locks the resource and picks the type through ContentTypeOf. PagePathOf
 * builds such a path from a page's RT_HTML id or name.
 */
#include "ui/PageResources.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/kernel/Text.h"

namespace Kavrel::UI {

namespace {

using Platform::WString;

// One path segment as a resource type or name: a number (or #number) is an id.
struct ResourceKey {
  // Holds the name form and is read only when isId is false. Get points into it, so the key must
  // outlive the lookup that uses that pointer.
  WString text;
  Platform::WORD id = 0;
  bool isId = false;
  const Platform::WCHAR* Get() const { return isId ? Platform::MAKEINTRESOURCEW(id) : text.c_str(); }
};

// "12" and "#12" both give id 12. "0", "70000", "#" alone and "#abc" fail, while "abc" becomes a
// name. Digit strings longer than five characters are taken as names, so stoul never sees more
// than 99999.
bool ToKey(std::string_view segment, ResourceKey* key) {
  if (segment.empty()) return false;
  std::string_view digits = segment.front() == '#' ? segment.substr(1) : segment;
  if (!digits.empty() && digits.size() <= 5 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const unsigned long value = std::stoul(std::string(digits));
    if (value == 0 || value > 0xFFFF) return false;
    key->isId = true;
    key->id = static_cast<Platform::WORD>(value);
    return true;
  }
  if (segment.front() == '#') return false;
  key->text = Platform::Utf8ToUtf16(segment);
  return true;
}

std::string Extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string ContentTypeOf(bool isHtml, std::string_view name) {
  if (isHtml) return "text/html; charset=utf-8";
  const std::string ext = Extension(name);
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js") return "application/javascript; charset=utf-8";
  if (ext == "htm" || ext == "html") return "text/html; charset=utf-8";
  if (ext == "json") return "application/json; charset=utf-8";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "ico") return "image/x-icon";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

bool FindPageFile(Platform::HMODULE module, std::string_view path, PageFile* out) {
  if (path.empty() || path.front() != '/') return false;
  std::vector<std::string_view> segments;
  // The loop also runs at pos == size, so "/a/" yields "a" and an empty name, which ToKey rejects.
  // "/a/b/c" gives three segments and fails.
  for (size_t pos = 1; pos <= path.size();) {
    const size_t slash = std::min(path.find('/', pos), path.size());
    segments.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  if (segments.empty() || segments.size() > 2) return false;
  ResourceKey type;
  ResourceKey name;
  const bool html = segments.size() == 1;
  if (html) {
    type.isId = true;
    type.id = Platform::RESOURCE_ID(Platform::RT_HTML);
  } else if (!ToKey(segments[0], &type)) {
    return false;
  }
  if (!ToKey(segments.back(), &name)) return false;
  // A two-segment path whose type is the RT_HTML id is served as HTML too, whatever the name's
  // extension.
  const bool isHtmlType = type.isId && type.id == Platform::RESOURCE_ID(Platform::RT_HTML);

  Platform::HRSRC found = Platform::FindResourceW(module, name.Get(), type.Get());
  if (!found) return false;
  Platform::HGLOBAL data = Platform::LoadResource(module, found);
  const void* bytes = data ? Platform::LockResource(data) : nullptr;
  if (!bytes) return false;
  out->bytes = std::string_view(static_cast<const char*>(bytes), Platform::SizeofResource(module, found));
  out->contentType = ContentTypeOf(isHtmlType, segments.back());
  return true;
}

std::string PagePathOf(std::uint32_t htmlResourceId, const Platform::WCHAR* htmlResourceName) {
  if (htmlResourceId != 0) return "/" + std::to_string(htmlResourceId);
  if (htmlResourceName) return "/" + Platform::Utf16ToUtf8(htmlResourceName);
  return {};
}

}  // namespace Kavrel::UI
