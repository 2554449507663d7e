// The packed check list that GET /Assistant_Manage_Pelcor/getXML2 sends: a file made
// by kavrel-pack, read afresh for every request so that packing it again takes effect
// without a restart (kavrel-pack replaces it whole, so a request sees one version).
#pragma once

#include <filesystem>
#include <memory>

#include "Body.h"

namespace AssistantServer {

class ChecklistFile {
 public:
  // An empty path: no check list is configured.
  explicit ChecklistFile(std::filesystem::path path = {}) : path_(std::move(path)) {}

  bool Configured() const { return !path_.empty(); }
  // The file's content, or null when none is configured or it cannot be read.
  std::unique_ptr<Body> Open() const;

 private:
  std::filesystem::path path_;
};

}  // namespace AssistantServer
