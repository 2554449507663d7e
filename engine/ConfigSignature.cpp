/*
 * Signs and verifies check lists with OpenSSL, using RSA over SHA-256. SignConfiguration drops any
 * earlier signature comment and trailing blanks, signs the rest and appends the base64 signature
 * between kOpening and kClosing. VerifyConfigSignature reads a PEM public key, finds that comment
 * at the end of the text and checks it against every byte before it. The two therefore agree only
 * while they share those two constants.
 */
#include "engine/ConfigSignature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

namespace Kavrel::Assistant {
namespace {

constexpr std::string_view kOpening = "\n<!-- kavrel-signature rsa-sha256 ";
constexpr std::string_view kClosing = " -->";

// The overloads let one deleter free each OpenSSL type with its own function, so Owned releases
// keys, contexts and buffers on every return path.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Base64(const std::vector<unsigned char>& bytes) {
  // Four characters are needed for each started group of three bytes: a 256-byte signature takes 4
  // * 86 = 344 characters.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
  return text;
}

// Strict base64 (no blanks, padding only at the end); empty on any other text.
std::vector<unsigned char> FromBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return {};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
    if (!letter && !(c == '=' && i + 2 >= text.size())) return {};
  }
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return {};
  // EVP_DecodeBlock counts padded bytes as data (always three per four characters), so each
  // trailing '=' is taken off again: "QUI=" decodes to 3 bytes, of which 2 are kept.
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text[text.size() - 2] == '=') ++padding;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

}  // namespace

const char* SignatureCheckText(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kValid: return "signature valid";
    case SignatureCheck::kMissing: return "no signature";
    case SignatureCheck::kMismatch: return "signature does not match the list";
    case SignatureCheck::kBadKey: return "the signing public key cannot be read";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

SignatureCheck VerifyConfigSignature(std::string_view signedXml, std::string_view publicKeyPem) {
  Owned<BIO> bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
  Owned<EVP_PKEY> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // Clears OpenSSL's error queue so that a failed key read leaves nothing behind for later calls
  // on this thread.
  ERR_clear_error();
  if (!key) return SignatureCheck::kBadKey;

  // The signature comment is the last thing in the text, blanks aside.
  std::size_t end = signedXml.size();
  while (end > 0 && IsBlank(signedXml[end - 1])) --end;
  const std::string_view text = signedXml.substr(0, end);
  const std::size_t opening = text.rfind(kOpening);
  if (opening == std::string_view::npos || !text.ends_with(kClosing)) return SignatureCheck::kMissing;
  const std::size_t start = opening + kOpening.size();
  // The opening ends with a space and the closing begins with one, so a bare "...rsa-sha256 -->"
  // matches both tests above and is caught here as missing.
  if (text.size() < start + kClosing.size()) return SignatureCheck::kMissing;
  const std::vector<unsigned char> signature =
      FromBase64(text.substr(start, text.size() - kClosing.size() - start));
  // A comment that holds no strict base64 counts as a mismatch, not as missing.
  if (signature.empty()) return SignatureCheck::kMismatch;

  // The covered text stops before the line break that opens the comment, which is exactly what
  // SignConfiguration signs.
  const std::string_view covered = signedXml.substr(0, opening);
  Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
  const bool valid = context &&
                     EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                     EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                                      reinterpret_cast<const unsigned char*>(covered.data()), covered.size()) == 1;
  ERR_clear_error();
  return valid ? SignatureCheck::kValid : SignatureCheck::kMismatch;
}

bool SignConfiguration(std::string_view xml, std::string_view privateKeyPem, std::string* signedXml,
                       std::string* error) {
  Owned<BIO> bio(BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
  Owned<EVP_PKEY> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  if (!key) {
    *error = "not a PEM private key";
    return false;
  }
  // A list signed before is signed anew, not twice.
  std::string_view covered = xml;
  // Cutting at the last opening and then dropping trailing blanks gives the same covered text as
  // the first signing did, because the appended comment starts with its own line break.
  if (const std::size_t old = covered.rfind(kOpening); old != std::string_view::npos) covered = covered.substr(0, old);
  while (!covered.empty() && IsBlank(covered.back())) covered.remove_suffix(1);

  Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
  std::size_t length = 0;
  // The first call, made with no output buffer, only yields the largest possible signature length;
  // the second call writes the signature and may shorten length.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(covered.data()),
                     covered.size()) != 1) {
    ERR_clear_error();
    *error = "the key cannot sign";
    return false;
  }
  std::vector<unsigned char> signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(covered.data()),
                     covered.size()) != 1) {
    ERR_clear_error();
    *error = "the key cannot sign";
    return false;
  }
  signature.resize(length);
  *signedXml = std::string(covered) + std::string(kOpening) + Base64(signature) + std::string(kClosing) + "\n";
  return true;
}

}  // namespace Kavrel::Assistant
