// Response bodies, produced piece by piece as they are sent so that large ones are
// never held in memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace AssistantServer {

class Body {
 public:
  virtual ~Body() = default;
  virtual uint64_t Size() const = 0;
  // Copies up to `max` of the next bytes into `buffer`: the count, 0 at the end, or
  // -1 when the bytes cannot be produced (a file shrank or failed to read).
  virtual ssize_t Next(char* buffer, size_t max) = 0;
};

std::unique_ptr<Body> MakeTextBody(std::string text);

// `size` bytes where byte i is (i * 31) % 251.
std::unique_ptr<Body> MakeGeneratedBody(uint64_t size);
// The generator's byte at offset i, for checks.
inline unsigned char GeneratedByte(uint64_t i) { return static_cast<unsigned char>((i % 251) * 31 % 251); }

// Takes ownership of `fd`, an open regular file of `size` bytes.
std::unique_ptr<Body> MakeFileBody(int fd, uint64_t size);

}  // namespace AssistantServer
