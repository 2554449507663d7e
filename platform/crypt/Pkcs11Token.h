// What a PKCS #11 module's tokens hold, read the way a key provider presents it: key
// containers, each with at most one signature key and one key-exchange key and their
// certificates.
//
// The rule that turns token objects into containers:
// - Only initialized tokens in present slots count, in slot order, and only what a
//   session without login sees: X.509 certificates and key objects (private and public).
// - A key is the set of those objects that share a CKA_ID. It is a key-exchange key when
//   one of its key objects may decrypt, unwrap, encrypt or wrap; else a signature key.
//   A certificate without a visible key object (keys that show only after login) is a
//   key of its own, whose use its certificate's key usage tells: key or data
//   encipherment or key agreement make it a key-exchange key.
// - A key's container is named "<token label>\<key label>", the key label being the
//   private key's CKA_LABEL, else the public key's, else the certificate's, else the
//   CKA_ID in hexadecimal. Keys of the same name on one token share a container.
// - In a container the signature key is the first signature key and the key-exchange
//   key the first key-exchange key, in CKA_ID order; containers come in the order of
//   their first key, token by token.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct TokenKey {
  std::string id;                         // CKA_ID bytes
  std::vector<std::uint8_t> certificate;  // DER; empty when the key has none
};

struct KeyContainer {
  std::string name;
  std::optional<TokenKey> signature;
  std::optional<TokenKey> exchange;
};

// One object of a token as read, for GroupKeyContainers.
struct TokenObject {
  enum class Kind { certificate, privateKey, publicKey } kind = Kind::certificate;
  std::string id;
  std::string label;
  bool exchangeUse = false;                // key objects: decrypt, unwrap, encrypt or wrap
  std::vector<std::uint8_t> value;         // certificates: the DER
};

// The containers of one token's objects (the rule above).
std::vector<KeyContainer> GroupKeyContainers(const std::string& tokenLabel, const std::vector<TokenObject>& objects);

// Loads the module, reads every token and unloads it again. ERROR_SUCCESS, or the
// provider error: NTE_PROV_DLL_NOT_FOUND when the module does not load or is no PKCS #11
// module, NTE_PROVIDER_DLL_FAIL when it does not initialize.
DWORD ReadKeyContainers(const std::filesystem::path& module, std::vector<KeyContainer>* containers);

}  // namespace Kavrel::Platform
