// Signed check lists. The bank may sign the plain check list with a key of its own that
// never leaves its side; a deployment that names the public half (signing_public_key)
// loads only lists that carry a good signature. The signature travels inside the list
// as an XML comment after the root element, which a reader without the check skips:
//     <checkitems ...>...</checkitems>
//     <!-- kavrel-signature rsa-sha256 BASE64 -->
// It is RSA (PKCS #1 v1.5) over SHA-256 of every byte before the line break that opens
// the comment's line.
#pragma once

#include <string>
#include <string_view>

namespace Kavrel::Assistant {

enum class SignatureCheck {
  kValid,     // signed with the key's private half
  kMissing,   // no signature comment at the end
  kMismatch,  // a signature, but not of this text with this key
  kBadKey,    // the public key cannot be read
};

// A reason for the log.
const char* SignatureCheckText(SignatureCheck check);

SignatureCheck VerifyConfigSignature(std::string_view signedXml, std::string_view publicKeyPem);

// The check list with its signature appended (the bank's side). False with `error` set
// when the key (PEM, private) cannot be used.
bool SignConfiguration(std::string_view xml, std::string_view privateKeyPem, std::string* signedXml,
                       std::string* error);

}  // namespace Kavrel::Assistant
