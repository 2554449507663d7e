// Transport encryption of the check list. The server sends one base64 text whose bytes
// are an RSA key block (PKCS #1 v1.5, exactly the modulus size) followed by the document
// encrypted with AES-256-CBC (PKCS #7 padding). The key block holds a key text K; a
// 64-byte buffer is filled by repeating K from its first byte (or with K's first 64
// bytes); the AES key is bytes 0-31 of it and the IV bytes 0-15.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Kavrel::Assistant {

constexpr std::size_t kConfigKeyBufferSize = 64;

// The 64-byte key buffer made from a key text (empty for an empty key text).
std::array<std::uint8_t, kConfigKeyBufferSize> MakeConfigKeyBuffer(std::string_view keyText);

// Decrypts a body with the private key (PKCS #1 DER, RSAPrivateKey). The plaintext, or
// an empty text when the body is not base64, is shorter than one key block, its key
// block does not decrypt or holds an empty key text, or there is no ciphertext. A
// ciphertext whose last block does not decrypt (cut or altered) gives the text before
// it, exactly as the loader would parse it.
std::string DecryptConfiguration(std::string_view base64Body, std::string_view privateKeyDer);

// The deployment's private key (rsa_private_key of deployment.ini), read on each call;
// empty when it is not configured or cannot be read. Never logged.
std::string ReadDeploymentPrivateKey();

// DecryptConfiguration with the deployment's private key, which is wiped from memory
// afterwards. Empty when there is no usable key.
std::string DecryptWithDeploymentKey(std::string_view base64Body);

}  // namespace Kavrel::Assistant
