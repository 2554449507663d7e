/*
 * Builds the warning question shown before a root certificate is installed, and reports whether
 * the user said yes. RootConfirmationRequest fills a yes/no ModalRequest from the certificate's
 * display names, full subject and issuer names, validity times and SHA-1 thumbprint, with no as
 * the default answer. ConfirmRootCertificate shows that request through ShowModal and compares the
 * answer with IDYES.
 */
#include "platform/crypt32/RootConfirmation.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "platform/kernel/Text.h"

namespace Kavrel::Platform {
namespace {

constexpr QWORD kFileTimePerSecond = 10000000;
// FILETIME counts 100 ns ticks from an earlier epoch than Unix time, so subtracting this offset
// converts whole seconds; e.g. a tick count of 116444736000000000 gives 11644473600 seconds, minus
// this constant is 0, the Unix epoch.
constexpr QWORD kSecondsFrom1601To1970 = 11644473600ull;

WString NameText(PCCERT_CONTEXT certificate, DWORD flags) {
  // Zero-filled, so the result is a terminated string even when the call writes nothing; flags 0
  // names the subject, CERT_NAME_ISSUER_FLAG the issuer.
  std::array<WCHAR, 512> buffer{};
  CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buffer.data(),
                     static_cast<DWORD>(buffer.size()));
  return buffer.data();
}

WString FullName(const CERT_NAME_BLOB* name) {
  std::array<WCHAR, 1024> buffer{};
  CertNameToStrW(X509_ASN_ENCODING, name, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, buffer.data(),
                 static_cast<DWORD>(buffer.size()));
  return buffer.data();
}

WString Thumbprint(PCCERT_CONTEXT certificate) {
  std::array<BYTE, 20> hash{};
  DWORD size = static_cast<DWORD>(hash.size());
  // An unreadable hash property gives an empty text; otherwise each of the 20 bytes becomes two
  // uppercase hex digits, e.g. 0x3F gives "3F", 40 characters in all.
  if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash.data(), &size)) return {};
  WString text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (BYTE b : hash) {
    text.push_back(static_cast<WCHAR>(kHex[b >> 4]));
    text.push_back(static_cast<WCHAR>(kHex[b & 0xF]));
  }
  return text;
}

}  // namespace

WString FileTimeText(QWORD fileTime) {
  const std::time_t seconds = static_cast<std::time_t>(fileTime / kFileTimePerSecond) -
                              static_cast<std::time_t>(kSecondsFrom1601To1970);
  std::tm tm{};
  if (!gmtime_r(&seconds, &tm)) return {};
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min);
  return Utf8ToUtf16(text.data());
}

ModalRequest RootConfirmationRequest(PCCERT_CONTEXT certificate) {
  ModalRequest request;
  request.kind = ModalKind::Question;
  request.icon = ModalIcon::Warning;
  request.title = u"安全警告";
  request.instruction = u"您即将从一个声称代表如下的证书颁发机构(CA)安装证书：" + NameText(certificate, 0);
  const CERT_INFO* info = certificate->pCertInfo;
  request.text = u"系统无法验证证书是否确实来自“" + NameText(certificate, CERT_NAME_ISSUER_FLAG) +
                 u"”。\n\n使用者：" + FullName(&info->Subject) + u"\n颁发者：" + FullName(&info->Issuer) +
                 u"\n有效期：" + FileTimeText(info->NotBefore) + u" 至 " + FileTimeText(info->NotAfter) +
                 u"\n指纹(sha1)：" + Thumbprint(certificate) +
                 u"\n\n如果安装此根证书，系统将自动信任此 CA 颁发的所有证书。是否安装此证书？";
  request.buttons = {{IDYES, u"是"}, {IDNO, u"否"}};
  // The answer defaults to declining the installation.
  request.defaultButton = IDNO;
  return request;
}

bool ConfirmRootCertificate(PCCERT_CONTEXT certificate) {
  // Any answer other than IDYES, cancel included, counts as a refusal.
  return ShowModal(RootConfirmationRequest(certificate)) == IDYES;
}

}  // namespace Kavrel::Platform
