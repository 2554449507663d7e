// The objects behind WinHTTP's handles, their handle table, and the small text
// helpers the WinHTTP files share.
#include <cctype>
#include <memory>
#include <utility>

#include "platform/kernel/HandleTable.h"
#include "platform/schannel/Schannel.h"
#include "platform/winhttp/WinHttpObjectsLinux.h"

namespace Kavrel::Platform::WinHttpInternal {

// Lets a failure path set the error and return FALSE in one statement, as in `return
// Fail(ERROR_INVALID_PARAMETER);`.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE_;
}

// Clears the last error as well, so a caller that checks it after a successful call does not see
// an error left by an earlier call.
BOOL Succeed() {
  SetLastError(ERROR_SUCCESS);
  return TRUE_;
}

// Maps a null pointer to an empty string, so the optional string fields of caller structs such as
// WINHTTP_PROXY_INFO can be read without a separate null check.
WString FromNullable(const WCHAR* s) { return s ? WString(s) : WString(); }

// Comparing the sizes first turns the prefix test into a whole-string test. "Accept" against
// "Accept-Language" fails on size, although one starts with the other.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

// Two indices move inward from each end. An all-blank input ends with b == e and yields an empty
// string, and "\tHost: x\r\n" yields "Host: x".
std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// --- Handle objects ------------------------------------------------------------------

ConnectionPool::ConnectionPool() : share_(curl_share_init()), sslGeneration_(SslCacheGeneration()) {
  // When curl_share_init fails, share_ stays null and StartTransfer leaves CURLOPT_SHARE unset, so
  // requests still run but without a shared cache.
  if (!share_) return;
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionPool::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::Unlock);
  // libcurl is handed this pointer for every lock call, so the pool must not move; copying is
  // deleted and connection handles hold it through a shared_ptr.
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  // The easy handles of this pool share live connections, the DNS cache and TLS sessions.
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// Runs only when the last shared_ptr goes away. EndTransfer frees each easy handle before
// releasing its pool reference, so no easy handle still uses the share here.
ConnectionPool::~ConnectionPool() {
  if (share_) curl_share_cleanup(share_);
}

void ConnectionPool::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // There is one recursive mutex per kind of shared data, and the modulo keeps the index inside
  // the array. The requested access is ignored, so shared and exclusive locks behave alike.
  static_cast<ConnectionPool*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
}

void ConnectionPool::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<ConnectionPool*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
}

// Each step nulls its pointer, so a second call does nothing. The easy handle leaves the multi
// handle before it is freed, and the pool reference is dropped last, after its easy handle is
// gone.
void RequestObject::EndTransfer() {
  if (easy) {
    if (multi) curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    easy = nullptr;
  }
  if (multi) {
    curl_multi_cleanup(multi);
    multi = nullptr;
  }
  if (headerList) {
    curl_slist_free_all(headerList);
    headerList = nullptr;
  }
  pool.reset();
}

void RequestObject::ResetResponse() {
  EndTransfer();
  // Only the transfer and response fields are reset. Verb, headers, proxy and redirect overrides
  // stay as they were, and the upload counters go back to zero.
  connected = done = sawRedirect = headersDone = bodyPaused = uploadPaused = false;
  result = CURLE_OK;
  pendingHeaders.clear();
  rawHeaders.clear();
  body.clear();
  bodyHead = 0;
  upload.clear();
  uploadPos = 0;
  uploadTotal = uploadGiven = 0;
}

// --- Handle table ---------------------------------------------------------------------

namespace {

// Built on first use, as the program's agent opens its session during static
// initialisation, and never destroyed: handles may be closed during static
// destruction. The first handle is 0x00CC0004.
HandleTable<InternetObject>& Handles() {
  static auto* table = new HandleTable<InternetObject>(0x00CC0000 + 4);
  return *table;
}

}  // namespace

HINTERNET AddInternetHandle(std::shared_ptr<InternetObject> object) {
  return Handles().Add<HINTERNET>(std::move(object));
}

// Lookup<T> builds on this, so an unknown handle always reports ERROR_INVALID_HANDLE before any
// type check.
std::shared_ptr<InternetObject> LookupAny(HINTERNET handle) {
  auto object = Handles().Lookup(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Unlike LookupAny, this sets no error for an unknown handle. A shared_ptr a caller already holds
// from a lookup keeps the object alive after removal.
std::shared_ptr<InternetObject> RemoveInternetHandle(HINTERNET handle) { return Handles().Remove(handle); }

}  // namespace Kavrel::Platform::WinHttpInternal
