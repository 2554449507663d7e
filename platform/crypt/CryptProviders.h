// Cryptographic service providers in CryptoAPI's shape, served by PKCS #11 modules.
// A provider is installed where Windows registers providers,
//     HKLM\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\<provider name>
// with "Image Path" (REG_SZ): the module's Windows path (Z:\usr\lib\... for a host
// file), and "Type" (REG_DWORD, PROV_RSA_FULL). A 32-bit process reads the 32-bit view
// of that key, as on Windows. The provider's key containers are the keys on the
// module's tokens, by the rule in platform/crypt/Pkcs11Token.h.
//
// Only what a key's certificate needs is emulated: contexts, the list of containers, a
// container's signature and key-exchange keys and their certificates. Failures leave
// outputs untouched and set the last error to CryptoAPI's code.
#pragma once

#include <cstdint>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

using HCRYPTPROV = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;

constexpr DWORD PROV_RSA_FULL = 1;

// CryptAcquireContextW flags.
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000u;
constexpr DWORD CRYPT_SILENT = 0x00000040u;

// CryptGetProvParam.
constexpr DWORD PP_ENUMCONTAINERS = 2;
constexpr DWORD CRYPT_FIRST = 1;
constexpr DWORD CRYPT_NEXT = 2;

// Which key of a container (dwKeySpec) and key parameters.
constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;
constexpr DWORD KP_CERTIFICATE = 26;

// CryptoAPI's errors (winerror.h), as last errors.
constexpr DWORD NTE_BAD_KEY = 0x80090003u;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009u;
constexpr DWORD NTE_BAD_TYPE = 0x8009000Au;
constexpr DWORD NTE_NO_KEY = 0x8009000Du;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016u;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017u;
constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019u;
constexpr DWORD NTE_PROV_TYPE_NO_MATCH = 0x8009001Bu;
constexpr DWORD NTE_PROVIDER_DLL_FAIL = 0x8009001Du;
constexpr DWORD NTE_PROV_DLL_NOT_FOUND = 0x8009001Eu;
constexpr DWORD SCARD_E_NO_SUCH_CERTIFICATE = 0x8010002Cu;

// The registry key below HKLM that holds the providers.
inline constexpr WCHAR kProvidersKey[] = u"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";

// container null: a verify-only context (with CRYPT_VERIFYCONTEXT) or the first
// container. NTE_KEYSET_NOT_DEF for a provider that is not installed, NTE_PROV_TYPE_NO_MATCH
// for another type, NTE_PROV_DLL_NOT_FOUND / NTE_PROVIDER_DLL_FAIL when its module
// fails, NTE_BAD_KEYSET for a container that does not exist, NTE_BAD_FLAGS for flags
// other than CRYPT_VERIFYCONTEXT and CRYPT_SILENT (creating and deleting containers is
// not emulated).
BOOL CryptAcquireContextW(HCRYPTPROV* provider, const WCHAR* container, const WCHAR* providerName, DWORD type,
                          DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

// PP_ENUMCONTAINERS: the next container's name, zero-terminated UTF-8 (CRYPT_FIRST
// starts again); ERROR_NO_MORE_ITEMS past the last, ERROR_MORE_DATA with the size
// needed for a short buffer (data null asks for the size).
BOOL CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags);

// The container's AT_SIGNATURE or AT_KEYEXCHANGE key; NTE_NO_KEY when it has none.
BOOL CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key);
// KP_CERTIFICATE: the key's certificate (DER); SCARD_E_NO_SUCH_CERTIFICATE when it has
// none, ERROR_MORE_DATA with the size needed for a short buffer.
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags);
BOOL CryptDestroyKey(HCRYPTKEY key);

}  // namespace Kavrel::Platform
