/*
 * The log side of this file runs through the single global CLogFile. It opens its file on the
 * first WriteLog, under its mutex, and keeps the handle until it is destroyed. Each call writes
 * the timestamp prefix, the text and CR LF as three writes, then flushes. DebugPrintf and
 * DebugTrace share no state with the log.
 */
#include "common/LogFile.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/kernel/DebugOutput.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel {

using namespace Platform;

namespace {

constexpr std::size_t kDebugBufferSize = 51200;

// Succeeds only when a single WriteFile took the whole buffer; a short write counts as a failure.
bool WriteAll(HANDLE file, const char* bytes, std::size_t length) {
  DWORD written = 0;
  return WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr) && written == length;
}

}  // namespace

CLogFile g_logFile;

CLogFile::CLogFile() : m_hFile(INVALID_HANDLE_VALUE), m_szPath{}, m_bTimestamp(true) {}

CLogFile::CLogFile(WStringView path) : CLogFile() {
  // Longer paths are cut to MAX_PATH - 1 characters so the terminator always fits. An empty view
  // leaves the path empty, so the first write forms the default path.
  const std::size_t n = path.size() < MAX_PATH - 1 ? path.size() : MAX_PATH - 1;
  std::memcpy(m_szPath, path.data(), n * sizeof(WCHAR));
  m_szPath[n] = 0;
}

CLogFile::~CLogFile() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
}

void CLogFile::FormDefaultPath() {
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A path cut short by the buffer, or one that cannot take the file name, leaves the
  // log without a path: the open fails and the line is dropped.
  if (n == 0 || n >= MAX_PATH || !PathAppendW(path, u"..\\Log.log")) return;
  // The whole buffer is copied, terminator included. The appended ".." step removes the program
  // file name before Log.log is added.
  std::memcpy(m_szPath, path, sizeof m_szPath);
}

int CLogFile::WriteLog(const char* text) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_hFile == INVALID_HANDLE_VALUE) {
    // Only an empty path is formed here, so a path given to the constructor is kept when a failed
    // open is retried.
    if (m_szPath[0] == 0) FormDefaultPath();
    m_hFile = CreateFileW(m_szPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    // OPEN_ALWAYS keeps what the file already holds, and moving to the end turns every line into
    // an append.
    if (m_hFile != INVALID_HANDLE_VALUE) SetFilePointer(m_hFile, 0, nullptr, FILE_END);
  }
  // The open comes before the text check, so a null text still opens the file but writes nothing.
  if (m_hFile == INVALID_HANDLE_VALUE) return 0;
  if (!text) return 0;

  if (m_bTimestamp) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char prefix[96];
    // Three literal zeros follow the milliseconds, so 7 ms is written as ".007000".
    const int n = std::snprintf(prefix, sizeof prefix, "(%d) %04d/%02d/%02d %02d:%02d:%02d.%03d000: ",
                                static_cast<int>(GetCurrentProcessId()), now.wYear, now.wMonth, now.wDay,
                                now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    if (n > 0) WriteAll(m_hFile, prefix, static_cast<std::size_t>(n));  // a failure here is ignored
  }
  if (!WriteAll(m_hFile, text, std::strlen(text))) return 0;
  if (!WriteAll(m_hFile, "\r\n", 2)) return 0;
  // Each line is flushed on its own so it is on disk even if the process ends right after.
  return FlushFileBuffers(m_hFile) ? 1 : 0;
}

int WriteLog(const char* text) { return g_logFile.WriteLog(text); }

void DebugPrintf(const char* format, ...) {
  // A new buffer per call; vsnprintf cuts longer output to fit and always ends it with a zero.
  std::vector<char> buffer(kDebugBufferSize, '\0');
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  OutputDebugStringA(buffer.data());
  std::fputs(buffer.data(), stdout);
  std::fputs("\r\n", stdout);
  std::fflush(stdout);
}

void DebugTrace(const WCHAR*) {}

}  // namespace Kavrel
