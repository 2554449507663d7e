// Windows HTTP Services (WinHTTP), synchronous mode: sessions, connections, requests,
// headers, options, proxies and URL cracking with WinHTTP's names, flags and error
// codes. Implemented over libcurl.
//
// How it behaves here:
//  - A connection handle keeps its own pool of TCP (and TLS) connections: requests
//    through the same connection handle reuse an idle connection to its host and
//    port; another connection handle (another host or port) opens its own.
//  - Server certificates are checked against the system's authorities plus the extra
//    ones of platform/winhttp/TlsTrust.h; a failed check fails WinHttpSendRequest with
//    ERROR_WINHTTP_SECURE_FAILURE. There is no option to switch the check off.
//  - Only TLS 1.2 and later are offered. WINHTTP_OPTION_SECURE_PROTOCOLS accepts any
//    set of WINHTTP_FLAG_SECURE_PROTOCOL_* flags that names TLS 1.2 or TLS 1.3 and
//    maps it to "TLS 1.2 and later" (or TLS 1.3 only); older protocols in the set are
//    never offered, and a set without TLS 1.2 or 1.3 is refused.
//  - Redirects are followed as WinHTTP does (at most 10, never from https to http
//    unless the policy says so); the response of the last one is the response.
//  - Proxies: WINHTTP_ACCESS_TYPE_DEFAULT_PROXY uses the computer's WinHTTP setting
//    (HKLM ...\Internet Settings\Connections\WinHttpSettings), direct when there is
//    none; NAMED_PROXY uses the list and bypass list given; NO_PROXY goes direct.
//    The host's proxy environment variables are never used.
//  - Time-outs: WinHTTP's defaults (resolve none, connect 60 s, send 30 s, receive
//    30 s). The receive time-out bounds each wait for the response headers and for
//    body data; it ends the wait with ERROR_WINHTTP_TIMEOUT.
//  - Automatic proxy detection and proxy auto-configuration scripts are not
//    emulated: WinHttpGetProxyForUrl fails with a defined error.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

using HINTERNET = void*;
using INTERNET_PORT = WORD;
using INTERNET_SCHEME = int;
using DWORD_PTR = std::uintptr_t;

// --- Error codes (winhttp.h) --------------------------------------------------------
constexpr DWORD WINHTTP_ERROR_BASE = 12000;
constexpr DWORD ERROR_WINHTTP_OUT_OF_HANDLES = 12001;
constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
constexpr DWORD ERROR_WINHTTP_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_WINHTTP_INVALID_OPTION = 12009;
constexpr DWORD ERROR_WINHTTP_OPTION_NOT_SETTABLE = 12011;
constexpr DWORD ERROR_WINHTTP_SHUTDOWN = 12012;
constexpr DWORD ERROR_WINHTTP_LOGIN_FAILURE = 12015;
constexpr DWORD ERROR_WINHTTP_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_WINHTTP_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_WINHTTP_CONNECTION_ERROR = 12030;
constexpr DWORD ERROR_WINHTTP_RESEND_REQUEST = 12032;
constexpr DWORD ERROR_WINHTTP_SECURE_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_WINHTTP_SECURE_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED = 12044;
constexpr DWORD ERROR_WINHTTP_SECURE_INVALID_CA = 12045;
constexpr DWORD ERROR_WINHTTP_SECURE_CERT_REV_FAILED = 12057;
constexpr DWORD ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN = 12100;
constexpr DWORD ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND = 12101;
constexpr DWORD ERROR_WINHTTP_CANNOT_CALL_AFTER_SEND = 12102;
constexpr DWORD ERROR_WINHTTP_CANNOT_CALL_AFTER_OPEN = 12103;
constexpr DWORD ERROR_WINHTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_WINHTTP_INVALID_HEADER = 12153;
constexpr DWORD ERROR_WINHTTP_INVALID_QUERY_REQUEST = 12154;
constexpr DWORD ERROR_WINHTTP_HEADER_ALREADY_EXISTS = 12155;
constexpr DWORD ERROR_WINHTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_WINHTTP_SECURE_CHANNEL_ERROR = 12157;
constexpr DWORD ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT = 12166;
constexpr DWORD ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT = 12167;
constexpr DWORD ERROR_WINHTTP_SECURE_INVALID_CERT = 12169;
constexpr DWORD ERROR_WINHTTP_SECURE_CERT_REVOKED = 12170;
constexpr DWORD ERROR_WINHTTP_NOT_INITIALIZED = 12172;
constexpr DWORD ERROR_WINHTTP_SECURE_FAILURE = 12175;
constexpr DWORD ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR = 12178;
constexpr DWORD ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE = 12179;
constexpr DWORD ERROR_WINHTTP_AUTODETECTION_FAILED = 12180;
constexpr DWORD ERROR_WINHTTP_HEADER_COUNT_EXCEEDED = 12181;
constexpr DWORD ERROR_WINHTTP_HEADER_SIZE_OVERFLOW = 12182;

// --- WinHttpOpen ----------------------------------------------------------------------
constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;
constexpr DWORD WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY = 4;
constexpr const WCHAR* WINHTTP_NO_PROXY_NAME = nullptr;
constexpr const WCHAR* WINHTTP_NO_PROXY_BYPASS = nullptr;
constexpr DWORD WINHTTP_FLAG_ASYNC = 0x10000000;  // refused: only synchronous use

// --- WinHttpConnect / WinHttpOpenRequest ----------------------------------------------
constexpr INTERNET_PORT INTERNET_DEFAULT_PORT = 0;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;
constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTP = 1;
constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTPS = 2;

constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000;
constexpr DWORD WINHTTP_FLAG_ESCAPE_PERCENT = 0x00000004;
constexpr DWORD WINHTTP_FLAG_NULL_CODEPAGE = 0x00000008;
constexpr DWORD WINHTTP_FLAG_ESCAPE_DISABLE = 0x00000040;
constexpr DWORD WINHTTP_FLAG_ESCAPE_DISABLE_QUERY = 0x00000080;
constexpr DWORD WINHTTP_FLAG_BYPASS_PROXY_CACHE = 0x00000100;
constexpr DWORD WINHTTP_FLAG_REFRESH = WINHTTP_FLAG_BYPASS_PROXY_CACHE;
constexpr const WCHAR* WINHTTP_NO_REFERER = nullptr;
constexpr const WCHAR* const* WINHTTP_DEFAULT_ACCEPT_TYPES = nullptr;

// --- Request headers ------------------------------------------------------------------
constexpr DWORD WINHTTP_ADDREQ_INDEX_MASK = 0x0000FFFF;
constexpr DWORD WINHTTP_ADDREQ_FLAGS_MASK = 0xFFFF0000;
constexpr DWORD WINHTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
constexpr DWORD WINHTTP_ADDREQ_FLAG_ADD = 0x20000000;
constexpr DWORD WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA = 0x40000000;
constexpr DWORD WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON = 0x01000000;
constexpr DWORD WINHTTP_ADDREQ_FLAG_COALESCE = WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA;
constexpr DWORD WINHTTP_ADDREQ_FLAG_REPLACE = 0x80000000;
constexpr const WCHAR* WINHTTP_NO_ADDITIONAL_HEADERS = nullptr;
constexpr const void* WINHTTP_NO_REQUEST_DATA = nullptr;
constexpr DWORD WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH = 0;

// --- WinHttpQueryHeaders ------------------------------------------------------------
constexpr DWORD WINHTTP_QUERY_MIME_VERSION = 0;
constexpr DWORD WINHTTP_QUERY_CONTENT_TYPE = 1;
constexpr DWORD WINHTTP_QUERY_CONTENT_TRANSFER_ENCODING = 2;
constexpr DWORD WINHTTP_QUERY_CONTENT_ID = 3;
constexpr DWORD WINHTTP_QUERY_CONTENT_DESCRIPTION = 4;
constexpr DWORD WINHTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD WINHTTP_QUERY_CONTENT_LANGUAGE = 6;
constexpr DWORD WINHTTP_QUERY_ALLOW = 7;
constexpr DWORD WINHTTP_QUERY_PUBLIC = 8;
constexpr DWORD WINHTTP_QUERY_DATE = 9;
constexpr DWORD WINHTTP_QUERY_EXPIRES = 10;
constexpr DWORD WINHTTP_QUERY_LAST_MODIFIED = 11;
constexpr DWORD WINHTTP_QUERY_VERSION = 18;
constexpr DWORD WINHTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD WINHTTP_QUERY_STATUS_TEXT = 20;
constexpr DWORD WINHTTP_QUERY_RAW_HEADERS = 21;
constexpr DWORD WINHTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD WINHTTP_QUERY_CONNECTION = 23;
constexpr DWORD WINHTTP_QUERY_ACCEPT = 24;
constexpr DWORD WINHTTP_QUERY_ACCEPT_ENCODING = 26;
constexpr DWORD WINHTTP_QUERY_CONTENT_ENCODING = 29;
constexpr DWORD WINHTTP_QUERY_LOCATION = 33;
constexpr DWORD WINHTTP_QUERY_SERVER = 37;
constexpr DWORD WINHTTP_QUERY_USER_AGENT = 39;
constexpr DWORD WINHTTP_QUERY_SET_COOKIE = 43;
constexpr DWORD WINHTTP_QUERY_COOKIE = 44;
constexpr DWORD WINHTTP_QUERY_CONTENT_DISPOSITION = 47;
constexpr DWORD WINHTTP_QUERY_CACHE_CONTROL = 49;
constexpr DWORD WINHTTP_QUERY_CONTENT_RANGE = 53;
constexpr DWORD WINHTTP_QUERY_ETAG = 54;
constexpr DWORD WINHTTP_QUERY_HOST = 55;
constexpr DWORD WINHTTP_QUERY_TRANSFER_ENCODING = 63;
constexpr DWORD WINHTTP_QUERY_CUSTOM = 65535;
constexpr DWORD WINHTTP_QUERY_MODIFIER_FLAGS_MASK = 0xF8000000;
constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER64 = 0x08000000;
constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER = 0x20000000;
constexpr DWORD WINHTTP_QUERY_FLAG_SYSTEMTIME = 0x40000000;
constexpr DWORD WINHTTP_QUERY_FLAG_REQUEST_HEADERS = 0x80000000;
constexpr const WCHAR* WINHTTP_HEADER_NAME_BY_INDEX = nullptr;
constexpr DWORD* WINHTTP_NO_HEADER_INDEX = nullptr;
constexpr void* WINHTTP_NO_OUTPUT_BUFFER = nullptr;

// --- Options ----------------------------------------------------------------------------
constexpr DWORD WINHTTP_OPTION_RESOLVE_TIMEOUT = 2;
constexpr DWORD WINHTTP_OPTION_CONNECT_TIMEOUT = 3;
constexpr DWORD WINHTTP_OPTION_SEND_TIMEOUT = 5;
constexpr DWORD WINHTTP_OPTION_RECEIVE_TIMEOUT = 6;
constexpr DWORD WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT = 7;
constexpr DWORD WINHTTP_OPTION_HANDLE_TYPE = 9;
constexpr DWORD WINHTTP_OPTION_URL = 34;
constexpr DWORD WINHTTP_OPTION_PROXY = 38;
constexpr DWORD WINHTTP_OPTION_USER_AGENT = 41;
constexpr DWORD WINHTTP_OPTION_CONTEXT_VALUE = 45;
constexpr DWORD WINHTTP_OPTION_DISABLE_FEATURE = 63;
constexpr DWORD WINHTTP_OPTION_SECURE_PROTOCOLS = 84;
constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY = 88;
constexpr DWORD WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS = 89;
constexpr DWORD WINHTTP_OPTION_PROXY_USERNAME = 0x1002;
constexpr DWORD WINHTTP_OPTION_PROXY_PASSWORD = 0x1003;

constexpr DWORD WINHTTP_HANDLE_TYPE_SESSION = 1;
constexpr DWORD WINHTTP_HANDLE_TYPE_CONNECT = 2;
constexpr DWORD WINHTTP_HANDLE_TYPE_REQUEST = 3;

constexpr DWORD WINHTTP_DISABLE_COOKIES = 0x00000001;
constexpr DWORD WINHTTP_DISABLE_REDIRECTS = 0x00000002;
constexpr DWORD WINHTTP_DISABLE_KEEP_ALIVE = 0x00000008;

constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY_NEVER = 0;
constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP = 1;
constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS = 2;

constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_SSL2 = 0x00000008;
constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_SSL3 = 0x00000020;
constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_TLS1 = 0x00000080;
constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 = 0x00000200;
constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 = 0x00000800;
constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 = 0x00002000;

// --- Structures -------------------------------------------------------------------------
struct WINHTTP_PROXY_INFO {
  DWORD dwAccessType;
  WCHAR* lpszProxy;
  WCHAR* lpszProxyBypass;
};

struct WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
  BOOL fAutoDetect;
  WCHAR* lpszAutoConfigUrl;
  WCHAR* lpszProxy;
  WCHAR* lpszProxyBypass;
};

constexpr DWORD WINHTTP_AUTOPROXY_AUTO_DETECT = 0x00000001;
constexpr DWORD WINHTTP_AUTOPROXY_CONFIG_URL = 0x00000002;
constexpr DWORD WINHTTP_AUTO_DETECT_TYPE_DHCP = 0x00000001;
constexpr DWORD WINHTTP_AUTO_DETECT_TYPE_DNS_A = 0x00000002;

struct WINHTTP_AUTOPROXY_OPTIONS {
  DWORD dwFlags;
  DWORD dwAutoDetectFlags;
  const WCHAR* lpszAutoConfigUrl;
  void* lpvReserved;
  DWORD dwReserved;
  BOOL fAutoLogonIfChallenged;
};

struct URL_COMPONENTS {
  DWORD dwStructSize;
  WCHAR* lpszScheme;
  DWORD dwSchemeLength;
  INTERNET_SCHEME nScheme;
  WCHAR* lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  WCHAR* lpszUserName;
  DWORD dwUserNameLength;
  WCHAR* lpszPassword;
  DWORD dwPasswordLength;
  WCHAR* lpszUrlPath;
  DWORD dwUrlPathLength;
  WCHAR* lpszExtraInfo;
  DWORD dwExtraInfoLength;
};

// WinHttpCrackUrl flags.
constexpr DWORD ICU_ESCAPE = 0x80000000;
constexpr DWORD ICU_DECODE = 0x10000000;
constexpr DWORD ICU_REJECT_USERPWD = 0x00004000;

// --- Functions ----------------------------------------------------------------------------
// Each returns what Windows returns; on failure the reason is in GetLastError().

HINTERNET WinHttpOpen(const WCHAR* agent, DWORD accessType, const WCHAR* proxy, const WCHAR* proxyBypass,
                      DWORD flags);
HINTERNET WinHttpConnect(HINTERNET session, const WCHAR* serverName, INTERNET_PORT serverPort, DWORD reserved);
HINTERNET WinHttpOpenRequest(HINTERNET connect, const WCHAR* verb, const WCHAR* objectName, const WCHAR* version,
                             const WCHAR* referrer, const WCHAR* const* acceptTypes, DWORD flags);
// headersLength in characters; (DWORD)-1 for a terminated string.
BOOL WinHttpAddRequestHeaders(HINTERNET request, const WCHAR* headers, DWORD headersLength, DWORD modifiers);
BOOL WinHttpSendRequest(HINTERNET request, const WCHAR* headers, DWORD headersLength, const void* optional,
                        DWORD optionalLength, DWORD totalLength, DWORD_PTR context);
BOOL WinHttpWriteData(HINTERNET request, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten);
BOOL WinHttpReceiveResponse(HINTERNET request, void* reserved);
// Lengths in bytes. A short buffer gives ERROR_INSUFFICIENT_BUFFER with the size
// needed (terminator included) in *bufferLength.
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, const WCHAR* name, void* buffer, DWORD* bufferLength,
                         DWORD* index);
BOOL WinHttpQueryDataAvailable(HINTERNET request, DWORD* numberOfBytesAvailable);
BOOL WinHttpReadData(HINTERNET request, void* buffer, DWORD bytesToRead, DWORD* bytesRead);
BOOL WinHttpSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD bufferLength);
BOOL WinHttpQueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* bufferLength);
// Milliseconds; 0 or -1 means no limit.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout,
                        int receiveTimeout);
BOOL WinHttpCloseHandle(HINTERNET handle);

// urlLength 0: the url is terminated. Components with a null pointer and a nonzero
// length receive a pointer into the url; with a buffer, a terminated copy (a buffer
// too short gives ERROR_INSUFFICIENT_BUFFER with the length needed).
BOOL WinHttpCrackUrl(const WCHAR* url, DWORD urlLength, DWORD flags, URL_COMPONENTS* components);

// The current user's Internet Explorer (LAN) proxy configuration, from the registry.
// The strings are GlobalAlloc'd (release them with GlobalFree), null when unset.
BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config);

// FIXME: no script engine and no WPAD here: fails with ERROR_WINHTTP_AUTODETECTION_FAILED
// for automatic detection, else ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT once the script
// URL has been checked (ERROR_WINHTTP_INVALID_URL / ERROR_WINHTTP_UNRECOGNIZED_SCHEME).
BOOL WinHttpGetProxyForUrl(HINTERNET session, const WCHAR* url, WINHTTP_AUTOPROXY_OPTIONS* options,
                           WINHTTP_PROXY_INFO* proxyInfo);

// Tests shorten the time-outs (ms; 0 means no limit): while set, every request
// uses them in place of its handles' own, sessions opened earlier included; nullopt
// restores the handles' values.
struct WinHttpTimeouts {
  int resolve = 0;
  int connect = 60000;
  int send = 30000;
  int receive = 30000;
};
void SetWinHttpTimeoutsForTesting(std::optional<WinHttpTimeouts> timeouts);

}  // namespace Kavrel::Platform
