// The reports the page posts, kept one file each in a folder, so that tests and the
// demo can read what arrived.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace AssistantServer {

class ReportStore {
 public:
  // An empty folder keeps nothing.
  explicit ReportStore(std::filesystem::path folder);

  // Writes <time>-<endpoint>-<n>.json holding the endpoint, plain, "signature":
  // "valid" (only signed reports are kept) and data, as a JSON object. The file
  // appears whole or not at all. False with `error` set when it could not be written.
  bool Store(std::string_view endpoint, std::string_view plain, std::string_view data, std::string& error);


 private:
  std::filesystem::path folder_;
  std::atomic<unsigned> counter_{0};
};

// text as a JSON string literal, quotes included (bytes from 0x80 up pass as they are).
std::string JsonString(std::string_view text);

}  // namespace AssistantServer
