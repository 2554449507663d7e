/*
 * Reads certificates through a cryptographic provider. ReadKeyCertificate opens the provider
 * without a container to list container names, then opens each container by name. For each key,
 * KeySummary reads the certificate, and the last non-empty summary is kept.
 */
#include "system/KeyCertificate.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/crypt/CryptProviders.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "system/CertificateSummary.h"

namespace Kavrel::System {
namespace {

using namespace Platform;

constexpr DWORD kContainerNameBuffer = 2048;
constexpr DWORD kCertificateBuffer = 8192;

std::vector<std::string> ContainerNames(HCRYPTPROV provider) {
  std::vector<std::string> names;
  DWORD flags = CRYPT_FIRST;
  while (true) {
    BYTE buffer[kContainerNameBuffer] = {};
    DWORD size = sizeof buffer;
    // The first call passes CRYPT_FIRST and later ones CRYPT_NEXT. The loop ends at the first
    // failure, whether that is the end of the list or an error.
    if (!CryptGetProvParam(provider, PP_ENUMCONTAINERS, buffer, &size, flags)) break;
    // strnlen is bounded by the returned size, so a name without a terminator still stops at the
    // data the call wrote.
    names.emplace_back(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), size));
    flags = CRYPT_NEXT;
  }
  return names;
}

// The summary of the key's certificate, or empty.
WString KeySummary(HCRYPTPROV container, DWORD keySpec) {
  HCRYPTKEY key = 0;
  if (!CryptGetUserKey(container, keySpec, &key)) return {};
  WString summary;
  std::vector<std::uint8_t> buffer(kCertificateBuffer, 0);
  DWORD size = kCertificateBuffer;
  // A certificate larger than kCertificateBuffer makes this call fail, and that key yields no
  // summary.
  if (CryptGetKeyParam(key, KP_CERTIFICATE, buffer.data(), &size, 0)) {
    summary = SummarizeCertificate({buffer.data(), size}, std::time(nullptr));
  }
  CryptDestroyKey(key);
  return summary;
}

}  // namespace

WString ReadKeyCertificate(WStringView providerName) {
  const WString name(providerName);
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, name.c_str(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    KAVREL_TRACE(system, "key provider %s: 0x%08x", Utf16ToUtf8(name).c_str(), GetLastError());
    return {};
  }
  WString result;
  for (const std::string& containerName : ContainerNames(provider)) {
    const WString wide = Utf8ToUtf16(containerName);
    HCRYPTPROV container = 0;
    // Containers that cannot be opened are skipped; each opened one is released after both key
    // types are tried.
    if (!CryptAcquireContextW(&container, wide.c_str(), name.c_str(), PROV_RSA_FULL, 0)) continue;
    for (DWORD keySpec : {AT_SIGNATURE, AT_KEYEXCHANGE}) {
      WString summary = KeySummary(container, keySpec);
      if (!summary.empty()) result = std::move(summary);
    }
    CryptReleaseContext(container, 0);
  }
  CryptReleaseContext(provider, 0);
  return result;
}

}  // namespace Kavrel::System
