// X.509 certificates made with OpenSSL for chosen names, keys, validity and issuers:
// the build's stand-in authority certificates (tools/kavrel-certgen) and the tests'
// fixtures. SM2 certificates are signed with SM3 and the standard distinguishing id
// "1234567812345678" (OpenSSL's default, an empty id, verifies neither way with it).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct evp_pkey_st;

namespace Kavrel::Test {

inline constexpr char kSm2DistinguishingId[] = "1234567812345678";

enum class CertificateKey { Sm2, Rsa1024, Rsa2048 };

struct CertificateTemplate {
  // Attributes in encoded order, by short name ("C", "O", "OU", "CN") or dotted OID, UTF-8.
  std::vector<std::pair<std::string, std::string>> subject;
  std::string serialHex = "01";
  std::string notBefore = "20200101000000Z";  // YYYYMMDDHHMMSSZ
  std::string notAfter = "20400101000000Z";
  CertificateKey key = CertificateKey::Rsa2048;
  bool authority = true;  // basic constraints CA:TRUE and certificate signing
};

struct MadeCertificate {
  std::string der;
  std::shared_ptr<evp_pkey_st> key;
};

// Signed by `issuer`'s key under its subject (self-signed when null); SHA-1 with RSA for
// RSA signers, SM3 with SM2 for SM2 ones. nullopt with a reason on failure.
std::optional<MadeCertificate> MakeCertificate(const CertificateTemplate& wanted, const MadeCertificate* issuer,
                                               std::string* error);

// Whether `der`'s signature verifies with the public key of `issuerDer` (SM2 with the id above).
bool SignedBy(const std::string& der, const std::string& issuerDer);

}  // namespace Kavrel::Test
