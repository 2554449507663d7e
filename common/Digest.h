// Message digests of byte strings and files (MD5, SHA-1, SM3) as lower-case hexadecimal
// text, two digits per byte. Used by file verification, the installer package check,
// the configuration cache name and the device report.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

enum class DigestAlgorithm { MD5, SHA1, SM3 };

// Incremental digest for data that arrives in pieces. A digester whose algorithm the
// crypto library cannot provide, or that failed on the way, finishes with an empty text.
class Digester {
 public:
  explicit Digester(DigestAlgorithm algorithm);
  ~Digester();
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything given so far; the digester is spent afterwards.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of a byte string.
std::string TextDigest(std::string_view bytes, DigestAlgorithm algorithm);

// The digest of a file's whole content, read in large pieces (never the whole file at
// once). The path is a Windows path. An empty text when the file cannot be opened or
// read, so that it differs from any expected digest.
std::string FileDigest(Platform::WStringView path, DigestAlgorithm algorithm);

}  // namespace Kavrel
