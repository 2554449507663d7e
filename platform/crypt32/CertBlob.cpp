/*
 * Builds and reads registry certificate blobs, which are runs of little-endian records, each a
 * 12-byte header followed by its bytes. SerializeCertificateBlob writes a single certificate
 * record. CertificateFromBlob walks the records from the start and returns the first certificate
 * record.
 */
#include "platform/crypt32/CertBlob.h"

#include <cstdint>

namespace Kavrel::Platform {
namespace {

constexpr std::uint32_t kCertificateProperty = 0x20;
constexpr std::size_t kHeaderSize = 12;

void AppendDword(std::string& out, std::uint32_t v) {
  // Lowest byte first, so 0x20 is written as the bytes 20 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t ReadDword(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Bytes at+3 down to at are shifted in, so the byte at `at` lands lowest, the inverse of
  // AppendDword.
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

std::string SerializeCertificateBlob(std::string_view der) {
  std::string out;
  out.reserve(kHeaderSize + der.size());
  AppendDword(out, kCertificateProperty);
  AppendDword(out, 1);
  AppendDword(out, static_cast<std::uint32_t>(der.size()));
  out.append(der);
  return out;
}

std::optional<std::string> CertificateFromBlob(std::string_view blob) {
  std::size_t at = 0;
  // This subtraction cannot wrap: `at` only grows by a header plus a length already checked to
  // fit, so `at` never passes blob.size().
  while (blob.size() - at >= kHeaderSize) {
    const std::uint32_t id = ReadDword(blob, at);
    const std::uint32_t reserved = ReadDword(blob, at + 4);
    const std::uint32_t length = ReadDword(blob, at + 8);
    // The length is checked against the bytes left rather than by adding at + 12 + length, so a
    // huge length cannot wrap past the check.
    if (id == 0 || reserved != 1 || length > blob.size() - at - kHeaderSize) break;
    if (id == kCertificateProperty) return std::string(blob.substr(at + kHeaderSize, length));
    at += kHeaderSize + length;
  }
  return std::nullopt;
}

}  // namespace Kavrel::Platform
