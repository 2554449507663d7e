// WinHTTP's request and response headers: adding a caller's headers to a request and
// querying either side's headers by WINHTTP_QUERY_* level or name.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/winhttp/WinHttpObjectsLinux.h"

namespace Kavrel::Platform {
namespace WinHttpInternal {
namespace {

// --- Headers ------------------------------------------------------------------------

// Standard header names by WINHTTP_QUERY_* level.
const char* HeaderNameForLevel(DWORD level) {
  // Levels missing from this table, such as 18 to 22 and 45, give nullptr, and WinHttpQueryHeaders
  // then fails the query with ERROR_WINHTTP_INVALID_QUERY_REQUEST.
  static const std::unordered_map<DWORD, const char*> names = {
      {0, "MIME-Version"}, {1, "Content-Type"}, {2, "Content-Transfer-Encoding"}, {3, "Content-ID"},
      {4, "Content-Description"}, {5, "Content-Length"}, {6, "Content-Language"}, {7, "Allow"},
      {8, "Public"}, {9, "Date"}, {10, "Expires"}, {11, "Last-Modified"}, {12, "Message-ID"}, {13, "URI"},
      {14, "Derived-From"}, {15, "Cost"}, {16, "Link"}, {17, "Pragma"}, {23, "Connection"}, {24, "Accept"},
      {25, "Accept-Charset"}, {26, "Accept-Encoding"}, {27, "Accept-Language"}, {28, "Authorization"},
      {29, "Content-Encoding"}, {30, "Forwarded"}, {31, "From"}, {32, "If-Modified-Since"}, {33, "Location"},
      {34, "Orig-URI"}, {35, "Referer"}, {36, "Retry-After"}, {37, "Server"}, {38, "Title"},
      {39, "User-Agent"}, {40, "WWW-Authenticate"}, {41, "Proxy-Authenticate"}, {42, "Accept-Ranges"},
      {43, "Set-Cookie"}, {44, "Cookie"}, {46, "Refresh"}, {47, "Content-Disposition"}, {48, "Age"},
      {49, "Cache-Control"}, {50, "Content-Base"}, {51, "Content-Location"}, {52, "Content-MD5"},
      {53, "Content-Range"}, {54, "ETag"}, {55, "Host"}, {56, "If-Match"}, {57, "If-None-Match"},
      {58, "If-Range"}, {59, "If-Unmodified-Since"}, {60, "Max-Forwards"}, {61, "Proxy-Authorization"},
      {62, "Range"}, {63, "Transfer-Encoding"}, {64, "Upgrade"}, {65, "Vary"}, {66, "Via"}, {67, "Warning"},
      {68, "Expect"}, {69, "Proxy-Connection"}, {70, "Unless-Modified-Since"}};
  auto it = names.find(level);
  return it == names.end() ? nullptr : it->second;
}

// Splits a raw header block on CRLF. The first non-empty line is taken as the status line and goes
// to *statusLine when that is non-null. Every later line with a colon becomes a trimmed name/value
// pair. Blank lines are skipped anywhere, and lines without a colon are dropped. For example,
// "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n" gives the status line "HTTP/1.1 200 OK" and one field A = "1".
std::vector<HeaderField> ParseFields(const std::string& raw, std::string* statusLine) {
  std::vector<HeaderField> fields;
  std::size_t start = 0;
  bool first = true;
  while (start < raw.size()) {
    std::size_t end = raw.find("\r\n", start);
    if (end == std::string::npos) end = raw.size();
    const std::string line = raw.substr(start, end - start);
    // Skipping both separator bytes moves start past raw.size() on the last line, which ends the
    // loop; a lone "\n" is not a separator and stays inside its line.
    start = end + 2;
    if (line.empty()) continue;
    if (first) {
      first = false;
      if (statusLine) *statusLine = line;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    fields.push_back({Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))});
  }
  return fields;
}

// Splits "Name: value\r\nName2: value2" (a caller's header text) into fields.
std::vector<HeaderField> SplitHeaderText(const WString& text) {
  std::vector<HeaderField> out;
  const std::string utf8 = Utf16ToUtf8(text);
  std::size_t start = 0;
  while (start < utf8.size()) {
    std::size_t end = utf8.find_first_of("\r\n", start);
    if (end == std::string::npos) end = utf8.size();
    const std::string line = utf8.substr(start, end - start);
    // Only one byte is skipped, so "\r\n" leaves an empty line between CR and LF, which the Trim
    // check below discards.
    start = end + 1;
    const std::size_t colon = line.find(':');
    if (Trim(line).empty() || colon == std::string::npos || colon == 0) continue;
    out.push_back({Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))});
  }
  return out;
}

// Writes the text as NUL-terminated UTF-16. When the buffer is missing or short, the needed size
// including the terminator is reported. On success the size excluding the terminator is reported.
// For "abc", a short buffer reports 8 bytes, and a success writes 8 bytes and reports 6.
BOOL WriteText(const std::string& utf8, void* buffer, DWORD* bufferLength) {
  const WString text = Utf8ToUtf16(utf8);
  const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
  if (!buffer || *bufferLength < needed) {
    *bufferLength = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  static_cast<WCHAR*>(buffer)[text.size()] = 0;
  *bufferLength = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  return Succeed();
}

// Accepts only a trimmed run of decimal digits, at most 20 of them (the length of the largest
// 64-bit value). It writes an 8-byte QWORD when wide, otherwise a 4-byte DWORD. Parsing comes
// before the size check, so a non-numeric value fails with ERROR_WINHTTP_INVALID_QUERY_REQUEST
// even when no buffer is given.
BOOL WriteNumber(const std::string& text, bool wide, void* buffer, DWORD* bufferLength) {
  const std::string digits = Trim(text);
  if (digits.empty() || digits.size() > 20 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return Fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
  const DWORD size = wide ? 8 : 4;
  // "4294967296" fails here as a 32-bit number but is written as a 64-bit one.
  if (!wide && value > 0xFFFFFFFFull) return Fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
  if (!buffer || *bufferLength < size) {
    *bufferLength = size;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (wide) {
    const QWORD v = value;
    std::memcpy(buffer, &v, 8);
  } else {
    const DWORD v = static_cast<DWORD>(value);
    std::memcpy(buffer, &v, 4);
  }
  *bufferLength = size;
  return Succeed();
}

}  // namespace

// Returns an error code rather than setting the last error. Fields are applied in order, so an
// error on a later field leaves the earlier ones already applied. Only the first existing header
// with a matching name, compared case-insensitively, is touched. ADD_IF_NEW is checked first, then
// REPLACE, then the coalesce flags.
DWORD AddHeaders(RequestObject& r, const WString& text, DWORD modifiers) {
  const auto fields = SplitHeaderText(text);
  // Text with no usable "Name: value" line is rejected outright.
  if (fields.empty()) return ERROR_INVALID_PARAMETER;
  for (const HeaderField& field : fields) {
    auto it = std::find_if(r.headers.begin(), r.headers.end(),
                           [&](const HeaderField& h) { return EqualsNoCaseAscii(h.name, field.name); });
    const bool exists = it != r.headers.end();
    if (modifiers & WINHTTP_ADDREQ_FLAG_ADD_IF_NEW) {
      if (exists) return ERROR_WINHTTP_HEADER_ALREADY_EXISTS;
      r.headers.push_back(field);
    } else if (modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) {
      if (exists) {
        // REPLACE with an empty value removes the header instead of setting it to empty.
        if (field.value.empty()) {
          r.headers.erase(it);
        } else {
          it->value = field.value;
        }
      } else if (modifiers & WINHTTP_ADDREQ_FLAG_ADD) {
        r.headers.push_back(field);
      } else {
        return ERROR_WINHTTP_HEADER_NOT_FOUND;
      }
    } else if (modifiers & (WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA | WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
      if (exists) {
        // When both coalesce flags are set, the semicolon wins; "a" coalesced with "b" gives "a;
        // b".
        it->value += (modifiers & WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON) ? "; " : ", ";
        it->value += field.value;
      } else {
        r.headers.push_back(field);
      }
    } else {
      // With no recognised flag, the field is appended even if the name exists, so duplicate
      // headers are possible.
      r.headers.push_back(field);
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace WinHttpInternal

using namespace WinHttpInternal;

// --- Public calls ---------------------------------------------------------------------

BOOL WinHttpAddRequestHeaders(HINTERNET requestHandle, const WCHAR* headers, DWORD headersLength, DWORD modifiers) {
  auto r = Lookup<RequestObject>(requestHandle, WINHTTP_HANDLE_TYPE_REQUEST);
  if (!r) return FALSE_;
  if (!headers) return Fail(ERROR_INVALID_PARAMETER);
  // A length of (DWORD)-1 means the text is NUL-terminated.
  const WString text = headersLength == static_cast<DWORD>(-1) ? WString(headers) : WString(headers, headersLength);
  const DWORD error = AddHeaders(*r, text, modifiers);
  return error ? Fail(error) : Succeed();
}

BOOL WinHttpQueryHeaders(HINTERNET requestHandle, DWORD infoLevel, const WCHAR* name, void* buffer,
                         DWORD* bufferLength, DWORD* index) {
  auto r = Lookup<RequestObject>(requestHandle, WINHTTP_HANDLE_TYPE_REQUEST);
  if (!r) return FALSE_;
  if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
  // Removing the modifier bits leaves the query level, which the switch below dispatches on.
  const DWORD level = infoLevel & ~WINHTTP_QUERY_MODIFIER_FLAGS_MASK;
  const bool fromRequest = (infoLevel & WINHTTP_QUERY_FLAG_REQUEST_HEADERS) != 0;
  const bool number = (infoLevel & WINHTTP_QUERY_FLAG_NUMBER) != 0;
  const bool number64 = (infoLevel & WINHTTP_QUERY_FLAG_NUMBER64) != 0;
  // SYSTEMTIME conversion is not implemented, so such queries fail.
  if (infoLevel & WINHTTP_QUERY_FLAG_SYSTEMTIME) return Fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
  // Response headers exist only after WinHttpReceiveResponse has moved the request to Received.
  if (!fromRequest && r->state != RequestState::Received) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);

  std::string statusLine;
  // Request-side queries use a copy of the request's own fields and leave statusLine empty, so
  // every status query below finds no value for them.
  const std::vector<HeaderField> fields = fromRequest ? r->headers : ParseFields(r->rawHeaders, &statusLine);
  std::optional<std::string> value;
  // For "HTTP/1.1 404 Not Found", the version is "HTTP/1.1", the status code is "404" and the
  // status text is "Not Found"; with only one space, the status text is empty.
  const std::size_t firstSpace = statusLine.find(' ');
  const std::size_t secondSpace = firstSpace == std::string::npos ? firstSpace : statusLine.find(' ', firstSpace + 1);
  switch (level) {
    case WINHTTP_QUERY_STATUS_CODE:
      if (!fromRequest && firstSpace != std::string::npos)
        value = statusLine.substr(firstSpace + 1, secondSpace == std::string::npos ? std::string::npos
                                                                                  : secondSpace - firstSpace - 1);
      break;
    case WINHTTP_QUERY_STATUS_TEXT:
      if (!fromRequest && firstSpace != std::string::npos)
        value = secondSpace == std::string::npos ? std::string() : statusLine.substr(secondSpace + 1);
      break;
    case WINHTTP_QUERY_VERSION:
      // Without any space, substr(0, npos) returns the whole line as the version.
      if (!fromRequest) value = statusLine.substr(0, firstSpace);
      break;
    case WINHTTP_QUERY_RAW_HEADERS_CRLF:
    case WINHTTP_QUERY_RAW_HEADERS: {
      std::string raw;
      if (fromRequest) {
        // The request's raw headers are rebuilt from the verb, target and stored fields, always
        // labelled HTTP/1.1, and end with a blank line.
        raw = r->verb + " " + r->target + " HTTP/1.1\r\n";
        for (const HeaderField& h : r->headers) raw += h.name + ": " + h.value + "\r\n";
        raw += "\r\n";
      } else {
        raw = r->rawHeaders;
      }
      if (level == WINHTTP_QUERY_RAW_HEADERS) {
        std::string nulSeparated;
        // Re-parsing turns the CRLF block into NUL-separated lines; "HTTP/1.1 200 OK\r\nA:
        // 1\r\n\r\n" becomes "HTTP/1.1 200 OK\0A: 1\0".
        for (const HeaderField& h : ParseFields(raw, &statusLine)) nulSeparated += h.name + ": " + h.value + '\0';
        raw = statusLine + '\0' + nulSeparated;  // WriteText adds the final terminator
      }
      value = raw;
      break;
    }
    default: {
      std::string headerName;
      if (level == WINHTTP_QUERY_CUSTOM) {
        if (!name || !*name) return Fail(ERROR_INVALID_PARAMETER);
        headerName = Utf16ToUtf8(name);
      } else if (const char* known = HeaderNameForLevel(level)) {
        headerName = known;
      } else {
        return Fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
      }
      // *index picks the n-th header with that name, counting from 0; with no index pointer, the
      // first match is used.
      DWORD wanted = index ? *index : 0, seen = 0;
      for (const HeaderField& h : fields) {
        if (!EqualsNoCaseAscii(h.name, headerName)) continue;
        if (seen++ == wanted) {
          value = h.value;
          break;
        }
      }
      break;
    }
  }
  if (!value) return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
  // If both number flags are set, the 32-bit form wins.
  const BOOL ok = (number || number64) ? WriteNumber(*value, number64 && !number, buffer, bufferLength)
                                       : WriteText(*value, buffer, bufferLength);
  // The index advances only on success, so repeated calls walk through duplicate headers until
  // ERROR_WINHTTP_HEADER_NOT_FOUND.
  if (ok && index) ++*index;
  return ok;
}

}  // namespace Kavrel::Platform
