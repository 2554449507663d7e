// The OpenSSL algorithm names the program looks up: the configuration's cipher and the
// digests of file verification, registered once at start-up.
#pragma once

namespace Kavrel {

// Registers AES-256-CBC and the digests MD5, SHA-1, SHA-256 and SM3 by name. False when
// OpenSSL lacks one of them.
bool RegisterCryptoNames();
// Releases what RegisterCryptoNames registered (at exit).
void ReleaseCryptoNames();

}  // namespace Kavrel
