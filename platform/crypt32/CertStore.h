// Certificate stores with CryptoAPI's functions, flags and errors. The system stores
// live where Windows keeps them: one registry key per certificate,
//   HKCU\Software\Microsoft\SystemCertificates\<store>\Certificates\<SHA-1 thumbprint>
//   HKLM\SOFTWARE\Microsoft\SystemCertificates\<store>\Certificates\<SHA-1 thumbprint>
// holding the value "Blob" (platform/crypt32/CertBlob.h). A store reads its keys when it
// is opened; a key whose blob holds no certificate, or a certificate whose thumbprint is
// not the key's name, is skipped as Windows skips it, without hiding the others.
//
// The current user's system store is the logical one: the user's own key first, then the
// machine's key of the same name (certificates are added to the user's key). Adding a
// certificate that the user's "Root" key does not hold yet asks the user first
// (platform/crypt32/RootConfirmation.h); a refusal fails with ERROR_CANCELLED.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct HCERTSTORE__;
using HCERTSTORE = HCERTSTORE__*;
using HCRYPTPROV_LEGACY = std::uintptr_t;

constexpr DWORD X509_ASN_ENCODING = 0x00000001;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

// CertOpenStore providers and flags.
constexpr DWORD CERT_STORE_PROV_SYSTEM_W = 10;
constexpr DWORD CERT_STORE_PROV_SYSTEM_REGISTRY_W = 13;  // one registry location, no logical union
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x00020000;
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;

// CertFindCertificateInStore find types.
constexpr DWORD CERT_FIND_ANY = 0;
constexpr DWORD CERT_FIND_SHA1_HASH = 0x00010000;
constexpr DWORD CERT_FIND_SUBJECT_STR_W = 0x00080007;

// CertAdd*ToStore dispositions.
constexpr DWORD CERT_STORE_ADD_NEW = 1;
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;

// CertGetNameStringW types and flags.
constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
constexpr DWORD CERT_NAME_ATTR_TYPE = 3;
constexpr DWORD CERT_NAME_ISSUER_FLAG = 0x1;

// CertNameToStrW types and flags.
constexpr DWORD CERT_SIMPLE_NAME_STR = 1;
constexpr DWORD CERT_OID_NAME_STR = 2;
constexpr DWORD CERT_X500_NAME_STR = 3;
constexpr DWORD CERT_NAME_STR_SEMICOLON_FLAG = 0x40000000;
constexpr DWORD CERT_NAME_STR_REVERSE_FLAG = 0x02000000;

// Context properties.
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
constexpr DWORD CERT_CERT_PROP_ID = 0x20;

inline const char* const szOID_COMMON_NAME = "2.5.4.3";
inline const char* const szOID_ORGANIZATION_NAME = "2.5.4.10";

// Errors (GetLastError), as HRESULT-shaped codes like Windows sets them.
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004u;
constexpr DWORD CRYPT_E_EXISTS = 0x80092005u;
constexpr DWORD CRYPT_E_ASN1_EOD = 0x80093102u;     // the encoding ends early
constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310Bu;  // not a certificate

struct CRYPT_DATA_BLOB {
  DWORD cbData = 0;
  const BYTE* pbData = nullptr;
};
using CERT_NAME_BLOB = CRYPT_DATA_BLOB;
using CRYPT_INTEGER_BLOB = CRYPT_DATA_BLOB;

// The parts of CERT_INFO the product reads. Times are FILETIMEs (100 ns units since
// 1601, UTC); the serial number is little-endian, as CryptoAPI keeps it.
struct CERT_INFO {
  CRYPT_INTEGER_BLOB SerialNumber;
  CERT_NAME_BLOB Issuer;
  QWORD NotBefore = 0;
  QWORD NotAfter = 0;
  CERT_NAME_BLOB Subject;
};

struct CERT_CONTEXT {
  DWORD dwCertEncodingType = X509_ASN_ENCODING;
  const BYTE* pbCertEncoded = nullptr;
  DWORD cbCertEncoded = 0;
  CERT_INFO* pCertInfo = nullptr;
  HCERTSTORE hCertStore = nullptr;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// The current user's system store `name` ("ROOT", "CA", "MY", ...; case-insensitive).
// hProv must be 0.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, const WCHAR* name);
// CERT_STORE_PROV_SYSTEM_W (the logical store of the location in `flags`) or
// CERT_STORE_PROV_SYSTEM_REGISTRY_W (that location's registry key only). Other providers
// fail with ERROR_CALL_NOT_IMPLEMENTED. With CERT_STORE_OPEN_EXISTING_FLAG a store whose
// key does not exist fails with ERROR_FILE_NOT_FOUND; READONLY refuses additions.
HCERTSTORE CertOpenStore(DWORD provider, DWORD encoding, HCRYPTPROV_LEGACY hProv, DWORD flags,
                         const WCHAR* name);
// The store stays alive while contexts from it do.
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

// Each call frees `previous` (as Windows does); null at the end, with CRYPT_E_NOT_FOUND.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
// CERT_FIND_ANY, CERT_FIND_SHA1_HASH (para: CRYPT_DATA_BLOB* of 20 bytes) and
// CERT_FIND_SUBJECT_STR_W (para: const WCHAR*, a case-insensitive substring of the
// subject's CERT_SIMPLE_NAME_STR text). Others fail with E_INVALIDARG.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT previous);
// Adds one DER certificate. FALSE with CRYPT_E_ASN1_BADTAG / CRYPT_E_ASN1_EOD for bytes
// that are no certificate, CRYPT_E_EXISTS (ADD_NEW and present), ERROR_CANCELLED (the
// user declined a root certificate), ERROR_ACCESS_DENIED or a registry error.
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD size,
                                      DWORD disposition, PCCERT_CONTEXT* added);
// The key below HKEY_CURRENT_USER that adding the DER certificate to the current user's
// system store `storeName` writes; its value "Blob" then holds SerializeCertificateBlob(der)
// (REG_BINARY). Empty for bytes that are no certificate.
WString UserCertificateKey(WStringView storeName, std::string_view der);
// Removes the certificate from the registry key it was read from and frees the context.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);

// CERT_NAME_ATTR_TYPE (typePara: the attribute's OID as const char*, the first such
// attribute in encoded order) or CERT_NAME_SIMPLE_DISPLAY_TYPE (common name, else
// organizational unit, else organization). Returns the characters written with the
// terminator (1 and an empty text when the name lacks it); with cchName 0 the size needed.
DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, const void* typePara, WCHAR* name,
                         DWORD cchName);
// The name as text (CERT_SIMPLE_NAME_STR, CERT_OID_NAME_STR, CERT_X500_NAME_STR, with
// the separator and reverse flags). Characters with the terminator, as CertGetNameStringW;
// 1 for an encoding that is no name.
DWORD CertNameToStrW(DWORD encoding, const CERT_NAME_BLOB* name, DWORD strType, WCHAR* psz, DWORD csz);
// CERT_SHA1_HASH_PROP_ID only: the 20-byte thumbprint. data null asks for the size.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* cbData);

}  // namespace Kavrel::Platform
