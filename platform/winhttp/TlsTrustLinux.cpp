#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "platform/winhttp/CurlTrustLinux.h"
#include "platform/winhttp/TlsTrust.h"

namespace Kavrel::Platform {
namespace {

std::mutex g_lock;

// Built on first use and never destroyed: transfers of threads still running while
// the process exits may ask for it.
std::filesystem::path& Extra() {
  static auto* extra = new std::filesystem::path();
  return *extra;
}

// libcurl has loaded the system's authorities into the context; add ours beside them.
CURLcode AddExtraAuthorities(CURL*, void* sslContext, void*) {
  const std::filesystem::path file = ExtraTrustedAuthorities();
  if (file.empty()) return CURLE_OK;
  BIO* bio = BIO_new_file(file.c_str(), "r");
  if (!bio) return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!infos) return CURLE_OK;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509) X509_STORE_add_cert(store, info->x509);  // a duplicate is harmless
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return CURLE_OK;
}

}  // namespace

void SetExtraTrustedAuthorities(const std::filesystem::path& pemFile) {
  std::lock_guard<std::mutex> lock(g_lock);
  Extra() = pemFile;
}

std::filesystem::path ExtraTrustedAuthorities() {
  std::lock_guard<std::mutex> lock(g_lock);
  return Extra();
}

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

CURLcode ApplyTrustedAuthorities(CURL* easy) {
  CURLcode rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &AddExtraAuthorities);
  return rc;
}

}  // namespace Kavrel::Platform
