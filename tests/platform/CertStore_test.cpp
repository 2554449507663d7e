// The emulated certificate stores: where certificates are kept in the registry, what a
// store shows of hostile registry contents, searching subjects, adding with the user's
// confirmation for trusted roots, and the text forms of names.
#include "platform/crypt32/CertStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypt32/CertBlob.h"
#include "platform/kernel/Elevation.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "platform/user/Modal.h"
#include "support/CertificateMaker.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

using Kavrel::Test::CertificateKey;
using Kavrel::Test::CertificateTemplate;

// Builds a DER certificate from the given subject, an RSA-1024 key by default and an expiry in
// 2040. On failure it records a test failure and returns an empty string, which later steps then
// see as bytes that are no certificate.
std::string Make(std::vector<std::pair<std::string, std::string>> subject,
                 CertificateKey key = CertificateKey::Rsa1024, std::string notAfter = "20400101000000Z") {
  CertificateTemplate model;
  model.subject = std::move(subject);
  model.key = key;
  model.notAfter = std::move(notAfter);
  std::string error;
  auto made = Kavrel::Test::MakeCertificate(model, nullptr, &error);
  EXPECT_TRUE(made) << error;
  return made ? made->der : std::string();
}

// Answers every question as told and remembers what it was asked.
class ScriptedModal : public IModalService {
 public:
  explicit ScriptedModal(int answer) : answer_(answer) {}
  int Show(const ModalRequest& request) override {
    asked.push_back(request);
    return answer_;
  }
  // Every request in the order shown; tests compare its size to know whether a confirmation was
  // asked.
  std::vector<ModalRequest> asked;

 private:
  int answer_;
};

// Each test gets its own machine_ and a modal answering IDYES, so trusted-root additions succeed
// unless a test installs another modal.
class CertStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    modal_ = std::make_shared<ScriptedModal>(IDYES);
    SetModalService(modal_);
  }
  // Both the modal service and the elevation override are process-wide, so they are reset here to
  // keep them from leaking into later tests.
  void TearDown() override {
    SetModalService(nullptr);
    SetElevatedForTesting(std::nullopt);
  }

  // Thumbprints of the store's certificates, in enumeration order.
  static std::vector<std::string> Thumbprints(HCERTSTORE store) {
    std::vector<std::string> out;
    PCCERT_CONTEXT context = nullptr;
    // Each call takes the previous context and returns the next one. The loop ends on nullptr, and
    // the last error must then be CRYPT_E_NOT_FOUND, the normal end of enumeration.
    while ((context = CertEnumCertificatesInStore(store, context))) {
      BYTE hash[20];
      DWORD size = sizeof hash;
      // A SHA-1 hash is 20 bytes, which is the size of the buffer.
      EXPECT_TRUE(CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &size));
      out.push_back(Hex(hash, size));
    }
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    return out;
  }
  static std::vector<std::string> Thumbprints(DWORD location, const WCHAR* name) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, name);
    EXPECT_NE(store, nullptr);
    std::vector<std::string> out = Thumbprints(store);
    CertCloseStore(store, 0);
    return out;
  }
  static std::string Hex(const BYTE* data, DWORD size) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Upper-case, two digits per byte (0x2F gives "2F"); the registry key names in these tests are
    // built from this form.
    for (DWORD i = 0; i < size; ++i) text += std::string{kHex[data[i] >> 4], kHex[data[i] & 0xF]};
    return text;
  }
  // Opens the user's store by name. The add's last error is saved before CertCloseStore and
  // restored after, so callers see the add's error and not the close's.
  static bool Add(const WCHAR* store, const std::string& der,
                  DWORD disposition = CERT_STORE_ADD_REPLACE_EXISTING) {
    HCERTSTORE opened = CertOpenSystemStoreW(0, store);
    const BOOL ok =
        CertAddEncodedCertificateToStore(opened, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                         static_cast<DWORD>(der.size()), disposition, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(opened, 0);
    SetLastError(error);
    return ok;
  }
  // Writes a value into the user's CA store as another program might have.
  static void WriteRaw(const std::string& keyName, const std::string& blob) {
    HKEY key = nullptr;
    const WString path =
        u"Software\\Microsoft\\SystemCertificates\\CA\\Certificates\\" + Utf8ToUtf16(keyName);
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                             static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Adds the DER to a throwaway Scratch registry store, reads the hash property the store
  // computed, then deletes it. The thumbprint therefore comes from the same code that enumeration
  // uses, and Scratch is left empty.
  static std::string ThumbprintOf(const std::string& der) {
    HCERTSTORE scratch =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Scratch");
    PCCERT_CONTEXT added = nullptr;
    CertAddEncodedCertificateToStore(scratch, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, &added);
    BYTE hash[20] = {};
    DWORD size = sizeof hash;
    CertGetCertificateContextProperty(added, CERT_SHA1_HASH_PROP_ID, hash, &size);
    CertDeleteCertificateFromStore(added);
    CertCloseStore(scratch, 0);
    return Hex(hash, size);
  }

  Kavrel::Test::TempMachine machine_;
  std::shared_ptr<ScriptedModal> modal_;
};

TEST_F(CertStoreTest, AFreshMachineHasEmptyStoresAndAnAddedCertificateIsKeptWhereWindowsKeepsIt) {
  for (const WCHAR* name : {u"ROOT", u"CA"}) {
    EXPECT_TRUE(Thumbprints(CERT_SYSTEM_STORE_CURRENT_USER, name).empty());
    EXPECT_TRUE(Thumbprints(CERT_SYSTEM_STORE_LOCAL_MACHINE, name).empty());
  }
  const std::string der = Make({{"C", "CN"}, {"O", "Kavrel"}, {"CN", "Kavrel Test CA"}});
  // The lower-case store name "ca" must reach the same CA store that is later opened as "CA".
  ASSERT_TRUE(Add(u"ca", der));
  const std::string thumbprint = ThumbprintOf(der);
  EXPECT_EQ(Thumbprints(CERT_SYSTEM_STORE_CURRENT_USER, u"CA"), std::vector<std::string>{thumbprint});

  HKEY key = nullptr;
  const WString path =
      u"Software\\Microsoft\\SystemCertificates\\CA\\Certificates\\" + Utf8ToUtf16(thumbprint);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  // Where an addition goes can be said before it is made.
  EXPECT_EQ(UserCertificateKey(u"ca", der), path);
  // Bytes that do not parse give no key path at all.
  EXPECT_EQ(UserCertificateKey(u"CA", "no certificate"), u"");
  // Twelve bytes of room beyond the DER. The query fails if the stored blob needs more, so it
  // succeeding also bounds the blob's size.
  std::string blob(der.size() + 12, '\0');
  DWORD type = 0, size = static_cast<DWORD>(blob.size());
  ASSERT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, reinterpret_cast<BYTE*>(blob.data()), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_BINARY);
  // The blob starts with a fixed eight-byte header, and the certificate is recovered from behind
  // it.
  EXPECT_EQ(blob.substr(0, 8), std::string("\x20\0\0\0\x01\0\0\0", 8));
  EXPECT_EQ(CertificateFromBlob(blob), der);
  // Nothing went to the machine, and no question was asked for an intermediate.
  EXPECT_TRUE(Thumbprints(CERT_SYSTEM_STORE_LOCAL_MACHINE, u"CA").empty());
  EXPECT_TRUE(modal_->asked.empty());
}

// A good blob sits among values that are no blob, a cut DER header, half a certificate, a header
// followed by four 0xFF bytes, an empty value, and a valid certificate under a key name that is
// not its thumbprint. Only the two correctly named, whole certificates may be listed.
TEST_F(CertStoreTest, BadValuesAreSkippedWithoutHidingTheOthers) {
  const std::string good = Make({{"C", "CN"}, {"CN", "Good"}});
  const std::string other = Make({{"C", "CN"}, {"CN", "Other"}});
  WriteRaw(ThumbprintOf(good), SerializeCertificateBlob(good));
  WriteRaw("0000000000000000000000000000000000000001", "not a blob at all");
  WriteRaw("0000000000000000000000000000000000000002", SerializeCertificateBlob("\x30\x82\x01"));
  WriteRaw("0000000000000000000000000000000000000003",
           SerializeCertificateBlob(good.substr(0, good.size() / 2)));
  // The blob itself is valid. It is still excluded because of its key name, and the expected count
  // of two proves that.
  WriteRaw("0000000000000000000000000000000000000004", SerializeCertificateBlob(good));  // wrong key name
  WriteRaw("0000000000000000000000000000000000000005",
           std::string("\x20\0\0\0\x01\0\0\0\xFF\xFF\xFF\xFF", 12));
  WriteRaw("0000000000000000000000000000000000000006", "");
  // Lower-case key names are read as Windows reads them.
  std::string lower = ThumbprintOf(other);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  WriteRaw(lower, SerializeCertificateBlob(other));
  const auto found = Thumbprints(CERT_SYSTEM_STORE_CURRENT_USER, u"CA");
  EXPECT_EQ(found.size(), 2u);
  EXPECT_NE(std::find(found.begin(), found.end(), ThumbprintOf(good)), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), ThumbprintOf(other)), found.end());
}

// Adds are made with the default CERT_STORE_ADD_REPLACE_EXISTING disposition, and each must fail
// with its own ASN.1 error. A cut-off certificate gives CRYPT_E_ASN1_EOD; empty, text and trailing
// bytes give CRYPT_E_ASN1_BADTAG.
TEST_F(CertStoreTest, BytesThatAreNoCertificateAreRefusedWithCryptoApisErrors) {
  const std::string good = Make({{"CN", "Whole"}});
  struct Case {
    const char* what;
    std::string bytes;
    DWORD error;
  };
  const Case cases[] = {
      {"empty", "", CRYPT_E_ASN1_BADTAG},
      {"text", "hello, this is no certificate", CRYPT_E_ASN1_BADTAG},
      {"cut off", good.substr(0, good.size() - 10), CRYPT_E_ASN1_EOD},
      {"trailing bytes", good + "xx", CRYPT_E_ASN1_BADTAG},
  };
  for (const Case& c : cases) {
    // Clears the last error first, so a value left by an earlier case cannot pass the check.
    SetLastError(0);
    EXPECT_FALSE(Add(u"CA", c.bytes)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_TRUE(Thumbprints(CERT_SYSTEM_STORE_CURRENT_USER, u"CA").empty());
}

TEST_F(CertStoreTest, SubjectSearchIsACaseInsensitiveSubstringOfTheSimpleNameText) {
  // 10000 characters, far beyond the 64 allowed for a common name, carried in a private attribute.
  const std::string longName(10000, 'x');
  const std::string plain = Make({{"C", "CN"}, {"O", "NCC"}, {"CN", "NCC OPERATION CA 2"}});
  const std::string punctuated = Make({{"C", "CN"}, {"O", "Bank; Trust, Ltd"}, {"CN", "Quoted \"CA\""}});
  // Common names are limited to 64 characters; a private attribute is not.
  const std::string huge = Make({{"1.3.6.1.4.1.55555.1", longName}, {"CN", "Huge"}});
  for (const std::string* der : {&plain, &punctuated, &huge}) ASSERT_TRUE(Add(u"CA", *der));

  struct Case {
    const char16_t* text;
    std::vector<std::string>
        expected;  // subjects' common names, sorted (the store keeps the registry's order)
  };
  // The empty string matches all three subjects, and an unmatched text matches none.
  const Case cases[] = {
      {u"ncc operation ca", {"NCC OPERATION CA 2"}},
      {u"CN, NCC", {"NCC OPERATION CA 2"}},           // the text form: C, O, CN joined by ", "
      {u"\"Bank; Trust, Ltd\"", {"Quoted \"CA\""}},   // values holding ; or , are quoted
      {u"\"Quoted \"\"CA\"\"\"", {"Quoted \"CA\""}},  // an inner quote is doubled
      {u"xxxxxxxxxxxxxxxxxxxx, huge", {"Huge"}},
      {u"", {"Huge", "NCC OPERATION CA 2", "Quoted \"CA\""}},
      {u"nothing like this", {}},
  };
  HCERTSTORE store = CertOpenSystemStoreW(0, u"CA");
  ASSERT_NE(store, nullptr);
  for (const Case& c : cases) {
    std::vector<std::string> found;
    PCCERT_CONTEXT context = nullptr;
    // Passing the last match back in continues the search after it; nullptr ends it.
    while ((context = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, c.text,
                                                 context))) {
      // 64 characters is enough for the common names searched here; the longest is "NCC OPERATION
      // CA 2", at 18.
      WCHAR name[64];
      CertGetNameStringW(context, CERT_NAME_ATTR_TYPE, 0, szOID_COMMON_NAME, name, 64);
      found.push_back(Utf16ToUtf8(name));
    }
    // Sorted, because the store returns matches in registry order, not a fixed one.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.expected) << Utf16ToUtf8(c.text);
  }
  CertCloseStore(store, 0);
}

TEST_F(CertStoreTest, NamesReadAsCryptoApiWritesThem) {
  ASSERT_TRUE(Add(u"CA", Make({{"C", "CN"}, {"O", "凯夫银行"}, {"OU", "IT"}, {"CN", " padded "}})));
  HCERTSTORE store = CertOpenSystemStoreW(0, u"CA");
  PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(context, nullptr);
  WCHAR text[256];
  // With a null buffer the call returns the length needed: four characters plus the terminator
  // gives 5.
  EXPECT_EQ(CertGetNameStringW(context, CERT_NAME_ATTR_TYPE, 0, szOID_ORGANIZATION_NAME, nullptr, 0), 5u);
  EXPECT_EQ(CertGetNameStringW(context, CERT_NAME_ATTR_TYPE, 0, szOID_ORGANIZATION_NAME, text, 256), 5u);
  EXPECT_EQ(WString(text), u"凯夫银行");
  // An absent attribute yields only the terminator, so the count is 1 and the text is empty.
  EXPECT_EQ(CertGetNameStringW(context, CERT_NAME_ATTR_TYPE, 0, "2.5.4.7", text, 256), 1u);  // no locality
  EXPECT_EQ(WString(text), u"");
  // The simple form lists the values alone, and " padded " comes out quoted because of its leading
  // and trailing blanks.
  CertNameToStrW(X509_ASN_ENCODING, &context->pCertInfo->Subject, CERT_SIMPLE_NAME_STR, text, 256);
  EXPECT_EQ(WString(text), u"CN, 凯夫银行, IT, \" padded \"");
  // With the reverse flag and X.500 labels, the last attribute, CN, is listed first.
  CertNameToStrW(X509_ASN_ENCODING, &context->pCertInfo->Subject,
                 CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, text, 256);
  EXPECT_EQ(WString(text), u"CN=\" padded \", OU=IT, O=凯夫银行, C=CN");
  // A short buffer takes what fits and the terminator.
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &context->pCertInfo->Subject, CERT_OID_NAME_STR, text, 6), 6u);
  // With room for 6, the first five characters of the text come back, and the count of 6 includes
  // the terminator.
  EXPECT_EQ(WString(text), u"2.5.4");
  CertFreeCertificateContext(context);
  CertCloseStore(store, 0);
}

// With a modal answering IDNO the add fails with ERROR_CANCELLED and stores nothing. It must ask
// exactly once, default to No, and name the subject, the thumbprint and both validity dates.
TEST_F(CertStoreTest, ANewUserRootIsAddedOnlyWhenTheUserSaysYes) {
  const std::string root = Make({{"C", "CN"}, {"O", "NCC"}, {"CN", "NCC ROOT CA"}});
  auto no = std::make_shared<ScriptedModal>(IDNO);
  SetModalService(no);
  SetLastError(0);
  EXPECT_FALSE(Add(u"ROOT", root));
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  EXPECT_TRUE(Thumbprints(CERT_SYSTEM_STORE_CURRENT_USER, u"ROOT").empty());
  ASSERT_EQ(no->asked.size(), 1u);
  const ModalRequest& question = no->asked[0];
  EXPECT_EQ(question.kind, ModalKind::Question);
  EXPECT_EQ(question.defaultButton, IDNO);
  for (const WString& part : {WString(u"CN=NCC ROOT CA, O=NCC, C=CN"), Utf8ToUtf16(ThumbprintOf(root)),
                              WString(u"2020-01-01 00:00"), WString(u"2040-01-01 00:00")})
    EXPECT_NE(question.text.find(part), WString::npos) << Utf16ToUtf8(part);

  // Switches back to the fixture's modal, which answers IDYES.
  SetModalService(modal_);
  EXPECT_TRUE(Add(u"ROOT", root));
  EXPECT_EQ(modal_->asked.size(), 1u);
  // Adding it again replaces it without a question: nothing new is trusted.
  EXPECT_TRUE(Add(u"ROOT", root));
  // CERT_STORE_ADD_NEW on a certificate already present fails with CRYPT_E_EXISTS and still asks
  // nothing.
  EXPECT_FALSE(Add(u"ROOT", root, CERT_STORE_ADD_NEW));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  EXPECT_EQ(modal_->asked.size(), 1u);
  EXPECT_EQ(Thumbprints(CERT_SYSTEM_STORE_CURRENT_USER, u"ROOT").size(), 1u);
}

// Without elevation the machine store refuses the add with ERROR_ACCESS_DENIED; with it the add
// succeeds.
TEST_F(CertStoreTest, TheUsersStoreShowsTheMachinesCertificatesAndDeletesFromWhereTheyCameFrom) {
  const std::string machineCa = Make({{"CN", "Machine CA"}});
  const std::string userCa = Make({{"CN", "User CA"}});
  SetElevatedForTesting(false);
  HCERTSTORE machine = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"CA");
  EXPECT_FALSE(CertAddEncodedCertificateToStore(
      machine, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(machineCa.data()),
      static_cast<DWORD>(machineCa.size()), CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetElevatedForTesting(true);
  EXPECT_TRUE(CertAddEncodedCertificateToStore(
      machine, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(machineCa.data()),
      static_cast<DWORD>(machineCa.size()), CERT_STORE_ADD_NEW, nullptr));
  CertCloseStore(machine, 0);
  ASSERT_TRUE(Add(u"CA", userCa));

  // The user's system CA store lists the user's certificate first, then the machine's.
  EXPECT_EQ(Thumbprints(CERT_SYSTEM_STORE_CURRENT_USER, u"CA"),
            (std::vector<std::string>{ThumbprintOf(userCa), ThumbprintOf(machineCa)}));
  // The registry provider for the user shows only the user's own certificates, without the
  // machine's.
  HCERTSTORE own =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"CA");
  EXPECT_EQ(Thumbprints(own), std::vector<std::string>{ThumbprintOf(userCa)});
  CertCloseStore(own, 0);

  HCERTSTORE logical = CertOpenSystemStoreW(0, u"CA");
  PCCERT_CONTEXT first = CertEnumCertificatesInStore(logical, nullptr);
  // Enumeration frees the context passed in, so first is duplicated to keep it usable for the
  // delete below.
  PCCERT_CONTEXT second = CertEnumCertificatesInStore(logical, CertDuplicateCertificateContext(first));
  ASSERT_NE(second, nullptr);
  // second is the machine's certificate, so deleting it from the user's view must remove it from
  // the machine store.
  EXPECT_TRUE(CertDeleteCertificateFromStore(second));
  // The deleted one is gone from the open store and from the registry; the other stays.
  EXPECT_EQ(Thumbprints(logical), std::vector<std::string>{ThumbprintOf(userCa)});
  EXPECT_TRUE(CertDeleteCertificateFromStore(first));
  CertCloseStore(logical, 0);
  // Both deletions reached the registry: the user store and the machine store are now empty.
  EXPECT_TRUE(Thumbprints(CERT_SYSTEM_STORE_CURRENT_USER, u"CA").empty());
  EXPECT_TRUE(Thumbprints(CERT_SYSTEM_STORE_LOCAL_MACHINE, u"CA").empty());
}

TEST_F(CertStoreTest, OpeningRefusesWhatItDoesNotEmulate) {
  struct Case {
    DWORD provider, flags;
    const WCHAR* name;
    DWORD error;
  };
  const Case cases[] = {
      {2, CERT_SYSTEM_STORE_CURRENT_USER, u"ROOT", ERROR_CALL_NOT_IMPLEMENTED},
      {CERT_STORE_PROV_SYSTEM_W, 0, u"ROOT", ERROR_INVALID_PARAMETER},
      {CERT_STORE_PROV_SYSTEM_W, CERT_SYSTEM_STORE_CURRENT_USER, u"", ERROR_INVALID_PARAMETER},
      {CERT_STORE_PROV_SYSTEM_W, CERT_SYSTEM_STORE_CURRENT_USER, u"..\\..\\Run", ERROR_INVALID_PARAMETER},
      {CERT_STORE_PROV_SYSTEM_W, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"NoSuch",
       ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CertOpenStore(c.provider, 0, 0, c.flags, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error) << Utf16ToUtf8(c.name);
  }
  // A store opened with CERT_STORE_READONLY_FLAG refuses additions with ERROR_ACCESS_DENIED.
  HCERTSTORE readOnly = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, u"CA");
  const std::string der = Make({{"CN", "Read only"}});
  EXPECT_FALSE(
      CertAddEncodedCertificateToStore(readOnly, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                       static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CertCloseStore(readOnly, 0);
}

}  // namespace
}  // namespace Kavrel::Platform
