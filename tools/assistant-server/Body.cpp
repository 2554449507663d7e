/*
 * Three Body implementations hand out a response body in pieces through Next, each tracking its
 * own offset against a fixed Size: one from a string, one from a repeating generated pattern of
 * any length, and one from an open file descriptor. Callers get them only through the Make
 * functions as unique_ptr. At the end of the body, Next returns 0, and FileBody returns -1 on a
 * read error or early end of file.
 */
#include "Body.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace AssistantServer {
namespace {

class TextBody final : public Body {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  uint64_t Size() const override { return text_.size(); }
  ssize_t Next(char* buffer, size_t max) override {
    // At the end, n becomes 0 and nothing is copied.
    size_t n = std::min(max, text_.size() - offset_);
    std::memcpy(buffer, text_.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

 private:
  std::string text_;
  size_t offset_ = 0;
};

// The pattern repeats every 251 bytes, so one period followed by a long run lets
// any piece be copied from the table at offset i % 251.
constexpr size_t kPeriod = 251;
// This caps each piece so that a copy starting at any table offset below 251 stays inside the
// table: 250 + 262144 fits in 251 + 262144 entries.
constexpr size_t kMaxPiece = 256 * 1024;

// The table is built once, on the first call.
const std::array<unsigned char, kPeriod + kMaxPiece>& PatternTable() {
  static const auto table = [] {
    std::array<unsigned char, kPeriod + kMaxPiece> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = GeneratedByte(i);
    return t;
  }();
  return table;
}

class GeneratedBody final : public Body {
 public:
  explicit GeneratedBody(uint64_t size) : size_(size) {}
  uint64_t Size() const override { return size_; }
  ssize_t Next(char* buffer, size_t max) override {
    // For example, with size 600000 and max 1000000, the first piece is 262144 bytes, and the next
    // starts at table index 262144 % 251 = 100.
    uint64_t n = std::min<uint64_t>({max, kMaxPiece, size_ - offset_});
    std::memcpy(buffer, PatternTable().data() + offset_ % kPeriod, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

 private:
  uint64_t size_;
  uint64_t offset_ = 0;
};

class FileBody final : public Body {
 public:
  // The body takes ownership of fd, and the destructor closes it.
  FileBody(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileBody() override { close(fd_); }
  uint64_t Size() const override { return size_; }
  ssize_t Next(char* buffer, size_t max) override {
    // Once size bytes have been delivered, this returns 0 without reading, even if the file has
    // grown.
    size_t want = static_cast<size_t>(std::min<uint64_t>(max, size_ - offset_));
    if (want == 0) return 0;
    ssize_t n;
    // A read interrupted by a signal is retried, not reported as a failure.
    do n = read(fd_, buffer, want);
    while (n < 0 && errno == EINTR);
    // A file that shrank since it was measured cannot fill the announced body.
    if (n <= 0) return -1;
    offset_ += static_cast<uint64_t>(n);
    return n;
  }

 private:
  int fd_;
  uint64_t size_;
  uint64_t offset_ = 0;
};

}  // namespace

std::unique_ptr<Body> MakeTextBody(std::string text) { return std::make_unique<TextBody>(std::move(text)); }
std::unique_ptr<Body> MakeGeneratedBody(uint64_t size) { return std::make_unique<GeneratedBody>(size); }
std::unique_ptr<Body> MakeFileBody(int fd, uint64_t size) { return std::make_unique<FileBody>(fd, size); }

}  // namespace AssistantServer
