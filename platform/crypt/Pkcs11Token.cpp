/*
 * Reads the key containers on every initialized token of a PKCS #11 module. ReadKeyContainers
 * loads and initializes the module under g_moduleLock, opens a Session for each token, ReadObjects
 * gathers its X.509 certificates and private and public keys, and GroupKeyContainers folds them by
 * CKA_ID into containers named "<token label>\<key label>", each with at most one signature and
 * one key-exchange key. Which kind a key is comes from its key objects' usage flags, or from the
 * certificate's key usage when the ID has only a certificate. Caps on slots, objects and attribute
 * sizes bound what a module can make the reader allocate.
 */
#include "platform/crypt/Pkcs11Token.h"

#include <dlfcn.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/crypt/CryptProviders.h"
#include "platform/kernel/HexText.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Platform {
namespace {

// Searches stop adding batches once this many handles are collected for one object class.
constexpr CK_ULONG kMaxObjects = 4096;
constexpr CK_ULONG kMaxSlots = 256;
// Largest attribute value, in bytes, that Attribute will fetch.
constexpr CK_ULONG kMaxAttribute = 64 * 1024;

// Token labels are fixed-width fields padded with spaces, so "Card" followed by 28 spaces yields
// "Card".
std::string Trimmed(const unsigned char* text, size_t size) {
  std::string value(reinterpret_cast<const char*>(text), size);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
  return value;
}

// Whether a certificate's key usage makes it a key-exchange certificate.
bool CertificateForExchange(const std::vector<std::uint8_t>& der) {
  const unsigned char* cursor = der.data();
  // d2i_X509 moves cursor past what it parsed; DER that does not parse, including an empty vector,
  // counts as a signature certificate.
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (!certificate) return false;
  const std::uint32_t usage = X509_get_key_usage(certificate);
  X509_free(certificate);
  // OpenSSL returns UINT32_MAX when the certificate carries no key usage extension, which also
  // counts as signature.
  return usage != UINT32_MAX && (usage & (KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT | KU_KEY_AGREEMENT)) != 0;
}

// Owns one open session and closes it on destruction, which in ReadKeyContainers happens before
// C_Finalize.
class Session {
 public:
  Session(CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session) : f_(functions), session_(session) {}
  ~Session() { f_->C_CloseSession(session_); }

  // One attribute's bytes; nothing when the object has no such attribute or it is
  // sensitive or too large.
  std::optional<std::string> Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    // First call asks only for the length; CK_UNAVAILABLE_INFORMATION marks an absent or sensitive
    // attribute.
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    if (f_->C_GetAttributeValue(session_, object, &attribute, 1) != CKR_OK) return std::nullopt;
    if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION || attribute.ulValueLen > kMaxAttribute) return std::nullopt;
    std::string value(attribute.ulValueLen, '\0');
    attribute.pValue = value.data();
    if (f_->C_GetAttributeValue(session_, object, &attribute, 1) != CKR_OK) return std::nullopt;
    // The second call may report fewer bytes than the first, so the value is cut to the smaller
    // length.
    value.resize(std::min<CK_ULONG>(attribute.ulValueLen, value.size()));
    return value;
  }

  bool Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    const auto value = Attribute(object, type);
    // A CK_BBOOL is one byte; any other size reads as false.
    return value && value->size() == sizeof(CK_BBOOL) && (*value)[0] != 0;
  }

  std::vector<CK_OBJECT_HANDLE> Find(CK_OBJECT_CLASS objectClass) {
    CK_ATTRIBUTE query{CKA_CLASS, &objectClass, sizeof objectClass};
    std::vector<CK_OBJECT_HANDLE> found;
    if (f_->C_FindObjectsInit(session_, &query, 1) != CKR_OK) return found;
    CK_OBJECT_HANDLE batch[64];
    CK_ULONG count = 0;
    // The cap is checked before each batch, so up to 63 handles past kMaxObjects can come back;
    // min guards a module reporting more than the 64 asked.
    while (found.size() < kMaxObjects && f_->C_FindObjects(session_, batch, 64, &count) == CKR_OK && count > 0) {
      found.insert(found.end(), batch, batch + std::min<CK_ULONG>(count, 64));
    }
    // Ends the search after every successful init so the session can start the next one.
    f_->C_FindObjectsFinal(session_);
    return found;
  }

 private:
  CK_FUNCTION_LIST* f_;
  CK_SESSION_HANDLE session_;
};

std::vector<TokenObject> ReadObjects(Session& session) {
  std::vector<TokenObject> objects;
  for (CK_OBJECT_HANDLE handle : session.Find(CKO_CERTIFICATE)) {
    const auto type = session.Attribute(handle, CKA_CERTIFICATE_TYPE);
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    // Only X.509 certificates are kept, compared as the raw bytes of CK_CERTIFICATE_TYPE.
    if (!type || type->size() != sizeof x509 || type->compare(0, sizeof x509, reinterpret_cast<char*>(&x509), sizeof x509) != 0)
      continue;
    TokenObject object;
    object.kind = TokenObject::Kind::certificate;
    // Missing attributes become empty; objects without a CKA_ID all group under the empty ID.
    object.id = session.Attribute(handle, CKA_ID).value_or("");
    object.label = session.Attribute(handle, CKA_LABEL).value_or("");
    const std::string value = session.Attribute(handle, CKA_VALUE).value_or("");
    object.value.assign(value.begin(), value.end());
    objects.push_back(std::move(object));
  }
  for (const auto& [objectClass, kind] : {std::pair{CKO_PRIVATE_KEY, TokenObject::Kind::privateKey},
                                         std::pair{CKO_PUBLIC_KEY, TokenObject::Kind::publicKey}}) {
    for (CK_OBJECT_HANDLE handle : session.Find(objectClass)) {
      TokenObject object;
      object.kind = kind;
      object.id = session.Attribute(handle, CKA_ID).value_or("");
      object.label = session.Attribute(handle, CKA_LABEL).value_or("");
      // A private key that decrypts or unwraps, or a public key that encrypts or wraps, marks its
      // ID as key exchange.
      object.exchangeUse = kind == TokenObject::Kind::privateKey
                               ? session.Flag(handle, CKA_DECRYPT) || session.Flag(handle, CKA_UNWRAP)
                               : session.Flag(handle, CKA_ENCRYPT) || session.Flag(handle, CKA_WRAP);
      objects.push_back(std::move(object));
    }
  }
  return objects;
}

// dlopen'ed module, closed at the end of the scope.
struct ModuleCloser {
  void operator()(void* module) const { ::dlclose(module); }
};

// One module is loaded, initialized and finalized at a time: a module is initialized
// once per process, so two readers must not overlap.
std::mutex g_moduleLock;

}  // namespace

std::vector<KeyContainer> GroupKeyContainers(const std::string& tokenLabel, const std::vector<TokenObject>& objects) {
  struct Key {
    bool hasKeyObject = false;
    bool exchange = false;
    std::string privateLabel, publicLabel, certificateLabel;
    std::vector<std::uint8_t> certificate;
  };
  // std::map keeps IDs sorted, which fixes which key wins a container slot below.
  std::map<std::string, Key> keys;  // by CKA_ID, so in CKA_ID order
  for (const TokenObject& object : objects) {
    Key& key = keys[object.id];
    switch (object.kind) {
      case TokenObject::Kind::certificate:
        // Only the first certificate seen for an ID is kept.
        if (key.certificate.empty()) {
          key.certificate = object.value;
          key.certificateLabel = object.label;
        }
        break;
      case TokenObject::Kind::privateKey:
        key.hasKeyObject = true;
        // Once any key object of an ID is for exchange, the ID stays exchange.
        key.exchange = key.exchange || object.exchangeUse;
        if (key.privateLabel.empty()) key.privateLabel = object.label;
        break;
      case TokenObject::Kind::publicKey:
        key.hasKeyObject = true;
        key.exchange = key.exchange || object.exchangeUse;
        if (key.publicLabel.empty()) key.publicLabel = object.label;
        break;
    }
  }
  std::vector<KeyContainer> containers;
  for (auto& [id, key] : keys) {
    // The certificate decides only when the ID has no key object at all.
    if (!key.hasKeyObject) key.exchange = CertificateForExchange(key.certificate);
    // Label preference: private key, then public key, then certificate, then the ID through
    // LowerHex.
    std::string label = !key.privateLabel.empty()  ? key.privateLabel
                        : !key.publicLabel.empty() ? key.publicLabel
                        : !key.certificateLabel.empty() ? key.certificateLabel
                                                        : LowerHex(id);
    // Different IDs sharing a label land in one container.
    const std::string name = tokenLabel + "\\" + label;
    auto container = std::find_if(containers.begin(), containers.end(),
                                  [&](const KeyContainer& c) { return c.name == name; });
    if (container == containers.end()) container = containers.insert(containers.end(), KeyContainer{name, {}, {}});
    std::optional<TokenKey>& slot = key.exchange ? container->exchange : container->signature;
    // The first ID in CKA_ID order fills each slot; a later ID of the same kind in the same
    // container is dropped.
    if (!slot) slot = TokenKey{id, key.certificate};
  }
  return containers;
}

DWORD ReadKeyContainers(const std::filesystem::path& modulePath, std::vector<KeyContainer>* containers) {
  // Held across loading, reading and finalizing, since a module is initialized once per process.
  std::lock_guard<std::mutex> guard(g_moduleLock);
  // RTLD_LOCAL keeps the module's symbols out of the global namespace; ModuleCloser runs dlclose
  // on every return.
  std::unique_ptr<void, ModuleCloser> module(::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!module) {
    KAVREL_TRACE(system, "PKCS #11 module %s does not load: %s", modulePath.c_str(), ::dlerror());
    return NTE_PROV_DLL_NOT_FOUND;
  }
  auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module.get(), "C_GetFunctionList"));
  CK_FUNCTION_LIST* f = nullptr;
  if (!getFunctionList || getFunctionList(&f) != CKR_OK || !f) return NTE_PROV_DLL_NOT_FOUND;
  CK_C_INITIALIZE_ARGS args{};
  // CKF_OS_LOCKING_OK lets the module use the operating system's locks.
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV initialized = f->C_Initialize(&args);
  // A module that another part of the process already initialized is read as it is.
  if (initialized != CKR_OK && initialized != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    KAVREL_TRACE(system, "PKCS #11 module %s: C_Initialize 0x%lx", modulePath.c_str(), initialized);
    return NTE_PROVIDER_DLL_FAIL;
  }
  std::vector<KeyContainer> found;
  CK_SLOT_ID slots[kMaxSlots];
  CK_ULONG slotCount = kMaxSlots;
  // CK_TRUE lists only slots with a token present; slotCount goes in as the array size and comes
  // back as the count.
  if (f->C_GetSlotList(CK_TRUE, slots, &slotCount) == CKR_OK) {
    for (CK_ULONG i = 0; i < std::min(slotCount, kMaxSlots); ++i) {
      CK_TOKEN_INFO token{};
      // Tokens not yet initialized hold no keys and are skipped.
      if (f->C_GetTokenInfo(slots[i], &token) != CKR_OK || !(token.flags & CKF_TOKEN_INITIALIZED)) continue;
      CK_SESSION_HANDLE handle = 0;
      // A serial read-only session without login, so objects that need login are not listed.
      if (f->C_OpenSession(slots[i], CKF_SERIAL_SESSION, nullptr, nullptr, &handle) != CKR_OK) continue;
      Session session(f, handle);
      for (KeyContainer& container :
           GroupKeyContainers(Trimmed(token.label, sizeof token.label), ReadObjects(session))) {
        found.push_back(std::move(container));
      }
    }
  }
  // Leave a module that someone else in the process initialized as it was.
  if (initialized == CKR_OK) f->C_Finalize(nullptr);
  KAVREL_TRACE(system, "PKCS #11 module %s: %zu key containers", modulePath.c_str(), found.size());
  *containers = std::move(found);
  // Success even when no container was found or slots could not be listed.
  return ERROR_SUCCESS;
}

}  // namespace Kavrel::Platform
