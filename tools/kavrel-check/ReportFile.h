// The report's destination, made sure of before anything runs: a path that cannot be
// written stops the run while nothing has been done yet. The file appears whole (written
// beside it, then renamed), or not at all.
#pragma once

#include <string>

namespace Kavrel::CheckTool {

class ReportFile {
 public:
  ~ReportFile();
  // "-" is standard output. False with `error` when the place cannot be written.
  bool Open(const std::string& path, std::string& error);
  bool Write(const std::string& text, std::string& error);

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace Kavrel::CheckTool
