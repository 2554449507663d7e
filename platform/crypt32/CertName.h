// Text forms of an X.509 name (the DER of a Name) by CryptoAPI's rules, read with
// OpenSSL's parser.
#pragma once

#include <optional>
#include <string_view>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// CertNameToStr's text: CERT_SIMPLE_NAME_STR (values only), CERT_OID_NAME_STR
// ("2.5.4.3=v") or CERT_X500_NAME_STR ("CN=v"), relative names in encoded order joined by
// ", " ("; " with CERT_NAME_STR_SEMICOLON_FLAG; reversed with CERT_NAME_STR_REVERSE_FLAG),
// the attributes of one joined by " + ". A value is quoted when it is empty, starts or
// ends with white space or holds one of , + = " \n < > # ; (an inner " is doubled).
// nullopt when the bytes are no name.
std::optional<WString> NameToText(std::string_view nameDer, DWORD strType);

// The first attribute with that OID (dotted text), in encoded order. nullopt when the
// name lacks it or is no name.
std::optional<WString> NameAttribute(std::string_view nameDer, const char* oid);

}  // namespace Kavrel::Platform
