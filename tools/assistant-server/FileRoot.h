// The folder whose files GET /files/<path> serves. Nothing outside it is reachable:
// not through "..", absolute paths, nor symbolic links that lead out.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Body.h"

namespace AssistantServer {

class FileRoot {
 public:
  // An empty path serves no files.
  explicit FileRoot(std::filesystem::path root = {});

  // The regular file at `relative` (decoded, '/'-separated) with its content type,
  // or null when it is missing, not a regular file or outside the root.
  std::unique_ptr<Body> Open(std::string_view relative, std::string& contentType) const;

  // The body of every 404: 404.html from the root when present, else a small page.
  std::unique_ptr<Body> NotFoundPage() const;

 private:
  std::filesystem::path root_;  // canonical
};

}  // namespace AssistantServer
