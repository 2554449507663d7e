// The five CFCA authority certificates the "cfca" kind adds, in the order they are
// checked and added; their bytes are the program's data, compiled in at build time from
// the build's certificate folder (cmake/AuthorityCertificates.cmake).
#pragma once

#include <span>
#include <string_view>

namespace Kavrel::Assistant {

struct CfcaCertificate {
  std::u16string_view organization;  // the subject's O, compared exactly
  std::u16string_view store;         // "ROOT" or "CA"
  std::string_view file;             // its name in the certificate folder
};

std::span<const CfcaCertificate> CfcaCertificates();

// The DER bytes compiled in under that file name; empty for an unknown name.
std::string_view CertificateData(std::string_view file);

}  // namespace Kavrel::Assistant
