// Encrypted check lists for tests, made the way the bank's side makes them: a key text
// encrypted with RSA (PKCS #1 v1.5) under a test key pair generated here, followed by
// the document under AES-256-CBC, all in one base64 text. Deliberately independent of
// the program's own key-buffer code, so that a fault there shows up.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace Kavrel::ConfigTest {

struct RsaKeyPair {
  std::shared_ptr<EVP_PKEY> key;
  std::string privateDer;  // PKCS #1 RSAPrivateKey, as the deployment keeps it
  std::string publicPem;   // SubjectPublicKeyInfo, for the openssl command line
  std::size_t blockSize = 0;
};

inline RsaKeyPair MakeRsaKeyPair(int bits) {
  RsaKeyPair pair;
  pair.key.reset(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free);
  if (!pair.key) {
    ADD_FAILURE() << "RSA key generation failed";
    return pair;
  }
  unsigned char* der = nullptr;
  const int derSize = i2d_PrivateKey(pair.key.get(), &der);
  if (derSize > 0) pair.privateDer.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(derSize));
  OPENSSL_free(der);

  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, pair.key.get());
  char* pem = nullptr;
  const long pemSize = BIO_get_mem_data(bio, &pem);
  pair.publicPem.assign(pem, static_cast<std::size_t>(pemSize));
  BIO_free(bio);
  pair.blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(pair.key.get()));
  return pair;
}

// Keys are slow to make: one per size for the whole test program.
inline const RsaKeyPair& TestKey(int bits = 2048) {
  static std::map<int, RsaKeyPair> keys;
  auto it = keys.find(bits);
  if (it == keys.end()) it = keys.emplace(bits, MakeRsaKeyPair(bits)).first;
  return it->second;
}
// A second pair of the same size: the wrong key.
inline const RsaKeyPair& OtherKey() {
  static const RsaKeyPair key = MakeRsaKeyPair(2048);
  return key;
}

inline std::string RsaEncrypt(const RsaKeyPair& pair, std::string_view message) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pair.key.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  std::size_t size = pair.blockSize;
  std::string out(size, '\0');
  if (EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) <= 0) {
    ADD_FAILURE() << "RSA encryption failed";
    return {};
  }
  out.resize(size);
  return out;
}

// The 64-byte buffer: the key text repeated from its first byte, or its first 64 bytes.
inline std::string KeyBufferOf(std::string_view keyText) {
  std::string buffer;
  while (buffer.size() < 64) buffer += keyText;
  buffer.resize(64);
  return buffer;
}

inline std::string AesEncrypt(std::string_view plain, std::string_view keyText) {
  const std::string buffer = KeyBufferOf(keyText);
  const auto* key = reinterpret_cast<const unsigned char*>(buffer.data());
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  std::string out(plain.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, key) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) != 1) {
    ADD_FAILURE() << "AES encryption failed";
    return {};
  }
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

inline std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The raw bytes before base64: key block, then ciphertext.
inline std::string PackRaw(std::string_view xml, std::string_view keyText,
                           const RsaKeyPair& pair = TestKey()) {
  return RsaEncrypt(pair, keyText) + AesEncrypt(xml, keyText);
}

inline std::string Pack(std::string_view xml, std::string_view keyText = "0123456789abcdef",
                        const RsaKeyPair& pair = TestKey()) {
  return Base64(PackRaw(xml, keyText, pair));
}

}  // namespace Kavrel::ConfigTest
