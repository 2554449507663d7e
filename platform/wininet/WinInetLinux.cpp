/*
 * Answers WinINet's per-connection option query from the current user's stored connection
 * settings, and probes a URL by connecting to it. InternetQueryOptionW reads the settings once and
 * fills each requested option through AnswerOption. If it meets an unknown option, it frees the
 * strings it already handed out. InternetCheckConnectionW converts the URL to UTF-8, ParseTarget
 * extracts the host and port, GetAddrInfo resolves the host (hosts file first), and ConnectOnce
 * tries each address until one accepts a TCP connection. Fail is the shared exit that sets the
 * last error and returns FALSE.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/kernel/GlobalMemory.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/winhttp/ProxySettings.h"
#include "platform/wininet/WinInet.h"
#include "platform/winsock/NameResolution.h"

namespace Kavrel::Platform {
namespace {

// Bounds each address's attempt separately, so a host with several resolved addresses can take a
// multiple of this in total.
constexpr int kConnectTimeoutMs = 10000;

// The host has no brackets or user info, and the port is already defaulted from the scheme.
struct Target {
  std::string host;
  int port = 0;
};

std::optional<Target> ParseTarget(const std::string& url, DWORD* error) {
  const size_t scheme = url.find("://");
  // A missing "://" or an empty scheme such as "://host" counts as an invalid URL, not an
  // unrecognized scheme.
  if (scheme == std::string::npos || scheme == 0) {
    *error = ERROR_INTERNET_INVALID_URL;
    return std::nullopt;
  }
  std::string name = url.substr(0, scheme);
  // Lowercases ASCII only, so "HTTP" gets the same default port as "http".
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  Target target;
  if (name == "http")
    target.port = 80;
  else if (name == "https")
    target.port = 443;
  else if (name == "ftp")
    target.port = 21;
  else {
    *error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    return std::nullopt;
  }
  std::string authority = url.substr(scheme + 3);
  // The authority ends at the first path, query or fragment character, and a backslash ends it
  // too.
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  // Drops user info up to the last '@', so an '@' inside a password leaves none of it in the host.
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string port;
  // For a bracketed IPv6 literal the port can only follow ']' directly, so colons inside the
  // address are never taken as the port separator.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      *error = ERROR_INTERNET_INVALID_URL;
      return std::nullopt;
    }
    target.host = authority.substr(1, close - 1);
    // Text after ']' that does not start with ':' is ignored rather than rejected.
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    const size_t colon = authority.find(':');
    target.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (!port.empty()) {
    // Allowing at most five digits keeps stoi from overflowing; 0 and values above 65535 are
    // refused. An empty port after a colon ("host:") keeps the scheme's default.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) == 0 || std::stoi(port) > 65535) {
      *error = ERROR_INTERNET_INVALID_URL;
      return std::nullopt;
    }
    target.port = std::stoi(port);
  }
  if (target.host.empty()) {
    *error = ERROR_INTERNET_INVALID_URL;
    return std::nullopt;
  }
  return target;
}

// Connects once on a nonblocking socket, waiting at most kConnectTimeoutMs for the handshake, and
// closes the socket either way. It returns true only when the connection was established.
bool ConnectOnce(const IpAddress& address, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  // address.bytes is already in network order and is copied as is; only the port needs htons.
  if (address.family == AF_INET_) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&in->sin_addr, address.bytes.data(), 4);
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    length = sizeof(sockaddr_in6);
  }
  const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
  // A nonblocking connect normally reports EINPROGRESS. Becoming writable only means the attempt
  // ended, so SO_ERROR decides success; a poll timeout (0) or a poll error counts as failure.
  if (!connected && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    int soError = 0;
    socklen_t soLength = sizeof soError;
    connected = poll(&waiting, 1, kConnectTimeoutMs) == 1 &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLength) == 0 && soError == 0;
  }
  close(fd);
  return connected;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE_;
}

// Fills one entry from settings. The string options are newly allocated and become the caller's to
// GlobalFree. Autodiscovery flags always answer 0. An unknown option leaves the entry untouched
// and returns FALSE_.
BOOL AnswerOption(const ConnectionSettings& settings, INTERNET_PER_CONN_OPTIONW& option) {
  switch (option.dwOption) {
    case INTERNET_PER_CONN_FLAGS:
      option.Value.dwValue = settings.flags;
      return TRUE_;
    case INTERNET_PER_CONN_PROXY_SERVER:
      option.Value.pszValue = GlobalAllocString(settings.proxyServer);
      return TRUE_;
    case INTERNET_PER_CONN_PROXY_BYPASS:
      option.Value.pszValue = GlobalAllocString(settings.proxyBypass);
      return TRUE_;
    case INTERNET_PER_CONN_AUTOCONFIG_URL:
      option.Value.pszValue = GlobalAllocString(settings.autoConfigUrl);
      return TRUE_;
    case INTERNET_PER_CONN_AUTODISCOVERY_FLAGS:
      option.Value.dwValue = 0;
      return TRUE_;
    default:
      return FALSE_;
  }
}

}  // namespace

BOOL InternetQueryOptionW(HINTERNET /*internet*/, DWORD option, void* buffer, DWORD* bufferLength) {
  if (option != INTERNET_OPTION_PER_CONNECTION_OPTION) {
    KAVREL_FIXME(net, "InternetQueryOptionW: only the per-connection option is answered");
    return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
  // *bufferLength is only checked against the list's size and is never written.
  if (!buffer || !bufferLength || *bufferLength < sizeof(INTERNET_PER_CONN_OPTION_LISTW))
    return Fail(ERROR_INVALID_PARAMETER);
  auto* list = static_cast<INTERNET_PER_CONN_OPTION_LISTW*>(buffer);
  // Both a null and an empty connection name mean the LAN connection; any named connection is
  // refused.
  if (list->pszConnection && *list->pszConnection) return Fail(ERROR_INVALID_PARAMETER);
  if (list->dwOptionCount && !list->pOptions) return Fail(ERROR_INVALID_PARAMETER);
  // Settings that are missing or unreadable are answered as a default-constructed
  // ConnectionSettings instead of failing the call.
  const ConnectionSettings settings = ReadUserConnectionSettings().value_or(ConnectionSettings{});
  for (DWORD i = 0; i < list->dwOptionCount; ++i) {
    if (!AnswerOption(settings, list->pOptions[i])) {
      // What was handed out so far is the caller's no longer.
      for (DWORD j = 0; j < i; ++j) {
        const DWORD kind = list->pOptions[j].dwOption;
        // Only entries before i hold strings allocated here, and only kinds 2 to 4 own one; flag
        // entries hold a DWORD in the union and must not be freed. Example: the list
        // {PROXY_SERVER, 99} frees and nulls entry 0's string and sets dwOptionError to 1.
        if (kind >= INTERNET_PER_CONN_PROXY_SERVER && kind <= INTERNET_PER_CONN_AUTOCONFIG_URL) {
          GlobalFree(list->pOptions[j].Value.pszValue);
          list->pOptions[j].Value.pszValue = nullptr;
        }
      }
      list->dwOptionError = i;
      return Fail(ERROR_INVALID_PARAMETER);
    }
  }
  KAVREL_TRACE(net, "InternetQueryOptionW per-connection flags 0x%x", static_cast<unsigned>(settings.flags));
  return TRUE_;
}

BOOL InternetCheckConnectionW(const WCHAR* url, DWORD flags, DWORD /*reserved*/) {
  if (!url || !*url) return Fail(ERROR_INVALID_PARAMETER);
  // The flag only changes the trace; both forms open a real connection.
  if (!(flags & FLAG_ICC_FORCE_CONNECTION))
    KAVREL_FIXME(net, "InternetCheckConnectionW without FLAG_ICC_FORCE_CONNECTION connects as with it");
  const std::string text = Utf16ToUtf8(url);
  DWORD error = ERROR_SUCCESS;
  const std::optional<Target> target = ParseTarget(text, &error);
  if (!target) return Fail(error);
  std::vector<IpAddress> addresses;
  // AF_UNSPEC_ accepts answers of both families. Every lookup failure, including a name that is
  // too long, is reported as not resolved.
  if (GetAddrInfo(target->host, AF_UNSPEC_, &addresses) != 0) {
    KAVREL_TRACE(net, "InternetCheckConnectionW %s: name not resolved", text.c_str());
    return Fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
  }
  // Addresses are tried in resolver order, each up to the timeout, and the first success ends the
  // probe.
  for (const IpAddress& address : addresses)
    if (ConnectOnce(address, target->port)) {
      KAVREL_TRACE(net, "InternetCheckConnectionW %s: connected", text.c_str());
      return TRUE_;
    }
  KAVREL_TRACE(net, "InternetCheckConnectionW %s: cannot connect", text.c_str());
  return Fail(ERROR_INTERNET_CANNOT_CONNECT);
}

}  // namespace Kavrel::Platform
