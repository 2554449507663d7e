/*
 * Decides, from key codes and URL text alone, what the dialog's embedded browser lets through:
 * which key-down shortcuts are swallowed, whether a navigation would only show the current
 * document again, and whether a press on the title bar starts a window move.
 */
#include "ui/BrowserPolicy.h"

#include <cctype>

#include "platform/gtk/WebView.h"

namespace Kavrel::UI {

bool IsBlockedBrowserKey(Platform::UINT vk, bool ctrl, bool alt) {
  using namespace Platform;
  if (vk == VK_ESCAPE || vk == VK_F1 || vk == VK_F5) return true;
  if (alt && (vk == VK_LEFT || vk == VK_RIGHT)) return true;
  if (ctrl) {
    switch (vk) {
      case 'D':
      case 'L':
      case 'N':
      case 'O':
      case 'P':
      case 'S':
        return true;
      default:
        break;
    }
  }
  return false;
}

std::string NormalizePageUrl(std::string_view url) {
  url = url.substr(0, url.find('#'));
  if (url.empty()) return {};
  // A URL has a scheme of two or more letters (one letter is a drive: C:\...).
  const auto colon = url.find(':');
  bool hasScheme = colon != std::string_view::npos && colon >= 2;
  for (size_t i = 0; hasScheme && i < colon; ++i) {
    const char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') hasScheme = false;
  }
  if (hasScheme) return std::string(url);
  std::string path(url);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path.front() == '/' ? "file://" + path : "file:///" + path;
}

bool IsSamePageUrl(std::string_view target, std::string_view current) {
  // Only the target is normalized; `current` is compared as given, so it must already be in
  // NormalizePageUrl form (as OnDocumentComplete stores it).
  std::string a = NormalizePageUrl(target);
  std::string b(current);
  if (a.empty() || b.empty()) return false;
  // One trailing slash is dropped from each side, and the comparison ignores case over the whole
  // URL, path included.
  if (a.back() == '/') a.pop_back();
  if (b.back() == '/') b.pop_back();
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool StartsWindowMove(std::string_view targetId) { return targetId.empty() || targetId == "ui_title"; }

}  // namespace Kavrel::UI
