// Signed check lists: the signature itself, and a signing deployment's loader.
#include "engine/ConfigSignature.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/Deployment.h"
#include "common/FeatureSwitches.h"
#include "engine/ConfigDocument.h"
#include "platform/kernel/Module.h"
#include "support/TempMachine.h"
#include "tests/engine/ConfigFixtures.h"

namespace Kavrel::Assistant {
namespace {

using ConfigTest::MakeRsaKeyPair;
using ConfigTest::RsaKeyPair;

// The list holds exactly one item, which is what Loads below counts when a list is accepted.
const char kList[] = "<checkitems version=\"3\"><item name=\"client\"/></checkitems>\n";

// Writes the pair's private key unencrypted (no cipher, no passphrase) into a memory BIO and
// copies the bytes out before BIO_free, since the data pointer belongs to the BIO.
std::string PrivatePem(const RsaKeyPair& pair) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, pair.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

// Function-local statics: each 2048-bit pair is made once per process, so every test signs and
// verifies with the same Bank key, and Other is an unrelated pair for the mismatch cases.
const RsaKeyPair& Bank() {
  static const RsaKeyPair pair = MakeRsaKeyPair(2048);
  return pair;
}
const RsaKeyPair& Other() {
  static const RsaKeyPair pair = MakeRsaKeyPair(2048);
  return pair;
}

// Signs with the Bank key unless told otherwise; a failed signing marks the test failed with the
// signer's error text and returns whatever out holds.
std::string Signed(const std::string& xml, const RsaKeyPair& pair = Bank()) {
  std::string out, error;
  EXPECT_TRUE(SignConfiguration(xml, PrivatePem(pair), &out, &error)) << error;
  return out;
}

TEST(ConfigSignatureTest, OnlyTheBanksSignatureOverTheWholeListIsValid) {
  const std::string good = Signed(kList);
  std::string tampered = good;
  // Same length as "client", so only the content changes, not the size of the list.
  tampered.replace(tampered.find("client"), 6, "tampan");
  std::string cut = good;
  cut.erase(cut.find("<item"), 22);
  // Where the signature comment starts; the base64 case keeps the text before it and puts a
  // comment with a non-base64 body in its place.
  const std::size_t comment = good.find("<!--");
  // Blanks after the signature still verify, but any other text after it counts as no signature; a
  // body that does not decode is a mismatch, and a key that cannot be read gives kBadKey.
  const struct {
    const char* what;
    std::string text;
    std::string key;
    SignatureCheck expected;
  } cases[] = {
      {"signed by the bank", good, Bank().publicPem, SignatureCheck::kValid},
      {"blanks after the signature", good + "\n \r\n", Bank().publicPem, SignatureCheck::kValid},
      {"another key's public half", good, Other().publicPem, SignatureCheck::kMismatch},
      {"signed by another key", Signed(kList, Other()), Bank().publicPem, SignatureCheck::kMismatch},
      {"a changed attribute", tampered, Bank().publicPem, SignatureCheck::kMismatch},
      {"an item taken out", cut, Bank().publicPem, SignatureCheck::kMismatch},
      {"no signature", kList, Bank().publicPem, SignatureCheck::kMissing},
      {"text after the signature", good + "<x/>", Bank().publicPem, SignatureCheck::kMissing},
      {"a signature that is not base64", good.substr(0, comment) + "<!-- kavrel-signature rsa-sha256 @@@@ -->",
       Bank().publicPem, SignatureCheck::kMismatch},
      {"no usable key", good, "not a key", SignatureCheck::kBadKey},
  };
  for (const auto& c : cases) EXPECT_EQ(VerifyConfigSignature(c.text, c.key), c.expected) << c.what;
}

TEST(ConfigSignatureTest, SigningAgainReplacesTheSignature) {
  const std::string once = Signed(kList);
  const std::string twice = Signed(once);
  // find and rfind agree only when the marker appears exactly once, so the old signature was
  // replaced, not kept under a new one.
  EXPECT_EQ(twice.find("kavrel-signature"), twice.rfind("kavrel-signature"));
  EXPECT_EQ(VerifyConfigSignature(twice, Bank().publicPem), SignatureCheck::kValid);
  std::string out, error;
  EXPECT_FALSE(SignConfiguration(kList, Bank().publicPem, &out, &error));  // a public key cannot sign
}

class SigningDeploymentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = Kavrel::Test::MakeTempDir("kavrel-signing");
    SetFeatureSwitch(kSwitchEncryptedConfig, 1);
  }
  void TearDown() override {
    SetFeatureSwitch(kSwitchEncryptedConfig, 0);
    SetDeploymentFileForTesting({});
    std::filesystem::remove_all(dir_);
  }
  // Writes the transport private key, the Bank public key and a deployment.ini naming them; the
  // signing_public_key line is only there when signing is asked for.
  void Deploy(bool signing) {
    std::ofstream(dir_ / "list.der", std::ios::binary) << ConfigTest::TestKey().privateDer;
    std::ofstream(dir_ / "signing.pem", std::ios::binary) << Bank().publicPem;
    std::ofstream(dir_ / "deployment.ini") << "[deployment]\nrsa_private_key=list.der\n"
                                           << (signing ? "signing_public_key=signing.pem\n" : "");
    SetDeploymentFileForTesting(dir_ / "deployment.ini");
  }
  // Parses the packed list into a fresh document that is never published; true only when parsing
  // succeeds and exactly one item came out.
  static bool Loads(const std::string& xml) {
    ConfigDocument document;
    return document.ParseConfiguration(ConfigTest::Pack(xml)) && document.GetItemCount() == 1;
  }
  static std::string LogText() {
    std::ifstream in(Platform::HostProgramFolder() / "Log.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  Kavrel::Test::TempMachine machine_;
  std::filesystem::path dir_;
};

TEST_F(SigningDeploymentTest, RefusesListsWithoutTheBanksSignatureAndSaysWhy) {
  Deploy(true);
  // A list made with what every installation holds (the transport key) but unsigned.
  const std::size_t logBefore = LogText().size();
  // Searching from the log's earlier size keeps messages of earlier tests from matching.
  EXPECT_FALSE(Loads(kList));
  EXPECT_NE(LogText().find("no signature", logBefore), std::string::npos);
  EXPECT_FALSE(Loads(Signed(kList, Other())));
  EXPECT_NE(LogText().find("signature does not match the list", logBefore), std::string::npos);
  EXPECT_TRUE(Loads(Signed(kList)));
}

// Without signing_public_key no signature is checked: unsigned lists and lists signed by another
// key load alike.
TEST_F(SigningDeploymentTest, WithoutTheSettingSignedAndUnsignedListsLoad) {
  Deploy(false);
  EXPECT_TRUE(Loads(kList));
  EXPECT_TRUE(Loads(Signed(kList)));
  EXPECT_TRUE(Loads(Signed(kList, Other())));
}

}  // namespace
}  // namespace Kavrel::Assistant
