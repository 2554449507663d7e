/*
 * Opens the check list read-only and gives the descriptor to a file body sized by fstat; anything
 * that is not a regular file yields null.
 */
#include "ChecklistFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AssistantServer {

std::unique_ptr<Body> ChecklistFile::Open() const {
  if (path_.empty()) return nullptr;
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  return MakeFileBody(fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace AssistantServer
