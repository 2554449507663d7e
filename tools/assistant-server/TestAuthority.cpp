/*
 * Builds a certificate authority for one run with OpenSSL. Create makes two P-256 keys, a
 * self-signed authority certificate and a server certificate signed by it, and keeps all four
 * objects in the TestAuthority, whose destructor frees them. MakeCertificate fills in the version,
 * a random serial, the validity, the names and the extensions (through AddExtension), then signs.
 * WriteCaPem exports the authority certificate so that clients can trust it. NewServerContext
 * builds an SSL_CTX that presents the server certificate and key. Failures are reported as text
 * taken from the oldest entry in OpenSSL's error queue.
 */
#include "TestAuthority.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace AssistantServer {
namespace {

// Reports only the oldest queued error, then clears the whole queue so that a later failure does
// not print a stale reason. Longer messages are cut to fit the 256-byte buffer.
std::string OpenSslError(const char* what) {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  return std::string(what) + ": " + text;
}

// The serial gets 64 random bits. BN_RAND_TOP_ANY lets the top bit be zero, so the serial can be
// shorter than 8 bytes. The BIGNUM is freed on every path, including when BN_rand fails.
bool SetRandomSerial(X509* cert) {
  BIGNUM* bn = BN_new();
  bool ok = bn && BN_rand(bn, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

// The context names both issuer and subject, so that values such as "hash" (subject key
// identifier) and "keyid:always" (authority key identifier) can be computed from their keys.
// Because no config database is set, values cannot refer to config sections. X509_add_ext stores
// its own copy, so the local extension is always freed.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  bool ok = ext && X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `commonName`, signed by `issuerKey` as `issuer`
// (itself when null). Valid from a day ago, so that clock skew between the client
// and this process never matters, for thirty days.
X509* MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                      const std::pair<int, const char*>* extensions, size_t extensionCount) {
  X509* cert = X509_new();
  if (!cert) return nullptr;
  X509_NAME* name = X509_get_subject_name(cert);
  // Version 2 is the zero-based code for an X.509 v3 certificate, which extensions require. The &&
  // chain stops at the first failing step. notBefore is moved back 86400 seconds (one day) and
  // notAfter forward 2592000 seconds (30 days). A self-signed certificate gets its own subject as
  // its issuer name.
  bool ok = X509_set_version(cert, 2) == 1 && SetRandomSerial(cert) &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -24 * 3600) &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600) && X509_set_pubkey(cert, key) == 1 &&
            X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("Kavrel test"), -1, -1, 0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                                       -1, -1, 0) == 1 &&
            X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name) == 1;
  // For a self-signed certificate the certificate itself stands in as issuer, so any key
  // identifiers refer to its own key.
  for (size_t i = 0; ok && i < extensionCount; ++i)
    ok = AddExtension(cert, issuer ? issuer : cert, extensions[i].first, extensions[i].second);
  // Signs with the issuer's key, or with the certificate's own key when there is no issuer, using
  // SHA-256.
  ok = ok && X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

}  // namespace

// When it returns early, the partly built authority is destroyed through the unique_ptr. Its
// pointers start null, so the destructor frees only what was already made.
std::unique_ptr<TestAuthority> TestAuthority::Create(std::string& error) {
  std::unique_ptr<TestAuthority> authority(new TestAuthority);
  // P-256 keys: made in microseconds, and every TLS client accepts them.
  authority->caKey_ = EVP_EC_gen("P-256");
  authority->serverKey_ = EVP_EC_gen("P-256");
  if (!authority->caKey_ || !authority->serverKey_) {
    error = OpenSslError("key generation");
    return nullptr;
  }
  // pathlen:0 lets this authority sign end-entity certificates only, never another CA.
  static const std::pair<int, const char*> kCaExtensions[] = {
      {NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
      {NID_key_usage, "critical,keyCertSign,cRLSign"},
      {NID_subject_key_identifier, "hash"},
  };
  authority->caCert_ = MakeCertificate(authority->caKey_, "Kavrel Test Authority", nullptr, nullptr, kCaExtensions,
                                       std::size(kCaExtensions));
  if (!authority->caCert_) {
    error = OpenSslError("authority certificate");
    return nullptr;
  }
  static const std::pair<int, const char*> kServerExtensions[] = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_key_identifier, "hash"},
      {NID_authority_key_identifier, "keyid:always"},
      {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
  };
  // Must come after the authority certificate: the issuer name and authority key identifier are
  // taken from caCert_, and the signature from caKey_.
  authority->serverCert_ = MakeCertificate(authority->serverKey_, "127.0.0.1", authority->caCert_,
                                           authority->caKey_, kServerExtensions, std::size(kServerExtensions));
  if (!authority->serverCert_) {
    error = OpenSslError("server certificate");
    return nullptr;
  }
  return authority;
}

TestAuthority::~TestAuthority() {
  X509_free(serverCert_);
  EVP_PKEY_free(serverKey_);
  X509_free(caCert_);
  EVP_PKEY_free(caKey_);
}

// The PEM write result and the fclose result are combined, so an error that only shows when the
// buffer is flushed on close is still reported. fclose is called before ok is checked, so the file
// is closed on every path.
bool TestAuthority::WriteCaPem(const std::filesystem::path& file, std::string& error) const {
  FILE* out = std::fopen(file.c_str(), "w");
  if (!out) {
    error = "cannot write " + file.string();
    return false;
  }
  bool ok = PEM_write_X509(out, caCert_) == 1;
  ok = std::fclose(out) == 0 && ok;
  if (!ok) error = "cannot write " + file.string();
  return ok;
}

SSL_CTX* TestAuthority::NewServerContext(std::string& error) const {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // SSL_CTX_check_private_key confirms that the key matches the certificate. On any failure the
  // partly set-up context is freed and null is returned.
  if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(ctx, serverCert_) != 1 || SSL_CTX_use_PrivateKey(ctx, serverKey_) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    error = OpenSslError("TLS context");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // Clients that close without close_notify are normal here (and tested for).
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  return ctx;
}

}  // namespace AssistantServer
