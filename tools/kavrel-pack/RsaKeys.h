// The check list's RSA key pair: made here, the private half kept by the program
// (PKCS #1 DER, RSAPrivateKey), the public half by the bank's server side (PEM,
// SubjectPublicKeyInfo).
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace Kavrel::PackTool {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

constexpr unsigned kDefaultKeyBits = 4096;
constexpr unsigned kMinimumKeyBits = 2048;
// The signing key pair of signed check lists.
constexpr unsigned kSigningKeyBits = 3072;

// A fresh RSA key pair; null with `error` set on failure.
PkeyPtr GenerateRsaKey(unsigned bits, std::string& error);

// The private key as PKCS #1 DER, and the public key as a PEM SubjectPublicKeyInfo.
bool EncodePrivateKeyDer(EVP_PKEY* key, std::string& der, std::string& error);
bool EncodePublicKeyPem(EVP_PKEY* key, std::string& pem, std::string& error);
// The private key as a PEM PKCS #8 PrivateKeyInfo (the signing key's form).
bool EncodePrivateKeyPem(EVP_PKEY* key, std::string& pem, std::string& error);

// An RSA public key from PEM (SubjectPublicKeyInfo, or PKCS #1 "RSA PUBLIC KEY").
PkeyPtr DecodePublicKeyPem(std::string_view pem, std::string& error);
// An RSA private key from PKCS #1 DER, the only form the program reads.
PkeyPtr DecodePrivateKeyDer(std::string_view der, std::string& error);

// OpenSSL's queued errors as one text (and the queue cleared); `fallback` when empty.
std::string TakeOpenSslError(std::string_view fallback);

}  // namespace Kavrel::PackTool
