/*
 * Writes the report so its path ends up with the whole text or is left untouched: Open creates a
 * temporary file beside the target, Write fills, syncs and renames it over the target, and the
 * destructor removes the temporary if no rename happened. The path "-" skips all of this and
 * writes to standard output.
 */
#include "ReportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

namespace Kavrel::CheckTool {

ReportFile::~ReportFile() {
  if (fd_ >= 0) close(fd_);
  // temporary_ is cleared only after a successful rename, so a run that never wrote leaves no
  // stray file.
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

bool ReportFile::Open(const std::string& path, std::string& error) {
  path_ = path;
  if (path == "-") return true;
  const std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp replaces the six Xs and creates the file readable only by its owner, hence the fchmod;
  // being in the target's folder lets rename replace the target.
  fd_ = mkstemp(name.data());
  if (fd_ < 0) {
    error = "cannot write the report " + path + ": " + std::strerror(errno);
    return false;
  }
  temporary_ = name.data();
  fchmod(fd_, 0644);
  return true;
}

bool ReportFile::Write(const std::string& text, std::string& error) {
  if (path_ == "-") {
    std::cout << text << std::flush;
    if (!std::cout) error = "cannot write the report to standard output";
    return bool(std::cout);
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    // An interrupted write is retried; a write of zero bytes is taken as an error, so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write the report " + path_ + ": " + std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd_) != 0 || close(fd_) != 0) {
    fd_ = -1;
    error = "cannot write the report " + path_ + ": " + std::strerror(errno);
    return false;
  }
  fd_ = -1;
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = "cannot write the report " + path_ + ": " + std::strerror(errno);
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace Kavrel::CheckTool
