/*
 * Builds X.509 certificates with OpenSSL from a template, either self-signed or signed by a
 * certificate made earlier, and checks whether one certificate verifies against another's key.
 * MakeCertificate generates a key and fills in version, serial, validity, public key, subject and
 * issuer name. It then adds CA or end-entity extensions, signs, and returns the DER with the new
 * key. The issuer's DER is parsed back only for its subject name and as extension context. SM2
 * keys take the SM3 path with the fixed distinguishing id when signing and when verifying.
 */
#include "support/CertificateMaker.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace Kavrel::Test {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Reports the first queued OpenSSL error with the failing step, then clears the queue so later
// messages are not stale; returning nullopt_t lets callers return it directly as an empty
// optional.
std::nullopt_t Fail(std::string* error, const char* what) {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  if (error) *error = std::string(what) + ": " + text;
  return std::nullopt;
}

// Returns null when the DER is not a certificate; d2i_X509 advances p, which is why a local
// pointer copy is passed.
X509Ptr Parse(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// An unlisted kind yields nullptr, which MakeCertificate reports as a key generation failure.
EVP_PKEY* NewKey(CertificateKey kind) {
  switch (kind) {
    case CertificateKey::Sm2:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    case CertificateKey::Rsa1024:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    case CertificateKey::Rsa2048:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  }
  return nullptr;
}

bool IsSm2(EVP_PKEY* key) { return EVP_PKEY_is_a(key, "SM2"); }

// BN_hex2bn returns the number of hex digits read, so an empty or non-hex serial fails; "01" gives
// serial 1.
bool SetSerial(X509* cert, const std::string& hex) {
  BIGNUM* bn = nullptr;
  const bool ok =
      BN_hex2bn(&bn, hex.c_str()) > 0 && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

// The context names issuer and subject so that "hash" and "keyid:always" can compute key
// identifiers from those certificates.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  const bool ok = ext && X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// SM2 signs with SM3 and the standard id; RSA with SHA-1.
bool Sign(X509* cert, EVP_PKEY* key) {
  // Non-SM2 keys are signed directly with SHA-1; only SM2 needs the id attached through an
  // explicit signing context.
  if (!IsSm2(key)) return X509_sign(cert, key, EVP_sha1()) > 0;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pkey = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  bool ok =
      md && pkey && EVP_PKEY_CTX_set1_id(pkey, kSm2DistinguishingId, std::strlen(kSm2DistinguishingId)) > 0;
  if (ok) {
    EVP_MD_CTX_set_pkey_ctx(md, pkey);  // the context owns nothing; freed below
    ok = EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 && X509_sign_ctx(cert, md) > 0;
  }
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pkey);
  return ok;
}

}  // namespace

std::optional<MadeCertificate> MakeCertificate(const CertificateTemplate& wanted, const MadeCertificate* issuer,
                                               std::string* error) {
  MadeCertificate made;
  made.key.reset(NewKey(wanted.key), EVP_PKEY_free);
  if (!made.key) return Fail(error, "key generation");
  X509Ptr issuerCert = issuer ? Parse(issuer->der) : nullptr;
  if (issuer && !issuerCert) return Fail(error, "issuer certificate");
  X509Ptr cert(X509_new());
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version value 2 means X.509 v3; the && chain stops at the first failing field.
  bool ok = cert && X509_set_version(cert.get(), 2) == 1 && SetSerial(cert.get(), wanted.serialHex) &&
            ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), wanted.notBefore.c_str()) == 1 &&
            ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), wanted.notAfter.c_str()) == 1 &&
            X509_set_pubkey(cert.get(), made.key.get()) == 1;
  for (const auto& [field, value] : wanted.subject)
    ok = ok && X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.data()),
                                          static_cast<int>(value.size()), -1, 0) == 1;
  // For a self-signed certificate the issuer name is copied from its own subject, so the subject
  // entries must be added before this line.
  X509* signer = issuerCert ? issuerCert.get() : cert.get();
  ok = ok && X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1;
  if (!ok) return Fail(error, "certificate fields");
  // Authorities get CA:TRUE with certificate and CRL signing; other certificates get only
  // CA:FALSE.
  ok = wanted.authority ? AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                            AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign")
                      : AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
  ok = ok && AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The authority key identifier is added only when an issuer exists, since it is taken from the
  // issuer's key.
  if (issuerCert) ok = ok && AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (!ok) return Fail(error, "extensions");
  // The issuer's private key signs when given; otherwise the new key signs itself.
  if (!Sign(cert.get(), issuer ? issuer->key.get() : made.key.get())) return Fail(error, "signing");
  unsigned char* out = nullptr;
  const int length = i2d_X509(cert.get(), &out);
  if (length <= 0) return Fail(error, "encoding");
  made.der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
  OPENSSL_free(out);
  return made;
}

bool SignedBy(const std::string& der, const std::string& issuerDer) {
  X509Ptr cert = Parse(der);
  X509Ptr issuer = Parse(issuerDer);
  if (!cert || !issuer) return false;
  EVP_PKEY* key = X509_get0_pubkey(issuer.get());
  if (!key) return false;
  // An SM2 signature verifies only with the same distinguishing id used when signing, so the id is
  // attached to the certificate before X509_verify.
  if (IsSm2(key)) {
    ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
    if (!id || ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kSm2DistinguishingId),
                                     static_cast<int>(std::strlen(kSm2DistinguishingId))) != 1) {
      ASN1_OCTET_STRING_free(id);
      return false;
    }
    X509_set0_distinguishing_id(cert.get(), id);  // the certificate owns it now
  }
  const bool ok = X509_verify(cert.get(), key) == 1;
  // Leaves no errors queued from a failed verify to be misreported by a later Fail.
  ERR_clear_error();
  return ok;
}

}  // namespace Kavrel::Test
