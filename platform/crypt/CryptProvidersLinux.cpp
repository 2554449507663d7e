/*
 * Serves the CryptoAPI provider calls from PKCS #11 modules. CryptAcquireContextW finds the
 * provider's module in the registry, reads its key containers once through ReadKeyContainers into
 * a Context, and hands out a numeric handle; later calls work only on that snapshot and never
 * reload the module. CryptGetProvParam walks the snapshot's names, CryptGetUserKey copies one
 * key's certificate into a Key with its own handle, and CryptGetKeyParam returns those bytes.
 * Contexts and keys live in one process-wide HandleTable under one mutex, and a key handle stays
 * usable after its context is released because it holds its own copy.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/crypt/CryptProviders.h"
#include "platform/crypt/Pkcs11Token.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Platform {
namespace {

// State behind one provider handle, filled at acquire time.
struct Context {
  std::vector<KeyContainer> containers;  // all of them (verify-only) or the one acquired
  // Index of the container that CRYPT_NEXT returns; it moves only after a name is copied out.
  size_t nextContainer = 0;
  bool verifyOnly = false;
};

struct Key {
  std::vector<std::uint8_t> certificate;
};

// Handles are numbers of our own, never pointers, so a stale handle is an error.
class HandleTable {
 public:
  // Both maps draw on one counter, so a key handle passed as a provider handle, or the reverse,
  // finds nothing.
  template <class T>
  std::uintptr_t Add(std::map<std::uintptr_t, std::shared_ptr<T>>& table, std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::uintptr_t handle = next_++;
    table[handle] = std::move(object);
    return handle;
  }
  template <class T>
  std::shared_ptr<T> Find(std::map<std::uintptr_t, std::shared_ptr<T>>& table, std::uintptr_t handle) {
    std::lock_guard<std::mutex> guard(lock_);
    // Returning a shared_ptr copy keeps the object alive for the caller even if another thread
    // removes the handle meanwhile.
    const auto found = table.find(handle);
    return found == table.end() ? nullptr : found->second;
  }
  template <class T>
  bool Remove(std::map<std::uintptr_t, std::shared_ptr<T>>& table, std::uintptr_t handle) {
    std::lock_guard<std::mutex> guard(lock_);
    return table.erase(handle) == 1;
  }

  std::map<std::uintptr_t, std::shared_ptr<Context>> contexts;
  std::map<std::uintptr_t, std::shared_ptr<Key>> keys;

 private:
  std::mutex lock_;
  // Starting at 0x1000 keeps zero, which callers read as no handle, out of the values handed out.
  std::uintptr_t next_ = 0x1000;
};

HandleTable& Handles() {
  // Never deleted, so calls made while static objects are destroyed still find the table.
  static auto* table = new HandleTable();
  return *table;
}

// Lets every failure path set the last error and return FALSE_ in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE_;
}

// The provider's module from its registration; ERROR_SUCCESS or the provider error.
DWORD ProviderModule(WStringView name, DWORD type, std::filesystem::path* module) {
  // A backslash would reach a subkey below another provider (say "A\\B" opening B under A), so it
  // counts as not installed.
  if (name.empty() || name.find(u'\\') != WStringView::npos) return NTE_KEYSET_NOT_DEF;
  const WString keyPath = WString(kProvidersKey) + u"\\" + WString(name);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return NTE_KEYSET_NOT_DEF;
  }
  DWORD registeredType = 0;
  DWORD size = sizeof registeredType;
  DWORD valueType = 0;
  // A missing, unreadable or non-DWORD Type is accepted; only a registered DWORD that differs
  // rejects, such as 24 asked as 1.
  const bool typeMatches =
      RegQueryValueExW(key, u"Type", nullptr, &valueType, reinterpret_cast<BYTE*>(&registeredType), &size) !=
          ERROR_SUCCESS ||
      valueType != REG_DWORD || registeredType == type;
  WCHAR path[MAX_PATH * 4] = {};
  // One WCHAR is held back so the zeroed last element keeps the path terminated even if the stored
  // value has no terminator.
  size = sizeof path - sizeof(WCHAR);
  const LSTATUS read = RegQueryValueExW(key, u"Image Path", nullptr, &valueType, reinterpret_cast<BYTE*>(path), &size);
  RegCloseKey(key);
  // Checked only after RegCloseKey so the key is closed on every path; a type mismatch outranks a
  // bad image path.
  if (!typeMatches) return NTE_PROV_TYPE_NO_MATCH;
  if (read != ERROR_SUCCESS || (valueType != REG_SZ && valueType != REG_EXPAND_SZ) || path[0] == 0) {
    return NTE_PROV_DLL_NOT_FOUND;
  }
  *module = ToHostPath(path);
  return ERROR_SUCCESS;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, const WCHAR* container, const WCHAR* providerName, DWORD type,
                          DWORD flags) {
  if (!provider || !providerName) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & ~(CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
    KAVREL_FIXME(system, "CryptAcquireContextW: creating and deleting key containers is not emulated");
    return Fail(NTE_BAD_FLAGS);
  }
  if (type != PROV_RSA_FULL) return Fail(NTE_PROV_TYPE_NOT_DEF);
  const bool verifyOnly = (flags & CRYPT_VERIFYCONTEXT) != 0;
  // A verify-only context has no container, so naming one is refused.
  if (verifyOnly && container && *container) return Fail(NTE_BAD_FLAGS);
  std::filesystem::path module;
  if (const DWORD error = ProviderModule(providerName, type, &module); error != ERROR_SUCCESS) return Fail(error);
  auto context = std::make_shared<Context>();
  context->verifyOnly = verifyOnly;
  if (const DWORD error = ReadKeyContainers(module, &context->containers); error != ERROR_SUCCESS) return Fail(error);
  if (!verifyOnly) {
    // A named container, or the first one.
    const std::string wanted = container && *container ? Utf16ToUtf8(container) : std::string();
    // With no name wanted the first container is taken; on an empty list begin equals end and the
    // call fails with NTE_BAD_KEYSET.
    auto found = context->containers.begin();
    if (!wanted.empty()) {
      found = std::find_if(context->containers.begin(), context->containers.end(),
                           [&](const KeyContainer& c) { return c.name == wanted; });
    }
    if (found == context->containers.end()) return Fail(NTE_BAD_KEYSET);
    // Moved out before the assignment because the initializer list would otherwise alias an
    // element of the vector being replaced.
    KeyContainer chosen = std::move(*found);
    context->containers = {std::move(chosen)};
  }
  *provider = Handles().Add(Handles().contexts, std::move(context));
  return TRUE_;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  return Handles().Remove(Handles().contexts, provider) ? TRUE_ : Fail(ERROR_INVALID_HANDLE);
}

BOOL CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags) {
  const auto context = Handles().Find(Handles().contexts, provider);
  if (!context) return Fail(ERROR_INVALID_HANDLE);
  if (param != PP_ENUMCONTAINERS) {
    KAVREL_FIXME(system, "CryptGetProvParam: parameter %u is not emulated", param);
    return Fail(NTE_BAD_TYPE);
  }
  if (!dataLength || (flags & ~(CRYPT_FIRST | CRYPT_NEXT))) return Fail(ERROR_INVALID_PARAMETER);
  // Each context walks the list on its own; one context is used by one thread.
  size_t index = (flags & CRYPT_FIRST) ? 0 : context->nextContainer;
  if (index >= context->containers.size()) return Fail(ERROR_NO_MORE_ITEMS);
  const std::string& name = context->containers[index].name;
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  // A name of 9 bytes needs 10; a null data pointer reports 10 and succeeds, a shorter buffer
  // reports 10 and fails, and neither moves the cursor.
  if (!data || *dataLength < needed) {
    *dataLength = needed;
    return data ? Fail(ERROR_MORE_DATA) : TRUE_;
  }
  std::memcpy(data, name.c_str(), needed);
  *dataLength = needed;
  context->nextContainer = index + 1;
  return TRUE_;
}

BOOL CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key) {
  const auto context = Handles().Find(Handles().contexts, provider);
  if (!context) return Fail(ERROR_INVALID_HANDLE);
  if (!key) return Fail(ERROR_INVALID_PARAMETER);
  // A verify-only context holds every container but owns no key; otherwise the front container is
  // the one acquired.
  if (context->verifyOnly || context->containers.empty()) return Fail(NTE_NO_KEY);
  const KeyContainer& container = context->containers.front();
  const std::optional<TokenKey>* chosen = keySpec == AT_SIGNATURE     ? &container.signature
                                          : keySpec == AT_KEYEXCHANGE ? &container.exchange
                                                                      : nullptr;
  if (!chosen || !*chosen) return Fail(NTE_NO_KEY);
  *key = Handles().Add(Handles().keys, std::make_shared<Key>(Key{(*chosen)->certificate}));
  return TRUE_;
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags) {
  const auto found = Handles().Find(Handles().keys, key);
  if (!found) return Fail(NTE_BAD_KEY);
  if (param != KP_CERTIFICATE) {
    KAVREL_FIXME(system, "CryptGetKeyParam: parameter %u is not emulated", param);
    return Fail(NTE_BAD_TYPE);
  }
  if (!dataLength || flags != 0) return Fail(ERROR_INVALID_PARAMETER);
  if (found->certificate.empty()) return Fail(SCARD_E_NO_SUCH_CERTIFICATE);
  const DWORD needed = static_cast<DWORD>(found->certificate.size());
  // Same size protocol as CryptGetProvParam: null data asks, a short buffer fails with the size
  // needed.
  if (!data || *dataLength < needed) {
    *dataLength = needed;
    return data ? Fail(ERROR_MORE_DATA) : TRUE_;
  }
  std::memcpy(data, found->certificate.data(), needed);
  *dataLength = needed;
  return TRUE_;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
  return Handles().Remove(Handles().keys, key) ? TRUE_ : Fail(NTE_BAD_KEY);
}

}  // namespace Kavrel::Platform
