#include "engine/ConfigCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <climits>
#include <memory>
#include <vector>

#include "common/Deployment.h"
#include "platform/kernel/File.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Assistant {
namespace {

constexpr std::size_t kAesKeySize = 32;
constexpr std::size_t kAesBlockSize = 16;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Wipes secret bytes when the holder goes out of scope, on every return path.
class Wiper {
 public:
  Wiper(void* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  ~Wiper() {
    if (size_ != 0) OPENSSL_cleanse(bytes_, size_);
  }
  Wiper(const Wiper&) = delete;
  Wiper& operator=(const Wiper&) = delete;

 private:
  void* bytes_;
  std::size_t size_;
};

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard alphabet with "=" padding and no line breaks. The decoded length is three
// quarters of the text length less one per trailing "="; anything else in the text
// (a character outside the alphabet, "=" inside the text, a length that is not a
// multiple of four) makes the whole body undecodable. A line end after the text is
// tolerated: files saved by editors often carry one.
std::vector<unsigned char> DecodeBase64(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty() || text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (!IsBase64Char(text[i])) return {};

  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) != out.size()) return {};
  out.resize(out.size() - padding);
  return out;
}

PkeyPtr LoadPrivateKey(std::string_view der) {
  if (der.empty()) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PkeyPtr key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

// PKCS #1 v1.5 decryption of one key block. False when the block does not decrypt.
bool DecryptKeyBlock(EVP_PKEY* key, const unsigned char* block, std::size_t blockSize, std::string& keyText) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0) return false;
  if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return false;
  // Newer libraries answer a bad block with a random key instead of an error; a block
  // that does not decrypt must fail here, not later as unreadable text. Libraries
  // without the option already fail, so its absence is not an error.
  EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0");

  std::size_t size = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, block, blockSize) <= 0) return false;
  keyText.assign(size, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(keyText.data()), &size, block,
                       blockSize) <= 0) {
    OPENSSL_cleanse(keyText.data(), keyText.size());
    keyText.clear();
    return false;
  }
  keyText.resize(size);
  return true;
}

// AES-256-CBC with PKCS #7 padding. A final block that does not decrypt (wrong key, cut
// or altered ciphertext) adds nothing: the text then ends early, which leaves the
// document ill-formed, since its root element closes at the very end.
std::string DecryptDocument(const std::array<std::uint8_t, kConfigKeyBufferSize>& keyBuffer,
                            const unsigned char* cipher, std::size_t cipherSize) {
  static_assert(kAesKeySize <= kConfigKeyBufferSize && kAesBlockSize <= kConfigKeyBufferSize);
  if (cipherSize > static_cast<std::size_t>(INT_MAX) - kAesBlockSize) return {};
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return {};
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, keyBuffer.data(), keyBuffer.data()) != 1)
    return {};

  std::string plain(cipherSize + kAesBlockSize, '\0');
  int updated = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &updated, cipher,
                        static_cast<int>(cipherSize)) != 1)
    return {};
  int finished = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + updated, &finished) !=
      1)
    finished = 0;
  plain.resize(static_cast<std::size_t>(updated) + static_cast<std::size_t>(finished));
  return plain;
}

}  // namespace

std::array<std::uint8_t, kConfigKeyBufferSize> MakeConfigKeyBuffer(std::string_view keyText) {
  std::array<std::uint8_t, kConfigKeyBufferSize> buffer{};
  if (keyText.empty()) return buffer;
  for (std::size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<std::uint8_t>(keyText[i % keyText.size()]);
  return buffer;
}

std::string DecryptConfiguration(std::string_view base64Body, std::string_view privateKeyDer) {
  const std::vector<unsigned char> decoded = DecodeBase64(base64Body);
  if (decoded.empty()) return {};

  const PkeyPtr key = LoadPrivateKey(privateKeyDer);
  if (!key) return {};
  const int modulusSize = EVP_PKEY_get_size(key.get());
  if (modulusSize <= 0 || decoded.size() < static_cast<std::size_t>(modulusSize)) return {};
  const auto blockSize = static_cast<std::size_t>(modulusSize);

  std::string keyText;
  const bool keyOk = DecryptKeyBlock(key.get(), decoded.data(), blockSize, keyText);
  const Wiper keyTextWiper(keyText.data(), keyText.size());
  // An empty key text gives no key: the document cannot be decrypted.
  if (!keyOk || keyText.empty()) return {};

  std::array<std::uint8_t, kConfigKeyBufferSize> keyBuffer = MakeConfigKeyBuffer(keyText);
  const Wiper keyBufferWiper(keyBuffer.data(), keyBuffer.size());

  const std::size_t cipherSize = decoded.size() - blockSize;
  if (cipherSize == 0) return {};
  return DecryptDocument(keyBuffer, decoded.data() + blockSize, cipherSize);
}

std::string ReadDeploymentPrivateKey() {
  using namespace Kavrel::Platform;
  const std::filesystem::path file = Deployment().rsaPrivateKey;
  if (file.empty()) return {};
  const WString path = FromHostPath(file);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};

  // Sized up front and read through a buffer that is wiped, so that no stray copy of
  // the key stays behind in freed memory.
  std::string der;
  LARGE_INTEGER size;
  if (GetFileSizeEx(handle, &size) && size.QuadPart > 0 && size.QuadPart < (1 << 20))
    der.reserve(static_cast<std::size_t>(size.QuadPart));
  std::array<char, 4096> chunk;
  const Wiper chunkWiper(chunk.data(), chunk.size());
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    der.append(chunk.data(), read);
  }
  CloseHandle(handle);
  if (!ok) {
    OPENSSL_cleanse(der.data(), der.size());
    der.clear();
  }
  return der;
}

std::string DecryptWithDeploymentKey(std::string_view base64Body) {
  std::string der = ReadDeploymentPrivateKey();
  const Wiper derWiper(der.data(), der.size());
  if (der.empty()) return {};
  return DecryptConfiguration(base64Body, der);
}

}  // namespace Kavrel::Assistant
