#include "Packer.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "ChecklistXml.h"
#include "RsaKeys.h"
#include "engine/ConfigCrypto.h"

namespace Kavrel::PackTool {
namespace {

constexpr std::size_t kAesBlock = 16;
constexpr std::size_t kKeyTextRandomBytes = 24;  // 32 base64 characters, no padding

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Standard base64 with "=" padding and no line breaks. EVP_EncodeBlock takes an int
// length, so long inputs go in pieces of whole 3-byte groups.
std::string Base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  constexpr std::size_t kPiece = 3 * (1 << 20);
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    written +=
        std::size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + written),
                                    reinterpret_cast<const unsigned char*>(bytes.data() + at), int(n)));
  }
  text.resize(written);
  return text;
}

bool RsaEncrypt(EVP_PKEY* key, std::string_view plain, std::string& out, std::string& error) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::size_t length = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, plain.size()) <= 0) {
    error = TakeOpenSslError("cannot encrypt the key text with the public key");
    return false;
  }
  out.resize(length);
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in, plain.size()) <=
      0) {
    error = TakeOpenSslError("cannot encrypt the key text with the public key");
    return false;
  }
  out.resize(length);
  // The program reads exactly one modulus-sized block before the document.
  if (length != std::size_t(EVP_PKEY_get_size(key))) {
    error = "the key block is " + std::to_string(length) + " bytes, not the modulus size";
    return false;
  }
  return true;
}

// Appends the AES-256-CBC encryption of `plain` to `out`.
bool AesEncrypt(const unsigned char* key, const unsigned char* iv, std::string_view plain, std::string& out,
                std::string& error) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), key, iv, nullptr)) {
    error = TakeOpenSslError("cannot start AES-256-CBC");
    return false;
  }
  const std::size_t start = out.size();
  out.resize(start + plain.size() + kAesBlock);
  auto* dest = reinterpret_cast<unsigned char*>(out.data() + start);
  std::size_t total = 0;
  constexpr std::size_t kPiece = 1 << 24;  // the update step takes an int length
  for (std::size_t at = 0; at < plain.size(); at += kPiece) {
    const int n = int(std::min(kPiece, plain.size() - at));
    int produced = 0;
    if (!EVP_EncryptUpdate(ctx.get(), dest + total, &produced,
                           reinterpret_cast<const unsigned char*>(plain.data() + at), n)) {
      error = TakeOpenSslError("AES-256-CBC encryption failed");
      return false;
    }
    total += std::size_t(produced);
  }
  int produced = 0;
  if (!EVP_EncryptFinal_ex(ctx.get(), dest + total, &produced)) {
    error = TakeOpenSslError("AES-256-CBC encryption failed");
    return false;
  }
  out.resize(start + total + std::size_t(produced));
  return true;
}

// Length of the bytes a base64 text stands for, or -1 when the text cannot be base64.
// A line end after the text is allowed, as the program allows it.
long long DecodedLength(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.size() % 4 != 0) return -1;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return static_cast<long long>(text.size() / 4 * 3 - padding);
}

}  // namespace

bool MakeKeyText(std::string& keyText, std::string& error) {
  unsigned char random[kKeyTextRandomBytes];
  if (RAND_bytes(random, sizeof random) != 1) {
    error = TakeOpenSslError("no random bytes for the key text");
    return false;
  }
  keyText = Base64(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  OPENSSL_cleanse(random, sizeof random);
  return true;
}

bool PackConfiguration(std::string_view document, EVP_PKEY* publicKey, std::string_view keyText,
                       std::string& body, std::string& error) {
  if (keyText.empty()) {
    error = "the key text is empty";
    return false;
  }
  if (!EVP_PKEY_is_a(publicKey, "RSA")) {
    error = "the key is not an RSA key";
    return false;
  }
  std::string packed;
  if (!RsaEncrypt(publicKey, keyText, packed, error)) return false;
  auto buffer = Assistant::MakeConfigKeyBuffer(keyText);
  const bool encrypted = AesEncrypt(buffer.data(), buffer.data(), document, packed, error);
  OPENSSL_cleanse(buffer.data(), buffer.size());
  if (!encrypted) return false;
  body = Base64(packed);
  return true;
}

bool UnpackConfiguration(std::string_view body, std::string_view privateKeyDer, std::string& document,
                         std::string& error) {
  PkeyPtr key = DecodePrivateKeyDer(privateKeyDer, error);
  if (!key) return false;
  const long long decoded = DecodedLength(body);
  const long long blockSize = EVP_PKEY_get_size(key.get());
  if (decoded < 0) {
    error = "the body is not one base64 text";
    return false;
  }
  const long long cipherLength = decoded - blockSize;
  if (cipherLength <= 0 || cipherLength % static_cast<long long>(kAesBlock) != 0) {
    error = "the body is not a packed check list for a " + std::to_string(blockSize * 8) +
            "-bit key (cut short or damaged)";
    return false;
  }
  // The text exactly as the program gets it. It cannot say whether the last block
  // decrypted (a failing last block is left out, as the program leaves it out), so the
  // text must also be the whole length and a check list the program can load.
  document = Assistant::DecryptConfiguration(body, privateKeyDer);
  std::string notAList;
  if (document.empty() ||
      static_cast<long long>(document.size()) < cipherLength - static_cast<long long>(kAesBlock) ||
      !CheckChecklistXml(document, notAList)) {
    document.clear();
    error = "the body does not decrypt to a check list with this key (another key, or a damaged body)";
    return false;
  }
  return true;
}

}  // namespace Kavrel::PackTool
