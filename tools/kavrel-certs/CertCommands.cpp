/*
 * Runs list, add and delete against one named system certificate store of the emulated crypt32.
 * Each command opens the store at the user or machine location taken from StoreChoice, does its
 * work and closes it. Results go to out, failures to err, and each command returns 0 or 1 as its
 * exit status. The helpers turn names, serials and thumbprints into text, and error codes into
 * short hints. ReadCertificate accepts DER or PEM, converting PEM to DER with OpenSSL.
 */
#include "CertCommands.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/crypt32/CertStore.h"
#include "platform/crypt32/RootConfirmation.h"
#include "platform/kernel/Text.h"

namespace Kavrel::CertsTool {
namespace {

using namespace Kavrel::Platform;

DWORD Location(const StoreChoice& store) {
  return store.machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
}

// The return value is ignored. The buffer starts zeroed, so a failed conversion gives empty text,
// and names longer than 4096 wide characters are cut short. The reverse flag prints the name's
// parts in reverse order.
std::string NameText(const CERT_NAME_BLOB& name) {
  std::array<WCHAR, 4096> buffer{};
  CertNameToStrW(X509_ASN_ENCODING, &name, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, buffer.data(),
                 static_cast<DWORD>(buffer.size()));
  return Utf16ToUtf8(buffer.data());
}

// reverse is used for serial numbers, which CERT_INFO keeps least significant byte first. For
// example, bytes {0x01, 0x02} reversed give "0201".
std::string Hex(const BYTE* data, DWORD size, bool reverse) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (DWORD i = 0; i < size; ++i) {
    const BYTE b = data[reverse ? size - 1 - i : i];
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0xF]);
  }
  return text;
}

// The printed length follows the size the property call reports back.
std::string Thumbprint(PCCERT_CONTEXT certificate) {
  std::array<BYTE, 20> hash{};
  DWORD size = static_cast<DWORD>(hash.size());
  CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash.data(), &size);
  return Hex(hash.data(), size, false);
}

std::string StoreLabel(const StoreChoice& store) {
  return Utf16ToUtf8(store.name) + (store.machine ? " (machine)" : " (current user)");
}

// DER as it is; PEM decoded.
bool ReadCertificate(const std::string& file, std::string* der) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  *der = bytes.str();
  if (der->find("-----BEGIN CERTIFICATE-----") == std::string::npos) return true;
  BIO* bio = BIO_new_mem_buf(der->data(), static_cast<int>(der->size()));
  X509* x509 = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!x509) return false;
  unsigned char* out = nullptr;
  // Given a null pointer, i2d_X509 allocates the output itself, which is freed with OPENSSL_free
  // once it is copied.
  const int length = i2d_X509(x509, &out);
  X509_free(x509);
  if (length <= 0) return false;
  der->assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
  OPENSSL_free(out);
  return true;
}

// Always prints the code in hex, then a hint for the few codes users commonly meet.
std::string ErrorText(DWORD error) {
  std::ostringstream text;
  text << "0x" << std::hex << error;
  if (error == ERROR_CANCELLED) text << " (the operation was cancelled by the user)";
  if (error == ERROR_ACCESS_DENIED) text << " (access denied: the machine's stores need an elevated process)";
  if (error == CRYPT_E_ASN1_BADTAG || error == CRYPT_E_ASN1_EOD) text << " (not a certificate)";
  return text.str();
}

}  // namespace

// Opened read-only, since listing changes nothing.
int ListStore(const StoreChoice& store, std::ostream& out, std::ostream& err) {
  HCERTSTORE opened = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                    Location(store) | CERT_STORE_READONLY_FLAG, store.name.c_str());
  if (!opened) {
    err << "kavrel-certs: cannot open " << StoreLabel(store) << ": " << ErrorText(GetLastError()) << "\n";
    return 1;
  }
  out << StoreLabel(store) << "\n";
  int index = 0;
  PCCERT_CONTEXT certificate = nullptr;
  // Passing the previous context makes the enumeration free it. The loop ends on null, so no
  // context is left to free.
  while ((certificate = CertEnumCertificatesInStore(opened, certificate))) {
    const CERT_INFO& info = *certificate->pCertInfo;
    out << "================ Certificate " << index++ << " ================\n"
        << "Serial Number: " << Hex(info.SerialNumber.pbData, info.SerialNumber.cbData, true) << "\n"
        << "Issuer: " << NameText(info.Issuer) << "\n"
        << " NotBefore: " << Utf16ToUtf8(FileTimeText(info.NotBefore)) << "\n"
        << " NotAfter: " << Utf16ToUtf8(FileTimeText(info.NotAfter)) << "\n"
        << "Subject: " << NameText(info.Subject) << "\n"
        << "Cert Hash(sha1): " << Thumbprint(certificate) << "\n\n";
  }
  CertCloseStore(opened, 0);
  out << "kavrel-certs: " << index << " certificate(s).\n";
  return 0;
}

int AddFile(const StoreChoice& store, const std::string& file, std::ostream& out, std::ostream& err) {
  std::string der;
  if (!ReadCertificate(file, &der)) {
    err << "kavrel-certs: cannot read a certificate from " << file << "\n";
    return 1;
  }
  HCERTSTORE opened = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, Location(store), store.name.c_str());
  PCCERT_CONTEXT added = nullptr;
  const bool ok = opened && CertAddEncodedCertificateToStore(
                                opened, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added);
  // Read right after the add, before the output code below can change it.
  const DWORD error = GetLastError();
  if (ok)
    out << "Certificate \"" << NameText(added->pCertInfo->Subject) << "\" added to " << StoreLabel(store)
        << ": " << Thumbprint(added) << "\n";
  else
    err << "kavrel-certs: adding " << file << " to " << StoreLabel(store) << " failed: " << ErrorText(error)
        << "\n";
  // added stays null when the add fails.
  CertFreeCertificateContext(added);
  CertCloseStore(opened, 0);
  return ok ? 0 : 1;
}

int DeleteThumbprint(const StoreChoice& store, const std::string& thumbprint, std::ostream& out,
                     std::ostream& err) {
  // Whitespace is dropped so that a thumbprint copied in spaced groups is accepted.
  std::string digits;
  for (char c : thumbprint)
    if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
  std::array<BYTE, 20> hash{};
  // A SHA-1 thumbprint is 20 bytes, so 40 digits. Each pair becomes one byte: "3f" gives 0x3f
  // (63).
  bool valid = digits.size() == 40;
  for (std::size_t i = 0; valid && i < hash.size(); ++i) {
    valid = std::isxdigit(static_cast<unsigned char>(digits[2 * i])) &&
            std::isxdigit(static_cast<unsigned char>(digits[2 * i + 1]));
    if (valid) hash[i] = static_cast<BYTE>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  }
  if (!valid) {
    err << "kavrel-certs: a thumbprint is 40 hexadecimal digits: " << thumbprint << "\n";
    return 1;
  }
  // The store's own key only: a user's delete never reaches the machine's certificates.
  HCERTSTORE opened =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, Location(store), store.name.c_str());
  const CRYPT_DATA_BLOB wanted{static_cast<DWORD>(hash.size()), hash.data()};
  PCCERT_CONTEXT found =
      opened ? CertFindCertificateInStore(opened, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &wanted, nullptr)
             : nullptr;
  if (!found) {
    err << "kavrel-certs: no certificate " << digits << " in " << StoreLabel(store) << "\n";
    CertCloseStore(opened, 0);
    return 1;
  }
  // The delete call takes over the found context, so it is not freed again here.
  const bool ok = CertDeleteCertificateFromStore(found);
  const DWORD error = GetLastError();
  CertCloseStore(opened, 0);
  if (!ok) {
    err << "kavrel-certs: deleting " << digits << " failed: " << ErrorText(error) << "\n";
    return 1;
  }
  out << "Certificate " << digits << " deleted from " << StoreLabel(store) << "\n";
  return 0;
}

}  // namespace Kavrel::CertsTool
