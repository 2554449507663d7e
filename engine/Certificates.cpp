/*
 * Wraps the crypt32 system stores for the two certificate operations. Each call opens the named
 * store through ScopedStore, which closes it on every return path. FindCertificate walks the
 * store's subject-string matches and applies the match kind to each one. AddCertificate inserts
 * DER bytes and maps a failure to an HRESULT.
 */
#include "engine/Certificates.h"

#include <string>

#include "platform/crypt32/CertStore.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

class ScopedStore {
 public:
  // The name is copied into a WString so it has a terminating zero. A failed open leaves a null
  // handle, which callers test through Get().
  explicit ScopedStore(WStringView name) : store_(CertOpenSystemStoreW(0, WString(name).c_str())) {}
  ~ScopedStore() { CertCloseStore(store_, 0); }
  ScopedStore(const ScopedStore&) = delete;
  ScopedStore& operator=(const ScopedStore&) = delete;
  HCERTSTORE Get() const { return store_; }

 private:
  HCERTSTORE store_;
};

// The whole value of the subject's first attribute `oid`.
WString SubjectAttribute(PCCERT_CONTEXT certificate, const char* oid) {
  // The first call returns the length including the terminator, the second fills the buffer, and
  // the terminator is then dropped. A missing attribute returns 1, which gives an empty string.
  // For example, a 6-character name reports 7 and ends with length 6.
  const DWORD size = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
  WString text(size, u'\0');
  const DWORD written = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, text.data(), size);
  text.resize(written ? written - 1 : 0);
  return text;
}

bool Accepts(PCCERT_CONTEXT certificate, WStringView name, int match) {
  if (match == kMatchCommonName) return SubjectAttribute(certificate, szOID_COMMON_NAME) == name;
  if (match == kMatchOrganization) return SubjectAttribute(certificate, szOID_ORGANIZATION_NAME) == name;
  // Any other match value accepts every certificate the subject-string search returns.
  return true;
}

}  // namespace

HRESULT FindCertificate(WStringView name, WStringView store, int match) {
  const ScopedStore opened(store);
  if (!opened.Get()) {
    KAVREL_TRACE(engine, "certificate store %s cannot be opened (%u)", Utf16ToUtf8(store).c_str(),
                 GetLastError());
    return E_FAIL;
  }
  const WString wanted(name);
  bool found = false;
  PCCERT_CONTEXT certificate = nullptr;
  // Each search call is given the previous context and frees it, so only the last context returned
  // is left to free afterwards. The loop stops at the first accepted certificate or when the
  // search returns null.
  while (!found &&
         (certificate = CertFindCertificateInStore(opened.Get(), X509_ASN_ENCODING, 0,
                                                   CERT_FIND_SUBJECT_STR_W, wanted.c_str(), certificate)))
    found = Accepts(certificate, name, match);
  CertFreeCertificateContext(certificate);
  return found ? S_OK : E_FAIL;
}

HRESULT AddCertificate(std::string_view der, WStringView store) {
  const ScopedStore opened(store);
  if (!opened.Get()) return E_FAIL;
  PCCERT_CONTEXT added = nullptr;
  if (!CertAddEncodedCertificateToStore(
          opened.Get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
          static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
    const DWORD error = GetLastError();
    KAVREL_TRACE(engine, "adding a certificate to %s failed (0x%x)", Utf16ToUtf8(store).c_str(), error);
    // ERROR_CANCELLED is kept apart as E_ABORT; every other error becomes E_FAIL.
    return error == ERROR_CANCELLED ? E_ABORT : E_FAIL;
  }
  // The added context is not used, only released.
  CertFreeCertificateContext(added);
  return S_OK;
}

}  // namespace Kavrel::Assistant
