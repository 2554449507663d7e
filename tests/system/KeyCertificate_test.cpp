// The certificate summary, and reading a key's certificate through a provider served by
// a SoftHSM token made for the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "KeyFixtures.h"
#include "platform/crypt/CryptProviders.h"
#include "platform/kernel/Text.h"
#include "system/CertificateSummary.h"
#include "system/KeyCertificate.h"

using namespace Kavrel;
using namespace KeyFixtures;
using Platform::Utf16ToUtf8;

namespace {

// Dates and the 90-day rule read local time: the tests fix the zone.
class UtcZone : public ::testing::Environment {
 public:
  // tzset must follow setenv for the C library to reread the zone. As a global environment, this
  // runs once before any test.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};
// Registering in a static initializer adds the environment before main calls RUN_ALL_TESTS. Google
// Test takes ownership of the object.
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcZone);

// Builds and signs a certificate from the template, then returns its summary as UTF-8 so that
// expectations can be plain strings.
std::string Summary(const CertificateTemplate& model, std::time_t now) {
  const Der der = MakeCertificate(model);
  return Utf16ToUtf8(System::SummarizeCertificate(der, now));
}

TEST(CertificateSummary, FieldsInOrder) {
  CertificateTemplate model;
  model.serial = {0x0a, 0x02, 0x01};  // CryptoAPI keeps 01 02 0A, least significant first
  model.notBefore = 1457395200;       // 2016-03-08
  model.notAfter = 1520467200;        // 2018-03-08
  model.subject = {{"C", "CN"}, {"O", "Kavrel Bank"}, {"OU", "Customers"}, {"CN", "051@Zhang San@12345678"}};
  // The summary has semicolon-separated fields: the serial in hex, the issuer, the subject with
  // attributes in reverse order, the user type, and the validity range. A now of 1600000000 is
  // past the notAfter of 1520467200, so the expired suffix ends the summary.
  EXPECT_EQ(Summary(model, 1600000000),
            "0a0201;CN=Test CA, O=Kavrel Test CA, C=CN;CN=051@Zhang San@12345678, OU=Customers, O=Kavrel Bank, "
            "C=CN;2;2016年03月08日到2018年03月08日,已过期!");
}

TEST(CertificateSummary, SerialKeepsItsSignOctet) {
  CertificateTemplate model;
  // The leading 00 that DER needs to keep 0x80 positive also shows in the hex serial.
  model.serial = {0x00, 0x80};
  EXPECT_TRUE(Summary(model, std::time(nullptr)).starts_with("0080;"));
}

TEST(CertificateSummary, NamesQuoteWhatWouldEndThem) {
  CertificateTemplate model;
  model.subject = {{"C", "CN"}, {"O", "Kavrel; Bank, Ltd"}, {"CN", "A \"B\""}, {"emailAddress", "a@b.cn"}};
  const std::string summary = Summary(model, std::time(nullptr));
  // Values that contain a separator are quoted and their inner quotes doubled. emailAddress is
  // shown as E, and it comes first because the order is reversed.
  EXPECT_NE(summary.find(";E=a@b.cn, CN=\"A \"\"B\"\"\", O=\"Kavrel; Bank, Ltd\", C=CN;"), std::string::npos)
      << summary;
}

TEST(CertificateSummary, EndDateMarksByTimeLeft) {
  const std::time_t now = std::time(nullptr);
  // Seconds left before notAfter, measured against the 90-day bound of 90 × 86400 = 7,776,000 s.
  // One second more than that gives the plain day suffix. Exactly 7,776,000 down to 1 gives the
  // expiring mark, and 0 or less gives the expired mark.
  const struct {
    std::int64_t left;
    const char* suffix;
  } cases[] = {
      {7'776'001, "日"}, {7'776'000, "日,即将过期..."}, {1, "日,即将过期..."}, {0, "日,已过期!"}, {-86400, "日,已过期!"},
  };
  for (const auto& c : cases) {
    CertificateTemplate model;
    model.notAfter = now + c.left;
    const std::string summary = Summary(model, now);
    EXPECT_TRUE(summary.ends_with(c.suffix)) << c.left << ": " << summary;
    // For more than 7,776,000 s left, no marker may appear anywhere in the summary.
    EXPECT_EQ(summary.find("过期"), c.left > 7'776'000 ? std::string::npos : summary.find("过期")) << c.left;
  }
}

TEST(CertificateSummary, UserTypeFromTheCommonName) {
  const struct {
    const char16_t* subject;
    const char16_t* type;
  } cases[] = {
      {u"CN=0123458", u"2"},          // index 6 is "8"
      {u"CN=0123457", u"1"},
      {u"CN=0123458, O=Bank", u"1"},  // one blank cuts one character: index 6 is ","
      {u"CN=  01238x", u"1"},         // two blanks cut from the start: "238x" is too short
      {u"O=Bank", u"1"},
      {u"CN", u"1"},
      {u"CN=012345", u"1"},
  };
  for (const auto& c : cases) EXPECT_EQ(System::UserTypeOf(c.subject), c.type) << Utf16ToUtf8(c.subject);
  // Bytes that do not parse as a certificate give an empty summary rather than a partial one.
  EXPECT_EQ(System::SummarizeCertificate(Der{0x30, 0x03, 0x01, 0x01, 0x00}, 0), u"");
}

class KeyProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped, not failed, when the SoftHSM module or softhsm2-util is missing.
    if (!SoftToken::Available()) GTEST_SKIP() << "SoftHSM is not installed";
  }
  // The default name matches the provider that each test registers.
  std::string Read(const char16_t* provider = u"Kavrel Test CSP") {
    return Utf16ToUtf8(System::ReadKeyCertificate(provider));
  }
  Kavrel::Test::TempMachine machine_;
  // Declared after machine_, so the token folder is removed before the machine root.
  SoftToken tokens_;
};

// A null keyUsage leaves the certificate without that extension.
CertificateTemplate Named(const std::string& cn, const char* keyUsage = nullptr) {
  CertificateTemplate model;
  model.subject = {{"C", "CN"}, {"CN", cn}};
  model.keyUsage = keyUsage;
  return model;
}

std::vector<TokenObjectSpec> ContainerA() {
  // A signature key with its certificate, and an exchange certificate whose key shows
  // only after login (its key usage says exchange).
  return {
      {TokenObjectSpec::publicKey, "\x01", "KeyA", {}, false},
      {TokenObjectSpec::certificate, "\x01", "KeyA", MakeCertificate(Named("Signer A", "digitalSignature"))},
      {TokenObjectSpec::certificate, "\x02", "KeyA", MakeCertificate(Named("Exchange A", "keyEncipherment"))},
  };
}

TEST_F(KeyProviderTest, TheExchangeCertificateOfAContainerWins) {
  tokens_.AddToken("Kavrel Key", ContainerA());
  RegisterProvider(u"Kavrel Test CSP", kSoftHsmModule);
  // Container A has a signature certificate and an exchange one, and the exchange certificate is
  // the one summarized.
  EXPECT_NE(Read().find(";CN=Exchange A, C=CN;"), std::string::npos) << Read();
}

TEST_F(KeyProviderTest, ALaterContainerWins) {
  auto objects = ContainerA();
  // KeyB's objects come after KeyA's on the token, and KeyB's signature certificate replaces
  // KeyA's exchange certificate.
  objects.push_back({TokenObjectSpec::publicKey, "\x05", "KeyB", {}, false});
  objects.push_back({TokenObjectSpec::certificate, "\x05", "KeyB", MakeCertificate(Named("Signer B"))});
  tokens_.AddToken("Kavrel Key", objects);
  RegisterProvider(u"Kavrel Test CSP", kSoftHsmModule);
  EXPECT_NE(Read().find(";CN=Signer B, C=CN;"), std::string::npos) << Read();
}

TEST_F(KeyProviderTest, ACertificateThatDoesNotParseIsSkipped) {
  // The unparsable certificate under id 02 belongs to an exchange key and would otherwise win, so
  // skipping it leaves Signer A.
  tokens_.AddToken("Kavrel Key", {
      {TokenObjectSpec::publicKey, "\x01", "KeyA", {}, false},
      {TokenObjectSpec::certificate, "\x01", "KeyA", MakeCertificate(Named("Signer A"))},
      {TokenObjectSpec::publicKey, "\x02", "KeyA", {}, true},
      {TokenObjectSpec::certificate, "\x02", "KeyA", Der{0x30, 0x82, 0x01, 0x00, 0xff}},
  });
  RegisterProvider(u"Kavrel Test CSP", kSoftHsmModule);
  EXPECT_NE(Read().find(";CN=Signer A, C=CN;"), std::string::npos) << Read();
}

TEST_F(KeyProviderTest, NothingToShowIsAnEmptySummary) {
  tokens_.AddToken("Empty Key", {{TokenObjectSpec::publicKey, "\x01", "KeyA", {}, true}});
  RegisterProvider(u"Kavrel Test CSP", kSoftHsmModule);
  EXPECT_EQ(Read(), "");                      // a token without certificates
  EXPECT_EQ(Read(u"Not Installed CSP"), "");  // a provider that is not installed
  // A file that exists but is not a loadable module, registered as a provider's image.
  const auto notAModule = Kavrel::Test::MakeTempDir() / "csp.dll";
  std::ofstream(notAModule) << "not a module";
  RegisterProvider(u"Broken CSP", notAModule);
  EXPECT_EQ(Read(u"Broken CSP"), "");
}

// CryptoAPI's behaviour where the summary does not look: errors, short buffers and
// outputs left as they were.
TEST_F(KeyProviderTest, ProviderCallsAnswerAsCryptoApi) {
  using namespace Kavrel::Platform;
  tokens_.AddToken("Kavrel Key", {
      {TokenObjectSpec::publicKey, "\x01", "KeyA", {}, false},
      {TokenObjectSpec::certificate, "\x01", "KeyA", MakeCertificate(Named("Signer A"))},
  });
  RegisterProvider(u"Kavrel Test CSP", kSoftHsmModule);
  RegisterProvider(u"Broken CSP", "/nonexistent/module.so");
  // A value that no acquire returns. Comparing against it after the three failures shows that a
  // failed acquire leaves the output untouched.
  const HCRYPTPROV kSentinel = 0x5e17;
  HCRYPTPROV provider = kSentinel;
  // An unknown provider name, a module that cannot load, and an unknown container each fail with
  // their own error.
  EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, u"Not Installed CSP", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
  EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, u"Broken CSP", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_PROV_DLL_NOT_FOUND);
  EXPECT_FALSE(CryptAcquireContextW(&provider, u"Kavrel Key\\Nope", u"Kavrel Test CSP", PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  EXPECT_EQ(provider, kSentinel);

  ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, u"Kavrel Test CSP", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  BYTE name[64];
  // Four bytes cannot hold the name, so the call fails with ERROR_MORE_DATA. It sets size to what
  // is needed: the string plus its null.
  DWORD size = 4;
  EXPECT_FALSE(CryptGetProvParam(provider, PP_ENUMCONTAINERS, name, &size, CRYPT_FIRST));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof "Kavrel Key\\KeyA");
  size = sizeof name;
  ASSERT_TRUE(CryptGetProvParam(provider, PP_ENUMCONTAINERS, name, &size, CRYPT_FIRST));
  EXPECT_STREQ(reinterpret_cast<char*>(name), "Kavrel Key\\KeyA");
  size = sizeof name;
  // The token holds a single container, so CRYPT_NEXT finds nothing left.
  EXPECT_FALSE(CryptGetProvParam(provider, PP_ENUMCONTAINERS, name, &size, CRYPT_NEXT));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(CryptReleaseContext(provider, 0));
  // A released handle is no longer valid, so a second release fails.
  EXPECT_FALSE(CryptReleaseContext(provider, 0));

  ASSERT_TRUE(CryptAcquireContextW(&provider, u"Kavrel Key\\KeyA", u"Kavrel Test CSP", PROV_RSA_FULL, 0));
  HCRYPTKEY key = 0;
  // KeyA's only public key was made with exchange false, so there is no exchange key and only the
  // signature key is found.
  EXPECT_FALSE(CryptGetUserKey(provider, AT_KEYEXCHANGE, &key));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  ASSERT_TRUE(CryptGetUserKey(provider, AT_SIGNATURE, &key));
  size = 0;
  // A null buffer asks only for the size.
  EXPECT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0));
  const Der expected = MakeCertificate(Named("Signer A"));
  EXPECT_GT(size, 100u);
  std::vector<BYTE> certificate(size);
  EXPECT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, certificate.data(), &size, 0));
  // A DER certificate begins with the SEQUENCE tag.
  EXPECT_EQ(certificate[0], 0x30);
  EXPECT_TRUE(CryptDestroyKey(key));
  EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

}  // namespace
