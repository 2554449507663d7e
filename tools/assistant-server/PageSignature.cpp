/*
 * Decides whether a page request's token and plain are acceptable. CheckSignature runs its checks
 * cheapest first and returns the first failure: key present, both fields present, identifier
 * prefix, a time made of digits, that time within kMaxClockSkewMs of nowMs, and only then the
 * HMAC, compared in constant time. SignatureCheckName gives the text used in logs and in 403
 * bodies.
 */
#include "PageSignature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>

namespace AssistantServer {

namespace {

// HMAC-SHA1 of text with key, as 40 lower-case hexadecimal digits.
std::string HmacSha1Hex(std::string_view key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // On failure the result is empty, which never equals the non-empty token, so the check ends as
  // BadToken.
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
            text.size(), digest, &size))
    return {};
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

// No early exit on the first differing byte: the time taken says nothing of the token.
bool EqualsConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

SignatureCheck CheckSignature(std::string_view key, std::string_view identifier, std::string_view token,
                              std::string_view plain, int64_t nowMs) {
  if (key.empty()) return SignatureCheck::NoKey;
  if (token.empty() || plain.empty()) return SignatureCheck::Missing;
  if (!plain.starts_with(identifier)) return SignatureCheck::WrongIdentifier;
  const std::string_view digits = plain.substr(identifier.size());
  int64_t sentMs = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), sentMs);
  // Everything after the identifier must be digits, at most 16. With identifier "zemb": "zemb12x"
  // fails on `end`, and "zemb" alone fails as empty.
  if (digits.empty() || digits.size() > 16 || ec != std::errc() || end != digits.data() + digits.size())
    return SignatureCheck::BadTime;
  // The window is open on both sides: with nowMs 1,000,000, a sentMs from 700,000 to 1,300,000
  // passes and 1,300,001 is Stale.
  if (sentMs > nowMs + kMaxClockSkewMs || sentMs < nowMs - kMaxClockSkewMs) return SignatureCheck::Stale;
  if (!EqualsConstantTime(token, HmacSha1Hex(key, plain))) return SignatureCheck::BadToken;
  return SignatureCheck::Valid;
}

const char* SignatureCheckName(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::Valid: return "valid";
    case SignatureCheck::NoKey: return "no token key";
    case SignatureCheck::Missing: return "no token or plain";
    case SignatureCheck::WrongIdentifier: return "wrong identifier";
    case SignatureCheck::BadTime: return "no time in plain";
    case SignatureCheck::Stale: return "stale";
    case SignatureCheck::BadToken: return "bad token";
  }
  return "?";
}

}  // namespace AssistantServer
