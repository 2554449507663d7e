// The "Blob" value of a certificate in a registry store: property records, each
// { DWORD id, DWORD reserved = 1, DWORD length, bytes }, little-endian, one of which
// (CERT_CERT_PROP_ID, 0x20) holds the DER certificate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Kavrel::Platform {

// A blob holding the certificate record only (what Windows needs to read it back).
std::string SerializeCertificateBlob(std::string_view der);

// The certificate record's bytes. Records are walked until the end, a record with
// id 0, a reserved field other than 1 or a length past the end; none found: nullopt.
std::optional<std::string> CertificateFromBlob(std::string_view blob);

}  // namespace Kavrel::Platform
