/*
 * Derives a download file name from an address: the last path segment, sanitised character by
 * character, trimmed, and guarded against device names. When nothing usable remains, or the result
 * is too long, a digest-based name takes its place.
 */
#include "engine/PackageName.h"

#include <array>
#include <string_view>

#include "common/Digest.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

constexpr std::size_t kLongestName = 128;
constexpr std::size_t kLongestExtension = 8;

bool ForbiddenInName(WCHAR c) { return c < 0x20 || WStringView(u"\\/:*?\"<>|").find(c) != WStringView::npos; }

bool IsDeviceName(WStringView name) {
  // Only the part before the first dot counts, so "nul.txt" and "COM1.log" are device names too;
  // COM0 is not.
  const WStringView stem = name.substr(0, name.find(u'.'));
  constexpr std::array<WStringView, 4> kPlain = {u"CON", u"PRN", u"AUX", u"NUL"};
  for (WStringView device : kPlain)
    if (EqualsNoCase(stem, device)) return true;
  if (stem.size() != 4 || stem[3] < u'1' || stem[3] > u'9') return false;
  return EqualsNoCase(stem.substr(0, 3), u"COM") || EqualsNoCase(stem.substr(0, 3), u"LPT");
}

WString FallbackName(WStringView url, WStringView lastPart) {
  WString name = u"package-" + Utf8ToUtf16(TextDigest(Utf16ToUtf8(url), DigestAlgorithm::MD5).substr(0, 16));
  const std::size_t dot = lastPart.find_last_of(u'.');
  // The extension comes from the unsanitised last part and is kept only when plain. For example, a
  // 200-unit name ending ".msi" becomes "package-", 16 digits and ".msi", while ".tar gz" or a
  // 10-unit extension is dropped.
  if (dot == WStringView::npos || dot + 1 >= lastPart.size()) return name;
  const WStringView extension = lastPart.substr(dot);
  if (extension.size() > kLongestExtension + 1) return name;
  for (WCHAR c : extension.substr(1))
    if (ForbiddenInName(c) || c == u' ' || c == u'.') return name;
  return name + WString(extension);
}

}  // namespace

WString PackageFileName(WStringView url) {
  // The query and fragment go first: they may hold "/" themselves.
  const WStringView path = url.substr(0, url.find_first_of(u"?#"));
  const std::size_t slash = path.find_last_of(u'/');
  const WStringView part = slash == WStringView::npos ? path : path.substr(slash + 1);

  WString name;
  for (WCHAR c : part) name += ForbiddenInName(c) ? u'_' : c;
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
  if (name.empty() || name.size() > kLongestName) return FallbackName(url, part);
  if (IsDeviceName(name)) name.insert(name.begin(), u'_');
  return name;
}

}  // namespace Kavrel::Assistant
