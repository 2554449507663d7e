/*
 * Supplies the current wall-clock time in milliseconds and HMAC-SHA1 tokens as lower-case hex for
 * tests that sign page requests.
 */
#include "support/PageSigning.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>

#include "platform/kernel/HexText.h"

namespace Kavrel::Test {

long long PageTimeMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A SHA-1 digest is 20 bytes, so the token is 40 hex characters.
std::string PageToken(std::string_view key, std::string_view plain) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(plain.data()),
       plain.size(), digest, &size);
  return Platform::LowerHex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace Kavrel::Test
