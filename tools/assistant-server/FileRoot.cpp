/*
 * Maps a decoded relative path to a file under a canonical root in three steps. A textual check
 * refuses absolute paths, NUL bytes and ".." segments. realpath then resolves links, and a
 * component-wise prefix test keeps the result inside the root. Finally the file is opened and
 * served only if it is a regular file. The 404 page goes through the same steps.
 */
#include "FileRoot.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace AssistantServer {
namespace fs = std::filesystem;
namespace {

// The extension is lower-cased first, so "A.PNG" gets image/png; an unknown or missing extension
// falls back to octet-stream.
std::string ContentTypeFor(const fs::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"}, {".xml", "text/xml; charset=utf-8"},
      {".json", "application/json"},         {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".png", "image/png"},
      {".gif", "image/gif"},                 {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

// Refuses what could name something outside the root before the file system is
// asked at all; symbolic links are checked after resolution.
bool IsPlainRelative(std::string_view relative) {
  // Segments are split on '/' only; "." segments, empty segments as in "a//b" and names like "..a"
  // pass and are left to realpath.
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos) return false;
  while (!relative.empty()) {
    size_t slash = relative.find('/');
    if (relative.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return true;
}

bool IsInside(const fs::path& canonical, const fs::path& root) {
  // Compares path components, not characters: with root /srv/www, /srv/www/a.html passes but
  // /srv/wwwx/a.html and /srv/www itself fail.
  auto [rootEnd, _] = std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
  return rootEnd == root.end() && canonical != root;
}

std::unique_ptr<Body> OpenRegularFile(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat st {};
  // fstat on the open descriptor gives the size the body serves; directories and devices are
  // closed and refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  return MakeFileBody(fd, static_cast<uint64_t>(st.st_size));
}

constexpr const char* kBuiltInNotFound =
    "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
    "<body><h1>404 Not Found</h1><p>The requested resource was not found on this server.</p></body></html>\n";

}  // namespace

FileRoot::FileRoot(fs::path root) {
  std::error_code ec;
  // A root that does not exist or cannot be resolved leaves root_ empty, so Open then serves
  // nothing.
  if (!root.empty()) root_ = fs::canonical(root, ec);
  if (ec) root_.clear();
}

std::unique_ptr<Body> FileRoot::Open(std::string_view relative, std::string& contentType) const {
  if (root_.empty() || !IsPlainRelative(relative)) return nullptr;
  char* resolved = realpath((root_ / fs::path(std::string(relative))).c_str(), nullptr);
  // realpath fails for a missing file, so that case returns null before anything is opened.
  if (!resolved) return nullptr;
  fs::path canonical = resolved;
  free(resolved);
  if (!IsInside(canonical, root_)) return nullptr;
  auto body = OpenRegularFile(canonical);
  if (body) contentType = ContentTypeFor(canonical);
  return body;
}

std::unique_ptr<Body> FileRoot::NotFoundPage() const {
  std::string type;
  // 404.html is looked up through Open, so the same checks apply to it; its content type is
  // discarded.
  if (auto page = Open("404.html", type)) return page;
  return MakeTextBody(kBuiltInNotFound);
}

}  // namespace AssistantServer
