#include "app/CryptoNames.h"

#include <openssl/evp.h>

namespace Kavrel {

bool RegisterCryptoNames() {
  const EVP_CIPHER* cipher = EVP_aes_256_cbc();
  const EVP_MD* digests[] = {EVP_md5(), EVP_sha1(), EVP_sha256(), EVP_sm3()};
  bool ok = cipher && EVP_add_cipher(cipher) == 1;
  for (const EVP_MD* digest : digests) ok = digest && EVP_add_digest(digest) == 1 && ok;
  return ok;
}

void ReleaseCryptoNames() {
  // OpenSSL 1.1 and later free their name tables themselves when the process ends
  // (EVP_cleanup is a no-op there); releasing them earlier would break look-ups of
  // threads that are still finishing.
}

}  // namespace Kavrel
