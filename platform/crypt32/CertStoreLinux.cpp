/*
 * Emulates CryptoAPI certificate stores on top of the registry, parsing certificates with OpenSSL.
 * Opening a store reads each listed registry location into a shared StoreState of parsed
 * StoredCertificate entries. The handle and every context hold that state by shared_ptr, so the
 * state outlives CertCloseStore while contexts remain. A context records its index in the state's
 * vector, and enumeration and find resume from that index. Entries are never erased, only flagged
 * deleted, so those indexes stay valid. An addition parses the DER, may ask the user about a new
 * user root, writes the blob to the first location and appends the entry. A deletion removes the
 * registry key and flags the entry.
 */
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypt32/CertBlob.h"
#include "platform/crypt32/CertName.h"
#include "platform/crypt32/CertStore.h"
#include "platform/crypt32/RootConfirmation.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Platform {

namespace {

// FILETIME ticks are 100 ns, so one second is 10^7 ticks.
constexpr QWORD kFileTimePerSecond = 10000000;
constexpr QWORD kSecondsFrom1601To1970 = 11644473600ull;
constexpr WStringView kCertificatesKey = u"\\Certificates\\";
constexpr WStringView kBlobValue = u"Blob";

// One registry key holding certificates: root and the store's path below it.
struct Location {
  HKEY root;
  WString storeKey;  // e.g. Software\Microsoft\SystemCertificates\Root
  // Only the current user's own Root key matches, compared case-insensitively; the machine's Root
  // never triggers the confirmation.
  bool IsUserRoot() const {
    return root == HKEY_CURRENT_USER &&
           EqualsNoCase(storeKey, WStringView(u"Software\\Microsoft\\SystemCertificates\\Root"));
  }
  // Appends \Certificates\<thumbprint> to the store path, giving exactly the key name LoadLocation
  // enumerates and checks against the thumbprint.
  WString CertificateKey(WStringView thumbprint) const {
    return storeKey + WString(kCertificatesKey) + WString(thumbprint);
  }
};

// A certificate read from (or added to) a store, parsed once.
struct StoredCertificate {
  std::string der;
  std::array<BYTE, 20> sha1{};
  WString thumbprint;  // upper-case hex of sha1: the key name
  std::string serialLittleEndian, issuerDer, subjectDer;
  QWORD notBefore = 0, notAfter = 0;
  WString subjectLower;  // CERT_SIMPLE_NAME_STR, lower case, for subject searches
  // Index into StoreState::locations of the key this certificate was read from or written to.
  // Deletion removes the key at that location.
  std::size_t location = 0;
  // Deleted entries stay in the vector so the indexes held by contexts keep pointing at the same
  // certificate.
  bool deleted = false;  // guarded by the store's mutex
};

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

QWORD ToFileTime(const ASN1_TIME* time) {
  std::tm tm{};
  // A missing or unparsable time yields 0 rather than an error.
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return 0;
  const std::time_t seconds = timegm(&tm);
  // timegm reads the broken-down time as UTC. Adding the 1601 offset and scaling by 10^7 turns
  // 1970-01-01 into 11644473600 × 10^7 ticks.
  return (static_cast<QWORD>(seconds) + kSecondsFrom1601To1970) * kFileTimePerSecond;
}

std::string Encoded(X509_NAME* name) {
  unsigned char* out = nullptr;
  const int length = i2d_X509_NAME(name, &out);
  // A name that fails to re-encode yields empty bytes, so the CERT_INFO blob for it has size 0.
  if (length <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
  OPENSSL_free(out);
  return der;
}

std::string SerialLittleEndian(const ASN1_INTEGER* serial) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
  if (!bn) return {};
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  // BN_bn2bin writes the magnitude big-endian; the reverse below gives CryptoAPI's order, so
  // serial 0x0102 is stored as 02 01.
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(bn);
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

WString HexUpper(const BYTE* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  WString text;
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(static_cast<WCHAR>(kHex[data[i] >> 4]));
    text.push_back(static_cast<WCHAR>(kHex[data[i] & 0xF]));
  }
  return text;
}

// The certificate in `der`, which must be one whole DER certificate; else the error
// CryptoAPI gives for it.
std::shared_ptr<StoredCertificate> Parse(std::string der, DWORD* error) {
  const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = begin;
  std::unique_ptr<X509, X509Free> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x509) {
    // A certificate that starts right but stops early is cut off, anything else no certificate.
    *error = der.size() > 4 && begin[0] == 0x30 ? CRYPT_E_ASN1_EOD : CRYPT_E_ASN1_BADTAG;
    return nullptr;
  }
  // A whole certificate followed by extra bytes is refused, so a blob cannot smuggle data after
  // it.
  if (p != begin + der.size()) {
    *error = CRYPT_E_ASN1_BADTAG;
    return nullptr;
  }
  auto cert = std::make_shared<StoredCertificate>();
  unsigned int hashSize = 0;
  // The SHA-1 of the whole DER is both the thumbprint and the registry key name. Requiring exactly
  // 20 bytes guarantees the array is filled.
  if (EVP_Digest(der.data(), der.size(), cert->sha1.data(), &hashSize, EVP_sha1(), nullptr) != 1 ||
      hashSize != 20) {
    *error = CRYPT_E_ASN1_BADTAG;
    return nullptr;
  }
  cert->thumbprint = HexUpper(cert->sha1.data(), cert->sha1.size());
  cert->serialLittleEndian = SerialLittleEndian(X509_get0_serialNumber(x509.get()));
  cert->issuerDer = Encoded(X509_get_issuer_name(x509.get()));
  cert->subjectDer = Encoded(X509_get_subject_name(x509.get()));
  cert->notBefore = ToFileTime(X509_get0_notBefore(x509.get()));
  cert->notAfter = ToFileTime(X509_get0_notAfter(x509.get()));
  // A subject that cannot be turned into text is stored as empty text.
  cert->subjectLower = ToLower(NameToText(cert->subjectDer, CERT_SIMPLE_NAME_STR).value_or(WString()));
  // The DER is moved in last because the digest above still reads from `der`.
  cert->der = std::move(der);
  return cert;
}

}  // namespace

// A store's certificates, shared by its handle and the contexts taken from it.
struct StoreState {
  std::mutex mutex;
  std::vector<Location> locations;  // the first receives additions
  // Set from CERT_STORE_READONLY_FLAG. Additions and deletions then fail with ERROR_ACCESS_DENIED.
  bool readOnly = false;
  // Append-only. Index order is load order, location by location, followed by additions in the
  // order they were made.
  std::vector<std::shared_ptr<StoredCertificate>> certificates;
};

struct HCERTSTORE__ {
  // CertCloseStore deletes only this wrapper; contexts hold their own reference to the state.
  std::shared_ptr<StoreState> state;
};

namespace {

// Derives from CERT_CONTEXT so that AsContext can cast a caller's PCCERT_CONTEXT back. Only
// contexts made by MakeContext can be handed to these functions.
struct Context : CERT_CONTEXT {
  std::shared_ptr<StoreState> state;
  std::shared_ptr<StoredCertificate> certificate;
  std::size_t index = 0;  // in state->certificates
  // pCertInfo points at this member, so the CERT_INFO lives exactly as long as the context.
  CERT_INFO info;
  // Starts at 1 for the caller. Duplicate adds one, Free removes one, and the context is deleted
  // at zero.
  std::atomic<int> references{1};
};

// Every blob and pointer in the context points into the StoredCertificate's strings. The context's
// own shared_ptr keeps those strings alive after the store closes.
PCCERT_CONTEXT MakeContext(HCERTSTORE store, const std::shared_ptr<StoreState>& state, std::size_t index) {
  auto* context = new Context;
  context->state = state;
  context->certificate = state->certificates[index];
  context->index = index;
  const StoredCertificate& cert = *context->certificate;
  context->pbCertEncoded = reinterpret_cast<const BYTE*>(cert.der.data());
  context->cbCertEncoded = static_cast<DWORD>(cert.der.size());
  context->info.SerialNumber = {static_cast<DWORD>(cert.serialLittleEndian.size()),
                                reinterpret_cast<const BYTE*>(cert.serialLittleEndian.data())};
  context->info.Issuer = {static_cast<DWORD>(cert.issuerDer.size()),
                          reinterpret_cast<const BYTE*>(cert.issuerDer.data())};
  context->info.Subject = {static_cast<DWORD>(cert.subjectDer.size()),
                           reinterpret_cast<const BYTE*>(cert.subjectDer.data())};
  context->info.NotBefore = cert.notBefore;
  context->info.NotAfter = cert.notAfter;
  context->pCertInfo = &context->info;
  context->hCertStore = store;
  return context;
}

const Context* AsContext(PCCERT_CONTEXT context) { return static_cast<const Context*>(context); }

// The Windows spelling of the well-known stores' keys.
WString StoreKeyName(WStringView name) {
  static constexpr WStringView kKnown[] = {
      u"Root", u"CA", u"My", u"Trust", u"Disallowed", u"AuthRoot", u"TrustedPeople", u"TrustedPublisher"};
  // Known names get the Windows spelling, so "root" becomes "Root"; any other name keeps the
  // caller's spelling.
  for (WStringView known : kKnown)
    if (EqualsNoCase(name, known)) return WString(known);
  return WString(name);
}

WString StorePath(HKEY root, WStringView name) {
  // HKCU uses "Software" and HKLM "SOFTWARE", the spellings Windows uses for these paths.
  return WString(root == HKEY_CURRENT_USER ? u"Software" : u"SOFTWARE") +
         u"\\Microsoft\\SystemCertificates\\" + StoreKeyName(name);
}

// Reads one location's certificates into `out`; a key that does not exist holds none.
// Keys whose blob holds no certificate, or one whose thumbprint is not the key's name,
// are skipped.
LSTATUS LoadLocation(const Location& location, std::size_t index,
                     std::vector<std::shared_ptr<StoredCertificate>>* out, bool* exists) {
  HKEY certificates = nullptr;
  const WString path = location.storeKey + u"\\Certificates";
  LSTATUS status = RegOpenKeyExW(location.root, path.c_str(), 0, KEY_READ, &certificates);
  // Without a Certificates subkey the location holds no certificates, but the store key itself may
  // still exist, which counts for CERT_STORE_OPEN_EXISTING_FLAG.
  if (status == ERROR_FILE_NOT_FOUND) {
    HKEY store = nullptr;
    *exists = *exists ||
              RegOpenKeyExW(location.root, location.storeKey.c_str(), 0, KEY_READ, &store) == ERROR_SUCCESS;
    if (store) RegCloseKey(store);
    return ERROR_SUCCESS;
  }
  if (status != ERROR_SUCCESS) return status;
  *exists = true;
  for (DWORD i = 0;; ++i) {
    std::array<WCHAR, 256> name{};
    DWORD nameSize = static_cast<DWORD>(name.size());
    status = RegEnumKeyExW(certificates, i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // An over-long name is skipped, and enumeration continues at the next index.
    if (status == ERROR_MORE_DATA) continue;  // no thumbprint is that long
    if (status != ERROR_SUCCESS) {
      RegCloseKey(certificates);
      return status;
    }
    const WString keyName(name.data(), nameSize);
    HKEY entry = nullptr;
    if (RegOpenKeyExW(certificates, keyName.c_str(), 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
    DWORD size = 0;
    std::string blob;
    // The first query asks only for the size, and the second reads the value. The result is
    // trimmed to the size actually returned. A missing or unreadable value leaves `blob` empty,
    // which CertificateFromBlob answers with nullopt.
    if (RegQueryValueExW(entry, kBlobValue.data(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      blob.resize(size);
      if (RegQueryValueExW(entry, kBlobValue.data(), nullptr, nullptr, reinterpret_cast<BYTE*>(blob.data()),
                           &size) != ERROR_SUCCESS)
        blob.clear();
      blob.resize(std::min<std::size_t>(size, blob.size()));
    }
    RegCloseKey(entry);
    std::optional<std::string> der = CertificateFromBlob(blob);
    DWORD error = 0;
    std::shared_ptr<StoredCertificate> cert = der ? Parse(std::move(*der), &error) : nullptr;
    // The key name is compared case-insensitively. A mismatch skips only this key, and loading
    // continues with the rest.
    if (!cert || !EqualsNoCase(WStringView(cert->thumbprint), WStringView(keyName))) {
      KAVREL_TRACE(crypt, "skipping %s: no certificate of that thumbprint in its blob",
                   Utf16ToUtf8(keyName).c_str());
      continue;
    }
    cert->location = index;
    out->push_back(std::move(cert));
  }
  RegCloseKey(certificates);
  return ERROR_SUCCESS;
}

HCERTSTORE OpenLocations(std::vector<Location> locations, DWORD flags) {
  auto state = std::make_shared<StoreState>();
  state->readOnly = flags & CERT_STORE_READONLY_FLAG;
  bool exists = false;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    const LSTATUS status = LoadLocation(locations[i], i, &state->certificates, &exists);
    // Any registry error other than a missing key fails the whole open, with that status as the
    // last error.
    if (status != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(status));
      return nullptr;
    }
  }
  if ((flags & CERT_STORE_OPEN_EXISTING_FLAG) && !exists) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // Locations are moved into the state only after loading. front() is the caller's own location,
  // and additions go there.
  state->locations = std::move(locations);
  KAVREL_TRACE(crypt, "opened %s: %zu certificates", Utf16ToUtf8(state->locations.front().storeKey).c_str(),
               state->certificates.size());
  return new HCERTSTORE__{std::move(state)};
}

// The next live certificate after `previous` (null: from the first) that `accept` takes.
template <typename Accept>
PCCERT_CONTEXT NextCertificate(HCERTSTORE store, PCCERT_CONTEXT previous, Accept accept) {
  if (!store) {
    if (previous) CertFreeCertificateContext(previous);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::shared_ptr<StoreState>& state = store->state;
  // The index is read before `previous` is freed, because freeing may delete the context.
  std::size_t start = previous ? AsContext(previous)->index + 1 : 0;
  if (previous) CertFreeCertificateContext(previous);
  std::lock_guard lock(state->mutex);
  for (std::size_t i = start; i < state->certificates.size(); ++i) {
    const StoredCertificate& cert = *state->certificates[i];
    // Deleted entries are skipped. The new context records index i, so the next call resumes right
    // after it.
    if (!cert.deleted && accept(cert)) return MakeContext(store, state, i);
  }
  SetLastError(CRYPT_E_NOT_FOUND);
  return nullptr;
}

// Checks the registry itself rather than the loaded list, so it also sees a certificate written to
// the key after this store was opened.
bool RegistryHolds(const Location& location, WStringView thumbprint) {
  HKEY key = nullptr;
  const WString path = location.CertificateKey(thumbprint);
  const bool present = RegOpenKeyExW(location.root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (key) RegCloseKey(key);
  return present;
}

LSTATUS WriteCertificate(const Location& location, const StoredCertificate& cert) {
  HKEY key = nullptr;
  const WString path = location.CertificateKey(cert.thumbprint);
  LSTATUS status = RegCreateKeyExW(location.root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  const std::string blob = SerializeCertificateBlob(cert.der);
  status = RegSetValueExW(key, kBlobValue.data(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                          static_cast<DWORD>(blob.size()));
  RegCloseKey(key);
  return status;
}

DWORD CopyOut(const WString& text, WCHAR* out, DWORD capacity) {
  // Counts include the terminator. With no buffer the needed size is returned; otherwise the text
  // is cut to capacity-1. For "abc", capacity 0 returns 4, and capacity 2 writes "a" and returns
  // 2.
  if (!out || capacity == 0) return static_cast<DWORD>(text.size() + 1);
  const std::size_t copied = std::min<std::size_t>(text.size(), capacity - 1);
  std::memcpy(out, text.data(), copied * sizeof(WCHAR));
  out[copied] = 0;
  return static_cast<DWORD>(copied + 1);
}

}  // namespace

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, const WCHAR* name) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, hProv, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

HCERTSTORE CertOpenStore(DWORD provider, DWORD encoding, HCRYPTPROV_LEGACY hProv, DWORD flags,
                         const WCHAR* name) {
  if (provider != CERT_STORE_PROV_SYSTEM_W && provider != CERT_STORE_PROV_SYSTEM_REGISTRY_W) {
    KAVREL_FIXME(crypt, "CertOpenStore: provider %u is not emulated", provider);
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  const DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
  const WStringView storeName = name ? WStringView(name) : WStringView();
  // A store name is one key name: a separator would reach other keys.
  if (hProv != 0 || storeName.empty() || storeName.find(u'\\') != WStringView::npos ||
      (location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const HKEY own = location == CERT_SYSTEM_STORE_CURRENT_USER ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  std::vector<Location> locations{{own, StorePath(own, storeName)}};
  // The user's logical stores also show the machine's certificates ("My" excepted).
  if (provider == CERT_STORE_PROV_SYSTEM_W && own == HKEY_CURRENT_USER &&
      !EqualsNoCase(storeName, WStringView(u"My")))
    locations.push_back({HKEY_LOCAL_MACHINE, StorePath(HKEY_LOCAL_MACHINE, storeName)});
  return OpenLocations(std::move(locations), flags);
}

BOOL CertCloseStore(HCERTSTORE store, DWORD flags) {
  // Only the handle is freed; contexts taken from it keep the StoreState and its certificates
  // alive.
  if (!store) return TRUE_;
  delete store;
  return TRUE_;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
  return NextCertificate(store, previous, [](const StoredCertificate&) { return true; });
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT previous) {
  switch (findType) {
    case CERT_FIND_ANY:
      return CertEnumCertificatesInStore(store, previous);
    case CERT_FIND_SHA1_HASH: {
      const auto* hash = static_cast<const CRYPT_DATA_BLOB*>(findPara);
      if (!hash || !hash->pbData) break;
      // The wanted bytes are copied. A hash whose size is not 20 never matches any certificate.
      const std::string wanted(reinterpret_cast<const char*>(hash->pbData), hash->cbData);
      return NextCertificate(store, previous, [&](const StoredCertificate& cert) {
        return wanted.size() == cert.sha1.size() &&
               std::memcmp(wanted.data(), cert.sha1.data(), wanted.size()) == 0;
      });
    }
    case CERT_FIND_SUBJECT_STR_W: {
      const auto* text = static_cast<const WCHAR*>(findPara);
      if (!text) break;
      // The search text is lower-cased once and then searched for as a substring of each
      // subjectLower, so "root ca" matches a subject whose simple text is "Test Root CA".
      const WString wanted = ToLower(WStringView(text));
      return NextCertificate(store, previous, [&](const StoredCertificate& cert) {
        return cert.subjectLower.find(wanted) != WString::npos;
      });
    }
    default:
      KAVREL_FIXME(crypt, "CertFindCertificateInStore: find type 0x%x is not emulated", findType);
      break;
  }
  // An unsupported find type or a null para still frees `previous`, as enumeration would.
  if (previous) CertFreeCertificateContext(previous);
  SetLastError(static_cast<DWORD>(E_INVALIDARG));
  return nullptr;
}

WString UserCertificateKey(WStringView storeName, std::string_view der) {
  DWORD error = 0;
  const std::shared_ptr<StoredCertificate> cert = Parse(std::string(der), &error);
  if (!cert) return {};
  return Location{HKEY_CURRENT_USER, StorePath(HKEY_CURRENT_USER, storeName)}.CertificateKey(cert->thumbprint);
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD size,
                                      DWORD disposition, PCCERT_CONTEXT* added) {
  if (added) *added = nullptr;
  // Null bytes are accepted only with size 0. Parsing then fails with CRYPT_E_ASN1_BADTAG.
  if (!store || (!encoded && size) || disposition < CERT_STORE_ADD_NEW ||
      disposition > CERT_STORE_ADD_ALWAYS) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE_;
  }
  DWORD error = 0;
  std::shared_ptr<StoredCertificate> cert =
      Parse(std::string(reinterpret_cast<const char*>(encoded), size), &error);
  if (!cert) {
    SetLastError(error);
    return FALSE_;
  }
  const std::shared_ptr<StoreState>& state = store->state;
  // Parsing comes before the read-only check, so bad bytes report their ASN.1 error even on a
  // read-only store.
  if (state->readOnly) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE_;
  }
  std::optional<std::size_t> existing;
  {
    std::lock_guard lock(state->mutex);
    // Searches every location, the machine's included. The last live match wins.
    for (std::size_t i = 0; i < state->certificates.size(); ++i)
      if (!state->certificates[i]->deleted && state->certificates[i]->sha1 == cert->sha1) existing = i;
  }
  if (existing && disposition == CERT_STORE_ADD_NEW) {
    SetLastError(CRYPT_E_EXISTS);
    return FALSE_;
  }
  if (existing && disposition == CERT_STORE_ADD_USE_EXISTING) {
    // With USE_EXISTING the stored entry is returned, which may be a copy read from the machine's
    // key, and nothing is written.
    if (added) *added = MakeContext(store, state, *existing);
    return TRUE_;
  }
  const Location& target = state->locations.front();
  // Windows asks before a new certificate joins the user's trusted roots; one the user's
  // key already holds is no news.
  if (target.IsUserRoot() && !RegistryHolds(target, cert->thumbprint)) {
    // The candidate goes into a private StoreState, so the confirmation gets a complete context
    // without the certificate showing up in this store before it is accepted.
    std::shared_ptr<StoreState> scratch = std::make_shared<StoreState>();
    scratch->certificates.push_back(cert);
    PCCERT_CONTEXT question = MakeContext(store, scratch, 0);
    const bool yes = ConfirmRootCertificate(question);
    CertFreeCertificateContext(question);
    if (!yes) {
      KAVREL_TRACE(crypt, "the user declined root certificate %s", Utf16ToUtf8(cert->thumbprint).c_str());
      SetLastError(ERROR_CANCELLED);
      return FALSE_;
    }
  }
  // Reached for ADD_NEW and USE_EXISTING with no match, and always for REPLACE_EXISTING and
  // ADD_ALWAYS. The blob is written, or overwritten, at the first location.
  const LSTATUS status = WriteCertificate(target, *cert);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return FALSE_;
  }
  KAVREL_TRACE(crypt, "added %s to %s", Utf16ToUtf8(cert->thumbprint).c_str(),
               Utf16ToUtf8(target.storeKey).c_str());
  std::lock_guard lock(state->mutex);
  // The same certificate read from the target key is now the one just written.
  for (auto& old : state->certificates)
    if (!old->deleted && old->location == 0 && old->sha1 == cert->sha1) old->deleted = true;
  cert->location = 0;
  state->certificates.push_back(cert);
  if (added) *added = MakeContext(store, state, state->certificates.size() - 1);
  return TRUE_;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context) {
  if (!context) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE_;
  }
  const Context* own = AsContext(context);
  const std::shared_ptr<StoreState> state = own->state;
  const std::shared_ptr<StoredCertificate> cert = own->certificate;
  // The context is freed first, even if the deletion later fails; the local shared_ptrs keep the
  // state and the certificate alive for the rest of the call.
  CertFreeCertificateContext(context);
  if (state->readOnly) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE_;
  }
  const Location& location = state->locations[cert->location];
  const WString path = location.CertificateKey(cert->thumbprint);
  const LSTATUS status = RegDeleteTreeW(location.root, path.c_str());
  // A key that is already gone counts as deleted.
  if (status != ERROR_SUCCESS && status != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) {
    SetLastError(static_cast<DWORD>(status));
    return FALSE_;
  }
  std::lock_guard lock(state->mutex);
  cert->deleted = true;
  return TRUE_;
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
  if (context) const_cast<Context*>(AsContext(context))->references.fetch_add(1);
  return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
  if (!context) return TRUE_;
  Context* own = const_cast<Context*>(AsContext(context));
  // fetch_sub returns the previous count, so 1 means this call released the last reference.
  if (own->references.fetch_sub(1) == 1) delete own;
  return TRUE_;
}

DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, const void* typePara, WCHAR* name,
                         DWORD cchName) {
  // A null context yields empty text: 1, or the size needed with no buffer.
  if (!context) return CopyOut({}, name, cchName);
  const StoredCertificate& cert = *AsContext(context)->certificate;
  const std::string& der = (flags & CERT_NAME_ISSUER_FLAG) ? cert.issuerDer : cert.subjectDer;
  std::optional<WString> text;
  if (type == CERT_NAME_ATTR_TYPE) {
    text = NameAttribute(der, static_cast<const char*>(typePara));
  } else if (type == CERT_NAME_SIMPLE_DISPLAY_TYPE) {
    for (const char* oid : {szOID_COMMON_NAME, "2.5.4.11", szOID_ORGANIZATION_NAME})
      if ((text = NameAttribute(der, oid))) break;
  } else {
    KAVREL_FIXME(crypt, "CertGetNameStringW: type %u is not emulated", type);
  }
  return CopyOut(text.value_or(WString()), name, cchName);
}

DWORD CertNameToStrW(DWORD encoding, const CERT_NAME_BLOB* name, DWORD strType, WCHAR* psz, DWORD csz) {
  std::optional<WString> text;
  // A null blob or a non-name encoding yields empty text, so the return value is 1.
  if (name && name->pbData)
    text = NameToText(std::string_view(reinterpret_cast<const char*>(name->pbData), name->cbData), strType);
  return CopyOut(text.value_or(WString()), psz, csz);
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* cbData) {
  if (!context || !cbData || propId != CERT_SHA1_HASH_PROP_ID) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return FALSE_;
  }
  const auto& sha1 = AsContext(context)->certificate->sha1;
  // With a null `data` only the size, 20, is reported, and the call succeeds.
  if (!data) {
    *cbData = static_cast<DWORD>(sha1.size());
    return TRUE_;
  }
  // A buffer that is too small gets the needed size back along with ERROR_MORE_DATA.
  if (*cbData < sha1.size()) {
    *cbData = static_cast<DWORD>(sha1.size());
    SetLastError(ERROR_MORE_DATA);
    return FALSE_;
  }
  std::memcpy(data, sha1.data(), sha1.size());
  *cbData = static_cast<DWORD>(sha1.size());
  return TRUE_;
}

}  // namespace Kavrel::Platform
