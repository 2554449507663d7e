// Packing a check list for the assistant server: base64 of [the key text encrypted
// with RSA (PKCS #1 v1.5) under the program's public key, exactly the modulus size]
// followed by [the document encrypted with AES-256-CBC, PKCS #7 padding], the AES key
// and IV taken from the 64-byte buffer the program builds from the key text.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace Kavrel::PackTool {

// A fresh key text: 32 characters of the base64 alphabet from 24 random bytes (192
// bits). Printable on purpose: the program receives it as a key "text", and a zero
// byte inside would cut it short for any reader that treats it as a C string. With
// 32 characters the AES key is the whole text, the IV its first 16 characters.
bool MakeKeyText(std::string& keyText, std::string& error);

// Packs `document` with the given key text for the holder of `publicKey`'s private key.
bool PackConfiguration(std::string_view document, EVP_PKEY* publicKey, std::string_view keyText,
                       std::string& body, std::string& error);

// The check list inside a packed body. Fails unless it decrypts to a whole check list
// the program can load: a wrong key, a cut or damaged body gives an error here rather
// than a partial text.
bool UnpackConfiguration(std::string_view body, std::string_view privateKeyDer, std::string& document,
                         std::string& error);

}  // namespace Kavrel::PackTool
