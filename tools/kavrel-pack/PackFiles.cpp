/*
 * Reads and writes whole files with POSIX calls, turning each failure into the path and its
 * strerror text. Both writers share FillAndClose, which sets the mode, writes all bytes, syncs and
 * always closes the descriptor. WriteNewFile creates the file exclusively and removes it if
 * filling fails. ReplaceFile fills a mkstemp sibling and renames it over the target.
 */
#include "PackFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Kavrel::PackTool {
namespace {

std::string Describe(const std::filesystem::path& path, int err) {
  return path.string() + ": " + std::strerror(err);
}

// Loops over short writes and retries EINTR; a return of 0 also ends with false.
bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sets the mode, writes and closes `fd`; false with errno kept when anything fails.
bool FillAndClose(int fd, unsigned mode, std::string_view content) {
  // && stops at the first failing step, and errno is saved before close can overwrite it.
  const bool written = fchmod(fd, mode) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
  const int savedErrno = errno;
  const bool closed = close(fd) == 0;
  if (!written) errno = savedErrno;
  return written && closed;
}

}  // namespace

bool ReadWholeFile(const std::filesystem::path& path, std::string& content, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = Describe(path, errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path.string() + ": not a regular file";
    close(fd);
    return false;
  }
  content.clear();
  // st_size is only a hint: reading goes on to end of file, so the content is whatever read
  // returned.
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Describe(path, errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteNewFile(const std::filesystem::path& path, std::string_view content, unsigned mode,
                  std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    error = errno == EEXIST ? path.string() + ": already exists; a key file is never overwritten"
                            : Describe(path, errno);
    return false;
  }
  // The umask may have taken bits away, never added any; set exactly what was asked.
  if (!FillAndClose(fd, mode, content)) {
    error = Describe(path, errno);
    // O_EXCL made this file, so removing it deletes only the partial output.
    unlink(path.c_str());
    return false;
  }
  return true;
}

bool ReplaceFile(const std::filesystem::path& path, std::string_view content, std::string& error) {
  std::string temp = path.string() + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = Describe(path, errno);
    return false;
  }
  // mkstemp makes the file 0600; the result is an ordinary file like any other output.
  const mode_t mask = umask(0);
  umask(mask);
  if (!FillAndClose(fd, 0666 & ~mask, content) || rename(temp.c_str(), path.c_str()) != 0) {
    error = Describe(path, errno);
    // On failure the temporary file is removed and the target is left untouched.
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace Kavrel::PackTool
