// WinHTTP's options and time-outs on session, connection and request handles.
#include <cstring>
#include <mutex>
#include <string>

#include "platform/winhttp/WinHttpObjectsLinux.h"

namespace Kavrel::Platform {
namespace WinHttpInternal {
namespace {

// --- Options ----------------------------------------------------------------------------

BOOL ReadDwordOption(const void* buffer, DWORD length, DWORD* out) {
  // The option must supply at least a full DWORD, and a null buffer counts as too short.
  if (!buffer || length < sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // memcpy reads the caller's bytes without assuming the buffer is aligned for a DWORD.
  std::memcpy(out, buffer, sizeof(DWORD));
  return TRUE_;
}

BOOL ReturnDword(DWORD value, void* buffer, DWORD* length) {
  // Too small or null: the caller gets the size it needs in `length`, the usual way to learn the
  // size for a second call.
  if (!buffer || *length < sizeof(DWORD)) {
    *length = sizeof(DWORD);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, &value, sizeof(DWORD));
  *length = sizeof(DWORD);
  return Succeed();
}

// A string option's value: `length` in characters.
WString OptionText(const void* buffer, DWORD length) {
  // A null buffer sets an empty string, which is how a caller clears the agent or proxy
  // credentials.
  if (!buffer) return {};
  const auto* text = static_cast<const WCHAR*>(buffer);
  // `length` counts characters, not bytes. The string is cut at the first NUL, so a count that
  // includes the terminator does no harm: "ab\0" with length 3 gives "ab".
  WString value(text, length);
  const std::size_t nul = value.find(u'\0');
  if (nul != WString::npos) value.resize(nul);
  return value;
}

BOOL ReturnText(const WString& value, void* buffer, DWORD* length) {
  // The size needed includes the terminator, so "abc" needs 8 bytes. After a successful copy the
  // length reported is 6, the bytes without the terminator.
  const DWORD needed = static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR));
  if (!buffer || *length < needed) {
    *length = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, value.data(), value.size() * sizeof(WCHAR));
  static_cast<WCHAR*>(buffer)[value.size()] = 0;
  *length = static_cast<DWORD>(value.size() * sizeof(WCHAR));
  return Succeed();
}

// WINHTTP_PROXY_INFO with its strings packed after it in the caller's buffer.
BOOL ReturnProxy(const ProxySetting& proxy, void* buffer, DWORD* length) {
  // An empty string takes no room and leaves its pointer null. A list "p:80" takes (4 + 1) * 2 =
  // 10 bytes after the struct.
  const std::size_t listBytes = proxy.list.empty() ? 0 : (proxy.list.size() + 1) * sizeof(WCHAR);
  const std::size_t bypassBytes = proxy.bypass.empty() ? 0 : (proxy.bypass.size() + 1) * sizeof(WCHAR);
  const DWORD needed = static_cast<DWORD>(sizeof(WINHTTP_PROXY_INFO) + listBytes + bypassBytes);
  if (!buffer || *length < needed) {
    *length = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  auto* info = static_cast<WINHTTP_PROXY_INFO*>(buffer);
  // The strings start right after the struct, the list first, then the bypass. Each pointer in the
  // struct points into the caller's own buffer.
  auto* strings = reinterpret_cast<WCHAR*>(info + 1);
  info->dwAccessType = proxy.accessType;
  info->lpszProxy = nullptr;
  info->lpszProxyBypass = nullptr;
  if (listBytes) {
    std::memcpy(strings, proxy.list.c_str(), listBytes);
    info->lpszProxy = strings;
    // Steps past the list and its terminator, so the bypass follows with no gap.
    strings += proxy.list.size() + 1;
  }
  if (bypassBytes) {
    std::memcpy(strings, proxy.bypass.c_str(), bypassBytes);
    info->lpszProxyBypass = strings;
  }
  *length = needed;
  return Succeed();
}

BOOL ParseProxyOption(const void* buffer, DWORD length, ProxySetting* out) {
  // The struct's string pointers are read from the caller's memory here, so the strings must
  // outlive only this call; FromNullable copies them.
  if (!buffer || length < sizeof(WINHTTP_PROXY_INFO)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const auto* info = static_cast<const WINHTTP_PROXY_INFO*>(buffer);
  ProxySetting p;
  p.accessType = info->dwAccessType;
  // Only the no-proxy, default and named access types are accepted, and any other value is
  // rejected before anything is stored.
  if (p.accessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && p.accessType != WINHTTP_ACCESS_TYPE_NO_PROXY &&
      p.accessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY)
    return Fail(ERROR_INVALID_PARAMETER);
  p.list = FromNullable(info->lpszProxy);
  p.bypass = FromNullable(info->lpszProxyBypass);
  // A named proxy needs a list. The setting is written to `out` only after every check has passed,
  // so a rejected option leaves the old one in place.
  if (p.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && p.list.empty()) return Fail(ERROR_INVALID_PARAMETER);
  *out = p;
  return TRUE_;
}

// Maps a time-out option to its int field on any handle type, and gives null for any other option.
// Because the callers test this before their type checks, time-outs can be set on session,
// connection and request handles alike.
int* TimeoutField(InternetObject& o, DWORD option) {
  switch (option) {
    case WINHTTP_OPTION_RESOLVE_TIMEOUT: return &o.timeouts.resolve;
    case WINHTTP_OPTION_CONNECT_TIMEOUT: return &o.timeouts.connect;
    case WINHTTP_OPTION_SEND_TIMEOUT: return &o.timeouts.send;
    case WINHTTP_OPTION_RECEIVE_TIMEOUT: return &o.timeouts.receive;
    case WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT: return &o.receiveResponseTimeout;
    default: return nullptr;
  }
}

// -1 and every other negative value become 0. Pump and StartTransfer apply a limit only when it is
// positive, so 0 means no limit.
int NormalizeTimeout(int value) { return value < 0 ? 0 : value; }

}  // namespace
}  // namespace WinHttpInternal

using namespace WinHttpInternal;

// --- Public calls ---------------------------------------------------------------------

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout,
                        int receiveTimeout) {
  auto object = LookupAny(handle);
  if (!object) return FALSE_;
  // Every value is checked before any is stored, so a rejected call changes none of the four
  // time-outs.
  if (resolveTimeout < -1 || connectTimeout < -1 || sendTimeout < -1 || receiveTimeout < -1)
    return Fail(ERROR_INVALID_PARAMETER);
  object->timeouts.resolve = NormalizeTimeout(resolveTimeout);
  object->timeouts.connect = NormalizeTimeout(connectTimeout);
  object->timeouts.send = NormalizeTimeout(sendTimeout);
  object->timeouts.receive = NormalizeTimeout(receiveTimeout);
  return Succeed();
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD bufferLength) {
  auto object = LookupAny(handle);
  if (!object) return FALSE_;
  // At most one of these is non-null. The cases that need a session or request test them instead
  // of the type again.
  auto* session = object->type == WINHTTP_HANDLE_TYPE_SESSION ? static_cast<SessionObject*>(object.get()) : nullptr;
  auto* request = object->type == WINHTTP_HANDLE_TYPE_REQUEST ? static_cast<RequestObject*>(object.get()) : nullptr;
  DWORD value = 0;
  if (int* field = TimeoutField(*object, option)) {
    if (!ReadDwordOption(buffer, bufferLength, &value)) return FALSE_;
    *field = NormalizeTimeout(static_cast<int>(value));
    return Succeed();
  }
  switch (option) {
    case WINHTTP_OPTION_CONTEXT_VALUE:
      // The context value is pointer-sized, so it is checked and copied with sizeof(DWORD_PTR)
      // rather than as a DWORD.
      if (!buffer || bufferLength < sizeof(DWORD_PTR)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      std::memcpy(&object->context, buffer, sizeof(DWORD_PTR));
      return Succeed();
    case WINHTTP_OPTION_PROXY: {
      if (!session && !request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      ProxySetting proxy;
      if (!ParseProxyOption(buffer, bufferLength, &proxy)) return FALSE_;
      if (session) {
        std::lock_guard<std::mutex> lock(session->lock);
        session->proxy = proxy;
      } else {
        // A request keeps its own copy, which overrides the session's proxy for that request only.
        request->proxy = proxy;
      }
      return Succeed();
    }
    case WINHTTP_OPTION_PROXY_USERNAME:
    case WINHTTP_OPTION_PROXY_PASSWORD: {
      // Proxy credentials belong to the session here; a request passes them on.
      SessionObject* owner = session ? session : request ? request->connect->session.get() : nullptr;
      if (!owner) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      // The session lock guards the credentials because StartTransfer reads them while other
      // threads may be setting them.
      std::lock_guard<std::mutex> lock(owner->lock);
      (option == WINHTTP_OPTION_PROXY_USERNAME ? owner->proxyUser : owner->proxyPassword) =
          OptionText(buffer, bufferLength);
      return Succeed();
    }
    case WINHTTP_OPTION_USER_AGENT: {
      if (!session) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::lock_guard<std::mutex> lock(session->lock);
      session->agent = OptionText(buffer, bufferLength);
      return Succeed();
    }
    case WINHTTP_OPTION_SECURE_PROTOCOLS: {
      if (!session) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!ReadDwordOption(buffer, bufferLength, &value)) return FALSE_;
      // Every bit must be a known protocol, and at least one of TLS 1.2 and TLS 1.3 must be
      // present. SSL3 | TLS1 alone is rejected.
      if ((value & ~kKnownProtocols) || !(value & kOfferedProtocols)) return Fail(ERROR_INVALID_PARAMETER);
      std::lock_guard<std::mutex> lock(session->lock);
      // Older protocols named in the set are dropped. TLS1 | TLS1_2 is stored as TLS1_2 | TLS1_3,
      // while TLS1_3 alone stays TLS1_3.
      session->secureProtocols = value & kOfferedProtocols;
      // TLS 1.2 in the set means "TLS 1.2 and later".
      if (value & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2) session->secureProtocols = kOfferedProtocols;
      return Succeed();
    }
    case WINHTTP_OPTION_REDIRECT_POLICY:
    case WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS: {
      if (!session && !request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!ReadDwordOption(buffer, bufferLength, &value)) return FALSE_;
      // Only the maximum redirect count is range-free. A policy above ALWAYS is rejected.
      if (option == WINHTTP_OPTION_REDIRECT_POLICY && value > WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS)
        return Fail(ERROR_INVALID_PARAMETER);
      if (session) {
        std::lock_guard<std::mutex> lock(session->lock);
        (option == WINHTTP_OPTION_REDIRECT_POLICY ? session->redirectPolicy : session->maxRedirects) = value;
      } else {
        (option == WINHTTP_OPTION_REDIRECT_POLICY ? request->redirectPolicy : request->maxRedirects) = value;
      }
      return Succeed();
    }
    case WINHTTP_OPTION_DISABLE_FEATURE:
      if (!request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!ReadDwordOption(buffer, bufferLength, &value)) return FALSE_;
      // Bits are OR-ed into the set, so a feature once disabled on a request stays disabled.
      request->disabledFeatures |= value;
      return Succeed();
    case WINHTTP_OPTION_HANDLE_TYPE:
    case WINHTTP_OPTION_URL:
      // These options can be read but not written.
      return Fail(ERROR_WINHTTP_OPTION_NOT_SETTABLE);
    default:
      return Fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

BOOL WinHttpQueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* bufferLength) {
  auto object = LookupAny(handle);
  if (!object) return FALSE_;
  // The handle is checked first, so a bad handle reports ERROR_INVALID_HANDLE even when
  // bufferLength is also null.
  if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
  auto* session = object->type == WINHTTP_HANDLE_TYPE_SESSION ? static_cast<SessionObject*>(object.get()) : nullptr;
  auto* request = object->type == WINHTTP_HANDLE_TYPE_REQUEST ? static_cast<RequestObject*>(object.get()) : nullptr;
  if (int* field = TimeoutField(*object, option)) {
    int v = *field;
    // A receive-response time-out never set explicitly is still -1, and it reports the receive
    // time-out in its place.
    if (option == WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT && v < 0) v = object->timeouts.receive;
    return ReturnDword(static_cast<DWORD>(v), buffer, bufferLength);
  }
  switch (option) {
    case WINHTTP_OPTION_HANDLE_TYPE:
      // Handle type is answered for every kind of handle.
      return ReturnDword(object->type, buffer, bufferLength);
    case WINHTTP_OPTION_CONTEXT_VALUE:
      if (!buffer || *bufferLength < sizeof(DWORD_PTR)) {
        *bufferLength = sizeof(DWORD_PTR);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(buffer, &object->context, sizeof(DWORD_PTR));
      *bufferLength = sizeof(DWORD_PTR);
      return Succeed();
    case WINHTTP_OPTION_PROXY: {
      if (request) {
        // The session lock is held even for a request, because value_or reads the session's proxy
        // when the request has none of its own.
        std::lock_guard<std::mutex> lock(request->connect->session->lock);
        return ReturnProxy(request->proxy.value_or(request->connect->session->proxy), buffer, bufferLength);
      }
      if (!session) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::lock_guard<std::mutex> lock(session->lock);
      return ReturnProxy(session->proxy, buffer, bufferLength);
    }
    case WINHTTP_OPTION_USER_AGENT: {
      if (!session) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::lock_guard<std::mutex> lock(session->lock);
      return ReturnText(session->agent, buffer, bufferLength);
    }
    case WINHTTP_OPTION_SECURE_PROTOCOLS: {
      if (!session) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::lock_guard<std::mutex> lock(session->lock);
      return ReturnDword(session->secureProtocols, buffer, bufferLength);
    }
    case WINHTTP_OPTION_URL: {
      if (!request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::string url = request->url;
      // While a transfer is live, libcurl's effective URL is reported, which after redirects is
      // the URL of the last hop.
      if (request->easy) {
        char* effective = nullptr;
        if (curl_easy_getinfo(request->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
          url = effective;
      }
      // Before the first send, url is empty and the URL is built from the connection. Unlike
      // StartTransfer's URL, it carries no explicit port.
      if (url.empty()) {
        const bool secure = request->secure;
        url = std::string(secure ? "https" : "http") + "://" + HostForUrl(request->connect->host) + request->target;
      }
      // The UTF-8 URL is converted to UTF-16 here, so the size asked of the caller is counted in
      // UTF-16 characters.
      return ReturnText(Utf8ToUtf16(url), buffer, bufferLength);
    }
    case WINHTTP_OPTION_REDIRECT_POLICY:
    case WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS: {
      // The session's value is the default. A request's own setting from WinHttpSetOption replaces
      // it in the lookup below.
      SessionObject* owner = session ? session : request ? request->connect->session.get() : nullptr;
      if (!owner) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::lock_guard<std::mutex> lock(owner->lock);
      DWORD v = option == WINHTTP_OPTION_REDIRECT_POLICY ? owner->redirectPolicy : owner->maxRedirects;
      if (request) {
        auto own = option == WINHTTP_OPTION_REDIRECT_POLICY ? request->redirectPolicy : request->maxRedirects;
        v = own.value_or(v);
      }
      return ReturnDword(v, buffer, bufferLength);
    }
    default:
      // Options this layer does not know report ERROR_WINHTTP_INVALID_OPTION rather than the
      // incorrect-handle error.
      return Fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

}  // namespace Kavrel::Platform
