// What the tests of installs share: check-list entries made in place, the lines of a
// file, and the log lines the engine writes (from any thread).
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/ConfigDocument.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Assistant::InstallTest {

inline ConfigEntry Entry(const std::string& text,
                         std::initializer_list<std::pair<const char*, std::string>> attributes) {
  ConfigEntry entry;
  entry.text = text;
  for (const auto& [name, value] : attributes) entry.SetAttribute(name, value);
  return entry;
}

inline std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log's lines in UTF-8 (the engine writes code page 936).
class LogLines {
 public:
  void Add(const char* cp936) {
    std::lock_guard guard(lock_);
    lines_.push_back(Platform::Cp936ToUtf8(cp936));
  }
  bool Has(const std::string& fragment) const {
    std::lock_guard guard(lock_);
    for (const std::string& line : lines_)
      if (line.find(fragment) != std::string::npos) return true;
    return false;
  }
  void Clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace Kavrel::Assistant::InstallTest
