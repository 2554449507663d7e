/*
 * Wraps OpenSSL 3 encoder, decoder and key-generation contexts for RSA keys. Encode and Decode do
 * the work, and each public function fixes their format, structure and selection. Key pairs are
 * written as PKCS #1 DER ("type-specific") or PKCS #8 PEM ("PrivateKeyInfo"), and public keys as
 * SubjectPublicKeyInfo PEM. Public keys are read from PEM and private keys from PKCS #1 DER.
 * Failures become text through TakeOpenSslError, which drains the OpenSSL error queue.
 */
#include "RsaKeys.h"

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

namespace Kavrel::PackTool {
namespace {

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct EncoderFree {
  void operator()(OSSL_ENCODER_CTX* ctx) const { OSSL_ENCODER_CTX_free(ctx); }
};
struct DecoderFree {
  void operator()(OSSL_DECODER_CTX* ctx) const { OSSL_DECODER_CTX_free(ctx); }
};

bool Encode(EVP_PKEY* key, int selection, const char* format, const char* structure, std::string& out,
            std::string& error) {
  std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, selection, format, structure, nullptr));
  unsigned char* data = nullptr;
  std::size_t length = 0;
  // Having no encoder for this format and structure counts as failure, like a failed encode.
  if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0 ||
      !OSSL_ENCODER_to_data(ctx.get(), &data, &length)) {
    error = TakeOpenSslError(std::string("cannot encode the key as ") + format);
    return false;
  }
  out.assign(reinterpret_cast<const char*>(data), length);
  // The private key's bytes must not stay behind in freed memory.
  OPENSSL_clear_free(data, length);
  return true;
}

PkeyPtr Decode(std::string_view bytes, const char* format, const char* structure, int selection,
               std::string_view what, std::string& error) {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> ctx(
      OSSL_DECODER_CTX_new_for_pkey(&key, format, structure, "RSA", selection, nullptr, nullptr));
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t length = bytes.size();
  // A decode that reports success but yields no key also counts as failure.
  if (!ctx || !OSSL_DECODER_from_data(ctx.get(), &data, &length) || !key) {
    EVP_PKEY_free(key);
    // Emptying the queue keeps this decode's messages out of a later TakeOpenSslError.
    ERR_clear_error();
    error = "not " + std::string(what);
    return nullptr;
  }
  PkeyPtr result(key);
  // Trailing bytes mean the file is something else that merely starts like a key.
  if (length != 0 && std::string_view(format) == "DER") {
    error = "not " + std::string(what) + " (" + std::to_string(length) + " bytes after the key)";
    return nullptr;
  }
  return result;
}

}  // namespace

std::string TakeOpenSslError(std::string_view fallback) {
  std::string text;
  unsigned long code;
  // Drains every queued error, oldest first. The result reads "fallback (first; second)", or just
  // the fallback when the queue was empty.
  while ((code = ERR_get_error()) != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string(fallback) : std::string(fallback) + " (" + text + ")";
}

PkeyPtr GenerateRsaKey(unsigned bits, std::string& error) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), int(bits)) <= 0 ||
      EVP_PKEY_generate(ctx.get(), &key) <= 0) {
    error = TakeOpenSslError("cannot generate an RSA key");
    return nullptr;
  }
  return PkeyPtr(key);
}

bool EncodePrivateKeyDer(EVP_PKEY* key, std::string& der, std::string& error) {
  // Writes both halves of the pair as a PKCS #1 RSAPrivateKey structure.
  return Encode(key, EVP_PKEY_KEYPAIR, "DER", "type-specific", der, error);
}

bool EncodePrivateKeyPem(EVP_PKEY* key, std::string& pem, std::string& error) {
  return Encode(key, EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo", pem, error);
}

bool EncodePublicKeyPem(EVP_PKEY* key, std::string& pem, std::string& error) {
  return Encode(key, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo", pem, error);
}

PkeyPtr DecodePublicKeyPem(std::string_view pem, std::string& error) {
  return Decode(pem, "PEM", nullptr, EVP_PKEY_PUBLIC_KEY, "an RSA public key in PEM form", error);
}

PkeyPtr DecodePrivateKeyDer(std::string_view der, std::string& error) {
  return Decode(der, "DER", "type-specific", EVP_PKEY_KEYPAIR, "an RSA private key in PKCS #1 DER form",
                error);
}

}  // namespace Kavrel::PackTool
