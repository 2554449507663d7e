#include "common/Digest.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <array>
#include <vector>

#include "platform/kernel/File.h"
#include "platform/kernel/Handles.h"
#include "platform/kernel/HexText.h"

namespace Kavrel {
namespace {

using namespace Kavrel::Platform;

// Large enough that system calls and digest set-up vanish against the hashing itself,
// small enough to stay in the processor's cache between the read and the hash.
constexpr DWORD kReadChunk = 256 * 1024;

const EVP_MD* FetchMd(DigestAlgorithm algorithm) {
#if OPENSSL_VERSION_MAJOR >= 3
  // Fetched once: an implicit fetch on every initialisation costs a provider look-up.
  static const std::array<EVP_MD*, 3> mds = {
      EVP_MD_fetch(nullptr, "MD5", nullptr),
      EVP_MD_fetch(nullptr, "SHA1", nullptr),
      EVP_MD_fetch(nullptr, "SM3", nullptr),
  };
  return mds[static_cast<std::size_t>(algorithm)];
#else
  switch (algorithm) {
    case DigestAlgorithm::MD5: return EVP_md5();
    case DigestAlgorithm::SHA1: return EVP_sha1();
    case DigestAlgorithm::SM3: return EVP_sm3();
  }
  return nullptr;
#endif
}

}  // namespace

struct Digester::State {
  EVP_MD_CTX* ctx = nullptr;
  bool ok = false;
};

Digester::Digester(DigestAlgorithm algorithm) : state_(std::make_unique<State>()) {
  const EVP_MD* md = FetchMd(algorithm);
  state_->ctx = EVP_MD_CTX_new();
  state_->ok = md && state_->ctx && EVP_DigestInit_ex(state_->ctx, md, nullptr) == 1;
}

Digester::~Digester() { EVP_MD_CTX_free(state_->ctx); }

void Digester::Update(std::string_view bytes) {
  if (state_->ok && !bytes.empty())
    state_->ok = EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) == 1;
}

std::string Digester::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1) {
    state_->ok = false;
    return {};
  }
  state_->ok = false;
  return Platform::LowerHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string TextDigest(std::string_view bytes, DigestAlgorithm algorithm) {
  Digester digester(algorithm);
  digester.Update(bytes);
  return digester.FinishHex();
}

std::string FileDigest(WStringView path, DigestAlgorithm algorithm) {
  // Opened as the configuration reader opens files: read access, sharing read.
  const WString fileName(path);
  HANDLE file = CreateFileW(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  Digester digester(algorithm);
  std::vector<char> buffer(kReadChunk);
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), kReadChunk, &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    digester.Update({buffer.data(), read});
  }
  CloseHandle(file);
  return ok ? digester.FinishHex() : std::string();
}

}  // namespace Kavrel
