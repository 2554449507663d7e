// What the key-certificate tests make at run time: X.509 certificates with chosen
// names, serials, dates and key usage (OpenSSL), and SoftHSM tokens holding them,
// registered as a key provider of the emulated computer.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypt/CryptProviders.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "support/TempMachine.h"

namespace KeyFixtures {

using Der = std::vector<std::uint8_t>;

// One 1024-bit RSA key is generated on the first call and kept for the process. It is the public
// key of every certificate and public-key object, and it signs every certificate, so key
// generation is paid for once.
inline EVP_PKEY* SharedKey() {
  static EVP_PKEY* key = EVP_RSA_gen(1024);
  return key;
}

struct CertificateTemplate {
  std::vector<std::pair<std::string, std::string>> subject{{"C", "CN"}, {"O", "Kavrel Test Bank"}, {"CN", "Test"}};
  std::vector<std::pair<std::string, std::string>> issuer{{"C", "CN"}, {"O", "Kavrel Test CA"}, {"CN", "Test CA"}};
  Der serial{0x01};          // content octets, most significant first
  std::time_t notBefore = 0;
  std::time_t notAfter = 0;  // 0: a year from now
  const char* keyUsage = nullptr;  // e.g. "digitalSignature" or "keyEncipherment"
};

// Entries are appended in the order given, each as UTF-8 under the attribute's short name. The
// caller owns the returned name and frees it.
inline X509_NAME* MakeName(const std::vector<std::pair<std::string, std::string>>& entries) {
  X509_NAME* name = X509_NAME_new();
  for (const auto& [key, value] : entries) {
    X509_NAME_add_entry_by_txt(name, key.c_str(), MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                               -1, -1, 0);
  }
  return name;
}

inline Der MakeCertificate(const CertificateTemplate& model) {
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  // The serial's content octets as given, through DER.
  std::vector<unsigned char> encoded{0x02, static_cast<unsigned char>(model.serial.size())};
  encoded.insert(encoded.end(), model.serial.begin(), model.serial.end());
  const unsigned char* cursor = encoded.data();
  ASN1_INTEGER* serial = d2i_ASN1_INTEGER(nullptr, &cursor, static_cast<long>(encoded.size()));
  // X509_set_serialNumber stores a copy, so the parsed integer is freed right after.
  X509_set_serialNumber(certificate, serial);
  ASN1_INTEGER_free(serial);
  const std::time_t now = std::time(nullptr);
  // A zero date selects a default: notBefore one day before now, and notAfter 365 × 86400 s after
  // now.
  ASN1_TIME_set(X509_getm_notBefore(certificate), model.notBefore ? model.notBefore : now - 86400);
  ASN1_TIME_set(X509_getm_notAfter(certificate), model.notAfter ? model.notAfter : now + 365 * 86400);
  X509_NAME* subject = MakeName(model.subject);
  X509_NAME* issuer = MakeName(model.issuer);
  // The setters copy the names, so both are freed once set.
  X509_set_subject_name(certificate, subject);
  X509_set_issuer_name(certificate, issuer);
  X509_NAME_free(subject);
  X509_NAME_free(issuer);
  X509_set_pubkey(certificate, SharedKey());
  // The extension is added only when a key usage is named. The string goes to OpenSSL's extension
  // parser.
  if (model.keyUsage) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, model.keyUsage);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Signed with the same shared key that the certificate carries, even though the issuer name
  // differs from the subject.
  X509_sign(certificate, SharedKey(), EVP_sha256());
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the output. The bytes are copied into the vector and
  // the buffer is released with OPENSSL_free.
  const int length = i2d_X509(certificate, &der);
  Der bytes(der, der + length);
  OPENSSL_free(der);
  X509_free(certificate);
  return bytes;
}

inline constexpr char kSoftHsmModule[] = "/usr/lib/softhsm/libsofthsm2.so";
inline constexpr char kUserPin[] = "123456";

// One object to put on a token.
struct TokenObjectSpec {
  enum Kind { certificate, publicKey } kind = certificate;
  // Raw CKA_ID bytes. The tests give a public key and its certificate the same id.
  std::string id;
  // CKA_LABEL, which the tests read back as the container part of a name such as Kavrel Key\KeyA.
  std::string label;
  Der value;                   // certificates
  bool exchange = false;       // public keys: encrypt and wrap, else verify only
};

// A SoftHSM configuration and token directory of the test's own (SOFTHSM2_CONF), with
// tokens made by softhsm2-util and filled through the module.
class SoftToken {
 public:
  // The configuration points the token directory into the test's own folder. SOFTHSM2_CONF is set
  // for the whole process, so both softhsm2-util and the module read this configuration.
  SoftToken() : folder_(Kavrel::Test::MakeTempDir("kavrel-token")) {
    std::filesystem::create_directories(folder_ / "tokens");
    std::ofstream(folder_ / "softhsm2.conf") << "directories.tokendir = " << (folder_ / "tokens").string()
                                              << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    ::setenv("SOFTHSM2_CONF", (folder_ / "softhsm2.conf").c_str(), 1);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~SoftToken() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Both the module file and softhsm2-util on PATH are required: the utility creates tokens and
  // the module fills them.
  static bool Available() { return std::filesystem::exists(kSoftHsmModule) && std::system("command -v softhsm2-util >/dev/null") == 0; }

  void AddToken(const std::string& label, const std::vector<TokenObjectSpec>& objects) {
    // --free puts the token in the first free slot. The label is single-quoted for the shell, so
    // it must not contain a single quote.
    const std::string command = "softhsm2-util --init-token --free --label '" + label +
                                "' --so-pin 12345678 --pin " + kUserPin + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    void* module = ::dlopen(kSoftHsmModule, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    CK_FUNCTION_LIST* f = nullptr;
    reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList"))(&f);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slots[32];
    CK_ULONG count = 32;
    // CK_TRUE lists only slots that hold a token, and at most 32 of them are read.
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    for (CK_ULONG i = 0; i < count; ++i) {
      CK_TOKEN_INFO info{};
      f->C_GetTokenInfo(slots[i], &info);
      // A token label is a 32-byte, blank-padded field with no null. A match needs the wanted
      // label as its prefix and only blanks after it.
      std::string tokenLabel(reinterpret_cast<char*>(info.label), sizeof info.label);
      if (tokenLabel.substr(0, label.size()) == label && tokenLabel.find_first_not_of(' ', label.size()) == std::string::npos) {
        ASSERT_EQ(f->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
      }
    }
    // session is still 0 if no token's label matched.
    ASSERT_NE(session, 0u);
    // The user logs in with the six-character kUserPin before creating the objects.
    ASSERT_EQ(f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)kUserPin, 6), CKR_OK);
    // Objects are created in the order given, which is the order the tests rely on when a later
    // container wins.
    for (const TokenObjectSpec& object : objects) Create(f, session, object);
    f->C_Logout(session);
    f->C_CloseSession(session);
    f->C_Finalize(nullptr);
    ::dlclose(module);
  }

 private:
  static void Create(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, const TokenObjectSpec& object) {
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    // Copies are kept because CK_ATTRIBUTE holds non-const pointers and the spec is const.
    std::string id = object.id, label = object.label;
    CK_OBJECT_HANDLE handle = 0;
    if (object.kind == TokenObjectSpec::certificate) {
      CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
      CK_CERTIFICATE_TYPE type = CKC_X_509;
      std::string subject = "0";  // SoftHSM wants a subject; its bytes do not matter here
      Der value = object.value;
      CK_ATTRIBUTE attributes[] = {
          {CKA_CLASS, &cls, sizeof cls},           {CKA_CERTIFICATE_TYPE, &type, sizeof type},
          {CKA_TOKEN, &yes, sizeof yes},           {CKA_PRIVATE, &no, sizeof no},
          {CKA_ID, id.data(), id.size()},          {CKA_LABEL, label.data(), label.size()},
          {CKA_SUBJECT, subject.data(), subject.size()}, {CKA_VALUE, value.data(), value.size()},
      };
      ASSERT_EQ(f->C_CreateObject(session, attributes, std::size(attributes), &handle), CKR_OK);
      return;
    }
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // The modulus and exponent are read from the shared key as big-endian bytes, the form PKCS#11
    // takes for CKA_MODULUS and CKA_PUBLIC_EXPONENT.
    EVP_PKEY_get_bn_param(SharedKey(), "n", &n);
    EVP_PKEY_get_bn_param(SharedKey(), "e", &e);
    std::vector<unsigned char> modulus(BN_num_bytes(n)), exponent(BN_num_bytes(e));
    BN_bn2bin(n, modulus.data());
    BN_bn2bin(e, exponent.data());
    BN_free(n);
    BN_free(e);
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    // An exchange key may encrypt and wrap but not verify, and any other key only verifies.
    CK_BBOOL exchange = object.exchange ? CK_TRUE : CK_FALSE;
    CK_BBOOL verify = object.exchange ? CK_FALSE : CK_TRUE;
    CK_ATTRIBUTE attributes[] = {
        {CKA_CLASS, &cls, sizeof cls},       {CKA_KEY_TYPE, &type, sizeof type},
        {CKA_TOKEN, &yes, sizeof yes},       {CKA_PRIVATE, &no, sizeof no},
        {CKA_ID, id.data(), id.size()},      {CKA_LABEL, label.data(), label.size()},
        {CKA_VERIFY, &verify, sizeof verify}, {CKA_ENCRYPT, &exchange, sizeof exchange},
        {CKA_WRAP, &exchange, sizeof exchange}, {CKA_MODULUS, modulus.data(), modulus.size()},
        {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()},
    };
    ASSERT_EQ(f->C_CreateObject(session, attributes, std::size(attributes), &handle), CKR_OK);
  }

  std::filesystem::path folder_;
};

// Installs a provider of that name for the module, as a key's driver would.
inline void RegisterProvider(const std::u16string& name, const std::filesystem::path& module) {
  using namespace Kavrel::Platform;
  HKEY key = nullptr;
  // The provider's key is kProvidersKey plus the name, created if it is absent.
  const std::u16string path = std::u16string(kProvidersKey) + u"\\" + name;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string image = FromHostPath(module);
  // The size counts the terminating null, at two bytes per UTF-16 unit.
  RegSetValueExW(key, u"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                 static_cast<DWORD>((image.size() + 1) * 2));
  // PROV_RSA_FULL is the type that the tests pass to CryptAcquireContextW.
  const DWORD type = PROV_RSA_FULL;
  RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
  RegCloseKey(key);
}

}  // namespace KeyFixtures
