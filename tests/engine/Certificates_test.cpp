// The certificate operations and both certificate sets against the emulated stores: the
// built-in set from a resource table of test-made certificates, the CFCA set from the
// program's compiled-in data, the user's answers scripted.
#include "engine/Certificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/BuiltInCertificates.h"
#include "engine/CfcaCertificates.h"
#include "engine/CheckFixCFCA.h"
#include "platform/crypt32/CertStore.h"
#include "platform/kernel/Text.h"
#include "platform/resources/ResourceTable.h"
#include "platform/resources/Resources.h"
#include "platform/user/Modal.h"
#include "support/CertificateMaker.h"
#include "support/TempMachine.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;
using Kavrel::Test::CertificateKey;
using Kavrel::Test::CertificateTemplate;

// Answers every question with one fixed code and counts the questions. Because CA additions do not
// ask, `asked` counts only root prompts (4 for the built-in set).
class CountingModal : public IModalService {
 public:
  explicit CountingModal(int answer) : answer(answer) {}
  int Show(const ModalRequest&) override {
    ++asked;
    return answer;
  }
  int answer;
  int asked = 0;
};

// Builds a DER certificate with the given subject parts, an RSA-1024 key and a far expiry. On
// failure it records a test failure and returns an empty string, which AddCertificate rejects with
// E_FAIL.
std::string Make(std::vector<std::pair<std::string, std::string>> subject,
                 std::string notAfter = "20400101000000Z") {
  CertificateTemplate model;
  model.subject = std::move(subject);
  model.key = CertificateKey::Rsa1024;
  model.notAfter = std::move(notAfter);
  std::string error;
  auto made = Kavrel::Test::MakeCertificate(model, nullptr, &error);
  EXPECT_TRUE(made) << error;
  return made ? made->der : std::string();
}

class CertificatesTest : public testing::Test {
 protected:
  void SetUp() override {
    // By default every root prompt is accepted. Tests change `modal_->answer` or install their own
    // service.
    modal_ = std::make_shared<CountingModal>(IDYES);
    SetModalService(modal_);
  }
  void TearDown() override {
    SetModalService(nullptr);
    // Empties the program's own resources so that a later test does not find this test's "CERT"
    // table.
    SetOwnResourcesForTesting({});
  }

  // The program's "CERT" resources: one certificate per built-in entry with its common
  // name (in a table of the real set's shape), except those listed as empty.
  void GiveBuiltInResources(const std::vector<std::u16string_view>& empty = {}) {
    ResourceTableWriter table;
    for (const BuiltInCertificate& certificate : BuiltInCertificates()) {
      // A listed name still gets its resource, but with zero bytes, so only that certificate's
      // addition fails.
      const bool blank = std::find(empty.begin(), empty.end(), certificate.resourceName) != empty.end();
      const std::string der =
          blank ? std::string()
                : Make({{"C", "CN"}, {"O", "Test"}, {"CN", Utf16ToUtf8(certificate.commonName)}});
      // Each certificate is stored under type "CERT", named by the entry's resource name, language
      // 1033.
      table.Add(ResourceKey::Name(u"CERT"), ResourceKey::Name(WString(certificate.resourceName)), 1033, der);
    }
    SetOwnResourcesForTesting(table.Serialize());
  }

  // Passing the previous context to CertEnumCertificatesInStore frees it. The loop stops on the
  // null returned after the last certificate, so nothing is left to free.
  static int Count(const WCHAR* store) {
    HCERTSTORE opened = CertOpenSystemStoreW(0, store);
    int n = 0;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(opened, context))) ++n;
    CertCloseStore(opened, 0);
    return n;
  }

  // CERT_FIND_SUBJECT_STR_W matches a case-insensitive substring of the subject, so the first
  // certificate containing the text is removed. CertDeleteCertificateFromStore also frees the
  // found context.
  static void Delete(const WCHAR* store, const char16_t* subjectText) {
    HCERTSTORE opened = CertOpenSystemStoreW(0, store);
    PCCERT_CONTEXT found = CertFindCertificateInStore(opened, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                                      subjectText, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(CertDeleteCertificateFromStore(found));
    CertCloseStore(opened, 0);
  }

  // Each test gets its own TempMachine with empty stores, which the exact counts below rely on
  // (the CFCA test expects 0 at first).
  Kavrel::Test::TempMachine machine_;
  std::shared_ptr<CountingModal> modal_;
};

// Organization and common-name matching are exact and case-sensitive. Any other match value
// searches the subject text case-insensitively, so "CFCA Operation CA" finds "...CA1". An expired
// certificate is still found.
TEST_F(CertificatesTest, FindMatchesBySubjectTextCommonNameOrOrganization) {
  ASSERT_EQ(AddCertificate(Make({{"C", "CN"}, {"O", "CFCA Operation CA1"}}), u"CA"), S_OK);
  ASSERT_EQ(AddCertificate(Make({{"C", "CN"}, {"O", "NCC"}, {"CN", "NCC OPERATION CA 2"}}), u"CA"), S_OK);
  // Expired long ago: presence is all that counts.
  ASSERT_EQ(AddCertificate(Make({{"C", "CN"}, {"CN", "Old CA"}}, "20050101000000Z"), u"CA"), S_OK);
  struct Case {
    const char16_t* name;
    const char16_t* store;
    int match;
    HRESULT expected;
  };
  const Case cases[] = {
      {u"CFCA Operation CA", u"CA", kMatchOrganization, E_FAIL},  // only "...CA1" is there
      {u"CFCA Operation CA1", u"CA", kMatchOrganization, S_OK},
      {u"cfca operation ca1", u"CA", kMatchOrganization, E_FAIL},  // exact, case included
      {u"CFCA Operation CA", u"CA", kMatchSubjectText, S_OK},
      {u"NCC OPERATION CA", u"CA", kMatchCommonName, E_FAIL},
      {u"NCC OPERATION CA 2", u"CA", kMatchCommonName, S_OK},
      {u"ncc operation", u"CA", 7, S_OK},  // any other match: the subject text
      {u"NCC", u"CA", kMatchOrganization, S_OK},
      {u"Old CA", u"CA", kMatchCommonName, S_OK},
      {u"Old CA", u"ROOT", kMatchCommonName, E_FAIL},
      {u"Old CA", u"Bad\\Name", kMatchCommonName, E_FAIL},  // a store that cannot be opened
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindCertificate(c.name, c.store, c.match), c.expected)
        << Utf16ToUtf8(c.name) << " in " << Utf16ToUtf8(c.store) << " match " << c.match;
}

TEST_F(CertificatesTest, AddReportsDeclinedRootsAndBadBytes) {
  const std::string root = Make({{"C", "CN"}, {"CN", "A Root"}});
  modal_->answer = IDNO;
  // Declining the root prompt gives E_ABORT. Empty bytes, a certificate cut to 100 bytes, and an
  // empty store name each give E_FAIL.
  EXPECT_EQ(AddCertificate(root, u"ROOT"), E_ABORT);
  EXPECT_EQ(AddCertificate("", u"CA"), E_FAIL);
  EXPECT_EQ(AddCertificate(root.substr(0, 100), u"CA"), E_FAIL);
  EXPECT_EQ(AddCertificate(root, u""), E_FAIL);
  modal_->answer = IDYES;
  EXPECT_EQ(AddCertificate(root, u"ROOT"), S_OK);
  EXPECT_EQ(AddCertificate(root, u"ROOT"), S_OK);  // replaces it
  // Adding the same root twice leaves one copy.
  EXPECT_EQ(Count(u"ROOT"), 1);
}

// The built-in set is four roots and four CAs, and only the roots are asked about.
// RunBuiltInCertificates(false) restores the set after a root is removed, as the final check
// shows.
TEST_F(CertificatesTest, BuiltInSetIsInstalledOnceAndCheckedByExactCommonName) {
  GiveBuiltInResources();
  EXPECT_FALSE(CheckBuiltInCertificates());
  EXPECT_TRUE(InstallBuiltInCertificates());
  EXPECT_EQ(modal_->asked, 4);  // the four roots
  EXPECT_EQ(Count(u"ROOT"), 4);
  EXPECT_EQ(Count(u"CA"), 4);
  EXPECT_TRUE(CheckBuiltInCertificates());
  EXPECT_TRUE(RunBuiltInCertificates(true));
  // Installing again adds nothing.
  EXPECT_TRUE(InstallBuiltInCertificates());
  // The second installation still leaves eight certificates in all.
  EXPECT_EQ(Count(u"ROOT") + Count(u"CA"), 8);

  Delete(u"ROOT", u"NCC ROOT CA");
  EXPECT_FALSE(CheckBuiltInCertificates());
  EXPECT_TRUE(RunBuiltInCertificates(false));
  EXPECT_TRUE(CheckBuiltInCertificates());
}

TEST_F(CertificatesTest, ACertificateWhoseSubjectMerelyContainsTheNameSatisfiesOnlyTheInstallation) {
  GiveBuiltInResources();
  ASSERT_TRUE(InstallBuiltInCertificates());
  Delete(u"CA", u"NCC OPERATION CA");
  ASSERT_EQ(AddCertificate(Make({{"C", "CN"}, {"O", "NCC"}, {"CN", "NCC OPERATION CA 2"}}), u"CA"), S_OK);
  // Installation treats a subject that merely contains the name as present, so nothing is added
  // (CA stays at 4). The check wants the exact common name, so it keeps failing.
  EXPECT_FALSE(CheckBuiltInCertificates());
  EXPECT_TRUE(InstallBuiltInCertificates());
  EXPECT_EQ(Count(u"CA"), 4);  // the built-in one was not added
  EXPECT_EQ(FindCertificate(u"NCC OPERATION CA", u"CA", kMatchCommonName), E_FAIL);
  EXPECT_FALSE(CheckBuiltInCertificates());
}

TEST_F(CertificatesTest, ADeclinedRootStillAddsTheOthersAndReportsFalse) {
  GiveBuiltInResources();
  // The user declines only "NCC ROOT CA", the first root of the set.
  struct DeclineFirst : IModalService {
    int asked = 0;
    int Show(const ModalRequest& request) override {
      ++asked;
      // Declines only the prompt whose instruction contains "NCC ROOT CA" and accepts the rest.
      return request.instruction.find(u"NCC ROOT CA") != WString::npos ? IDNO : IDYES;
    }
  };
  auto modal = std::make_shared<DeclineFirst>();
  SetModalService(modal);
  // Every root is still asked about, three roots and all four CAs are added, and the run reports
  // false.
  EXPECT_FALSE(InstallBuiltInCertificates());
  EXPECT_EQ(modal->asked, 4);
  EXPECT_EQ(Count(u"ROOT"), 3);
  EXPECT_EQ(Count(u"CA"), 4);
  EXPECT_EQ(FindCertificate(u"NCC ROOT CA", u"ROOT", kMatchSubjectText), E_FAIL);
  EXPECT_EQ(FindCertificate(u"testROOTCA", u"ROOT", kMatchCommonName), S_OK);  // after it in order
}

TEST_F(CertificatesTest, AnEmptyOrMissingResourceFailsItsAdditionOnly) {
  GiveBuiltInResources({u"OPERATIONCA"});
  EXPECT_FALSE(InstallBuiltInCertificates());
  // Only OPERATIONCA fails, so 7 of 8 certificates are added.
  EXPECT_EQ(Count(u"ROOT") + Count(u"CA"), 7);
  SetOwnResourcesForTesting(ResourceTableWriter().Serialize());  // no "CERT" resources at all
  // With no "CERT" resources at all, the load yields an empty string and installation fails.
  EXPECT_EQ(LoadCertificateResource(u"ROOT_CA"), "");
  EXPECT_FALSE(InstallBuiltInCertificates());
}

TEST_F(CertificatesTest, CfcaKindChecksAndAddsTheFiveByExactOrganization) {
  CheckFixCFCA kind;
  EXPECT_EQ(kind.BeginCheck(), kCheckFailed);
  // This kind does its work in BeginCheck and BeginFix. Per-entry calls answer kCheckCannot.
  EXPECT_EQ(kind.CheckEntry(ConfigEntry{}), kCheckCannot);
  EXPECT_EQ(kind.FixEntry(ConfigEntry{}), kCheckCannot);

  // Declining the root stops before the others.
  modal_->answer = IDNO;
  // The root is asked about first. Declining it adds nothing at all, not even the four CAs.
  EXPECT_EQ(kind.BeginFix(), kCheckRootDeclined);
  EXPECT_EQ(Count(u"ROOT") + Count(u"CA"), 0);

  // A certificate whose organization only starts with a name does not stand in for it.
  ASSERT_EQ(AddCertificate(std::string(CertificateData("CFCA_OPERATION_CA1")), u"CA"), S_OK);
  modal_->answer = IDYES;
  // CFCA_OPERATION_CA1's organization begins with "CFCA Operation CA", yet CFCA_OPERATION_CA is
  // still added. The existing CA1 is replaced, so CA holds 4.
  EXPECT_EQ(kind.BeginFix(), kCheckInOrder);
  EXPECT_EQ(Count(u"ROOT"), 1);
  EXPECT_EQ(Count(u"CA"), 4);
  EXPECT_EQ(kind.BeginCheck(), kCheckInOrder);
  EXPECT_EQ(kind.BeginFix(), kCheckInOrder);
  // Once the root is present, BeginFix asks nothing more.
  EXPECT_EQ(modal_->asked, 2);  // the declined question and the accepted one
}

TEST_F(CertificatesTest, CompiledInCfcaCertificatesAreTheChainTheirTableDescribes) {
  // Issuer of each, by file name; expired ones are carried as they are.
  const std::pair<std::string_view, std::string_view> issuers[] = {{"CFCA_ROOT_CA", "CFCA_ROOT_CA"},
                                                                   {"CFCA_POLICY_CA", "CFCA_ROOT_CA"},
                                                                   {"CFCA_OPERATION_CA", "CFCA_POLICY_CA"},
                                                                   {"CFCA_OPERATION_CA1", "CFCA_ROOT_CA"},
                                                                   {"CFCA_OPERATION_CA2", "CFCA_ROOT_CA"}};
  // The root is its own issuer, so this also checks that it is self-signed.
  for (const auto& [file, issuer] : issuers) {
    const std::string der(CertificateData(file));
    ASSERT_FALSE(der.empty()) << file;
    EXPECT_TRUE(Kavrel::Test::SignedBy(der, std::string(CertificateData(issuer)))) << file;
  }
  // Every table entry must be found by its exact organization once its file is added.
  for (const CfcaCertificate& certificate : CfcaCertificates()) {
    ASSERT_EQ(AddCertificate(std::string(CertificateData(certificate.file)), u"CA"), S_OK);
    EXPECT_EQ(FindCertificate(certificate.organization, u"CA", kMatchOrganization), S_OK)
        << Utf16ToUtf8(certificate.organization);
  }
  // An unknown file name gives empty data.
  EXPECT_EQ(CertificateData("NO_SUCH"), "");
}

}  // namespace
}  // namespace Kavrel::Assistant
