/*
 * Writes each signed report as its own JSON file, and escapes text for JSON. Store names the file
 * from the UTC arrival time, the endpoint and a per-process counter. It writes the content to a
 * hidden temporary file beside it, syncs it and renames it into place. JsonString also builds the
 * page's answers.
 */
#include "ReportStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace AssistantServer {
namespace fs = std::filesystem;

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

namespace {

// "20261217T001500.123" in UTC: file names sort by arrival.
std::string TimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  char withMillis[40];
  std::snprintf(withMillis, sizeof withMillis, "%s.%03lld", text, static_cast<long long>(millis));
  return withMillis;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

ReportStore::ReportStore(fs::path folder) : folder_(std::move(folder)) {}

bool ReportStore::Store(std::string_view endpoint, std::string_view plain, std::string_view data,
                        std::string& error) {
  if (folder_.empty()) return true;
  std::error_code ec;
  // A failure here is not reported by itself; the open below then fails, and its error names the
  // temporary file.
  fs::create_directories(folder_, ec);
  // The atomic counter gives concurrent Stores within the same millisecond different names.
  const unsigned number = ++counter_;
  const std::string name = TimeStamp() + "-" + std::string(endpoint) + "-" + std::to_string(number) + ".json";
  const fs::path target = folder_ / name;
  // The leading dot and the .tmp suffix keep a half-written file out of a listing of *.json files,
  // and O_EXCL refuses to reuse one left behind.
  const fs::path temporary = folder_ / ("." + name + ".tmp");
  const std::string content = "{\"endpoint\": " + JsonString(endpoint) + ", \"plain\": " + JsonString(plain) +
                              ", \"signature\": \"valid\", \"data\": " + JsonString(data) + "}\n";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create " + temporary.string() + ": " + std::strerror(errno);
    return false;
  }
  const bool written = WriteAll(fd, content) && fsync(fd) == 0;
  // fsync comes before rename, so the final name never points at unsynced content. On any failure
  // the temporary file is removed.
  if (close(fd) != 0 || !written || rename(temporary.c_str(), target.c_str()) != 0) {
    error = "cannot write " + target.string() + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace AssistantServer
