// kavrel-certs on a temporary machine root, and the stand-in authority certificates the
// build made: their names, validity, keys and chains as the program's tables have them.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/CertificateMaker.h"
#include "support/TempMachine.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;
using Kavrel::Test::RunTool;
using Kavrel::Test::ToolResult;

// Runs the built certificate tool with the given arguments, an empty standard input and only the
// given environment additions; the tests read status, out and err from the result.
ToolResult Certs(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  return RunTool((Kavrel::Test::BinDir() / "kavrel-certs").string(), args, "", env);
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The certificate folder sits beside the binaries folder, one level above BinDir().
fs::path StandInFolder() { return Kavrel::Test::BinDir().parent_path() / "authority-certificates"; }

// Walks one certificate through the user's and machine's stores: refused adds first, then an add,
// a listing, failed and real deletes, and an unknown command.
TEST(KavrelCertsTest, AddsListsAndDeletes) {
  Kavrel::Test::TempMachine machine;
  const fs::path dir = Kavrel::Test::MakeTempDir("kavrel-certs");
  // A certificate with an SM2 key and serial 0ABC; its subject is given most general part first,
  // and the listing below prints it in reverse, as "CN=Support CA, O=Kavrel, C=CN".
  Kavrel::Test::CertificateTemplate model;
  model.subject = {{"C", "CN"}, {"O", "Kavrel"}, {"CN", "Support CA"}};
  model.serialHex = "0ABC";
  model.key = Kavrel::Test::CertificateKey::Sm2;
  std::string error;
  // error is filled with the reason when nothing is made; the DER bytes are written to ca.cer.
  auto made = Kavrel::Test::MakeCertificate(model, nullptr, &error);
  ASSERT_TRUE(made) << error;
  std::ofstream(dir / "ca.cer", std::ios::binary) << made->der;
  // A file that is not DER at all, to see that a bad input is refused rather than stored.
  std::ofstream(dir / "junk.cer") << "not a certificate";

  // A fresh machine root starts with an empty ROOT store.
  EXPECT_NE(Certs({"list", "ROOT"}).out.find("0 certificate(s)"), std::string::npos);
  // The user's root asks first; headless, the answer is no unless told otherwise.
  ToolResult declined =
      Certs({"add", (dir / "ca.cer").string()}, {"TARNVIK_HEADLESS=1", "TARNVIK_ANSWER=no"});
  // A declined question ends with status 1, and headless the question text is written to err under
  // "modal: ".
  EXPECT_EQ(declined.status, 1);
  EXPECT_NE(declined.err.find("modal: "), std::string::npos);
  EXPECT_NE(declined.err.find("cancelled by the user"), std::string::npos);
  // The junk file is refused with status 1 even for the CA store, where no question stands in the
  // way.
  EXPECT_EQ(Certs({"add", (dir / "junk.cer").string(), "CA"}).status, 1);

  // Added to the CA store without a TARNVIK_ANSWER entry, and it succeeds, so the CA store asks
  // nothing.
  ToolResult added = Certs({"add", (dir / "ca.cer").string(), "CA"});
  ASSERT_EQ(added.status, 0) << added.err;
  // --user shows the store the add went to; the --machine listing below stays at 0, so an add
  // without a flag lands in the user's store.
  ToolResult listed = Certs({"list", "CA", "--user"});
  ASSERT_EQ(listed.status, 0);
  // The serial prints in lower-case hex with its leading zero kept (0ABC becomes 0abc), and issuer
  // equals subject.
  for (const char* line :
       {"Serial Number: 0abc\n", "Issuer: CN=Support CA, O=Kavrel, C=CN\n", " NotBefore: 2020-01-01 00:00\n",
        " NotAfter: 2040-01-01 00:00\n", "Subject: CN=Support CA, O=Kavrel, C=CN\n", "1 certificate(s)"})
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << " in\n" << listed.out;
  // The thumbprint is the 40 hex characters that follow the 17-character label "Cert Hash(sha1):
  // ".
  const std::size_t at = listed.out.find("Cert Hash(sha1): ");
  ASSERT_NE(at, std::string::npos);
  // The thumbprint is kept so the deletes below can name the certificate exactly.
  const std::string thumbprint = listed.out.substr(at + 17, 40);
  EXPECT_NE(Certs({"list", "CA", "--machine"}).out.find("0 certificate(s)"), std::string::npos);

  // A number that matches no certificate's thumbprint fails with status 1.
  EXPECT_EQ(Certs({"delete", "12345", "CA"}).status, 1);
  // The right thumbprint in the wrong store fails too.
  EXPECT_EQ(Certs({"delete", thumbprint, "CA", "--machine"}).status, 1);  // not there
  ToolResult deleted = Certs({"delete", thumbprint, "CA"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_NE(Certs({"list", "CA"}).out.find("0 certificate(s)"), std::string::npos);
  // An unknown command gives status 2, kept apart from status 1 for an operation that failed.
  EXPECT_EQ(Certs({"frobnicate"}).status, 2);
  fs::remove_all(dir);
}

// The build's stand-ins as the tables say: subject, issuer, validity, key kind, chain.
TEST(StandInCertificatesTest, MatchTheTablesOfTheRealOnes) {
  // Dates are YYMMDD, two digits each, as the date lambda below prints them.
  struct Expected {
    const char* file;
    const char* subject;  // one-line form, most general first
    const char* issuerFile;
    const char* notBefore;
    const char* notAfter;
    const char* key;  // "SM2" or "RSA"
    int bits;
  };
  // An issuerFile equal to file marks a self-signed root; each other entry names the certificate
  // that signed it, so the table also spells out each chain.
  const Expected table[] = {
      {"NXYSM2CACHILDTEST", "C=CN, O=RCBFCCSM2TEST, CN=NXYSM2CACHILDTEST", "TESTROOTCA", "190909", "240907",
       "SM2", 256},
      {"OPERATIONCA", "C=CN, O=NCC, CN=NCC OPERATION CA", "ROOT_CA", "091021", "391014", "RSA", 2048},
      {"RCBFCCSM2CACHILD", "C=CN, O=RCBFCC SM2, CN=RCBFCC SM2 CACHILD", "ROOTCA", "190912", "390907", "SM2",
       256},
      {"ROOT_CA", "C=CN, O=NCC, CN=NCC ROOT CA", "ROOT_CA", "091014", "491004", "RSA", 2048},
      {"ROOTCA", "C=CN, O=NRCAC, CN=ROOTCA", "ROOTCA", "120714", "420707", "SM2", 256},
      {"ROOTCA_RSA_170805", "C=CN, CN=RootCA_RSA_170805", "ROOTCA_RSA_170805", "170805", "470301", "RSA",
       1024},
      {"SUBCA_RSA_170804", "C=CN, CN=SubCA_RSA_170804", "ROOTCA_RSA_170805", "170805", "420327", "RSA", 2048},
      {"TESTROOTCA", "C=CN, O=NRCAC, CN=testROOTCA", "TESTROOTCA", "140715", "440707", "SM2", 256},
      {"CFCA_ROOT_CA", "C=CN, O=CFCA Root CA", "CFCA_ROOT_CA", "000612", "200612", "RSA", 1024},
      {"CFCA_POLICY_CA", "C=CN, O=CFCA Policy CA", "CFCA_ROOT_CA", "000612", "200612", "RSA", 1024},
      {"CFCA_OPERATION_CA", "C=CN, O=CFCA Operation CA", "CFCA_POLICY_CA", "000612", "200612", "RSA", 1024},
      {"CFCA_OPERATION_CA1", "C=CN, O=CFCA Operation CA1", "CFCA_ROOT_CA", "030828", "200612", "RSA", 1024},
      {"CFCA_OPERATION_CA2", "C=CN, O=CFCA Operation CA2", "CFCA_ROOT_CA", "041206", "191120", "RSA", 1024},
  };
  // A build with the deployment's own certificates has no stand-ins to look at.
  if (!fs::exists(StandInFolder())) GTEST_SKIP() << "no stand-ins in " << StandInFolder();
  // Each file is parsed from DER, then its subject, dates, key kind and size and signature
  // algorithm are compared, and its signature and issuer name are checked against its issuer's
  // file.
  for (const Expected& e : table) {
    SCOPED_TRACE(e.file);
    const std::string der = ReadFile(StandInFolder() / (std::string(e.file) + ".cer"));
    // d2i_X509 moves the pointer it is given past the bytes it read, so a copy is passed and der
    // itself stays intact.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                     X509_free);
    ASSERT_TRUE(x509);
    // The buffer takes at most 255 bytes of the printed name; the "", ", " separator flag yields
    // the one-line form the table uses.
    char subject[256] = "";
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, X509_get_subject_name(x509.get()), 0, XN_FLAG_SEP_CPLUS_SPC);
    const int n = BIO_read(bio, subject, sizeof subject - 1);
    BIO_free(bio);
    // BIO_read returns zero or a negative value when nothing was read, and that is taken as an
    // empty subject.
    EXPECT_EQ(std::string(subject, n > 0 ? n : 0), e.subject);
    // tm_year counts years from 1900, so % 100 gives the two-digit year: a notAfter of 2049-10-04
    // gives tm_year 149, then 49, month 9 + 1 = 10, and "491004".
    auto date = [](const ASN1_TIME* t) {
      std::tm tm{};
      ASN1_TIME_to_tm(t, &tm);
      char text[40];
      std::snprintf(text, sizeof text, "%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
      return std::string(text);
    };
    EXPECT_EQ(date(X509_get0_notBefore(x509.get())), e.notBefore);
    EXPECT_EQ(date(X509_get0_notAfter(x509.get())), e.notAfter);
    // get0 borrows the key from the certificate, so it is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(x509.get());
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(EVP_PKEY_is_a(key, e.key));
    EXPECT_EQ(EVP_PKEY_get_bits(key), e.bits);
    const int signature = X509_get_signature_nid(x509.get());
    // Every SM2 certificate in the table is signed with SM2-with-SM3 and every RSA one with SHA-1
    // and RSA, so the key kind alone picks the expected signature.
    EXPECT_EQ(signature, std::string(e.key) == "SM2" ? NID_SM2_with_SM3 : NID_sha1WithRSAEncryption);
    const std::string issuer = ReadFile(StandInFolder() / (std::string(e.issuerFile) + ".cer"));
    // A self-signed root is checked against its own bytes.
    EXPECT_TRUE(Kavrel::Test::SignedBy(der, issuer));
    const auto* q = reinterpret_cast<const unsigned char*>(issuer.data());
    std::unique_ptr<X509, decltype(&X509_free)> issuerX509(
        d2i_X509(nullptr, &q, static_cast<long>(issuer.size())), X509_free);
    ASSERT_TRUE(issuerX509);
    // X509_NAME_cmp returns 0 only when the certificate's issuer name equals the issuer file's
    // subject name, which links the chain by name as well as by signature.
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(x509.get()), X509_get_subject_name(issuerX509.get())), 0);
  }
}

}  // namespace
