// The program's diagnostic log: Log.log beside the program file, one line per call,
// each line "(pid) yyyy/mm/dd hh:mm:ss.mmm000: " + the caller's bytes + CR LF, flushed
// at once, appended forever (no levels, no rotation). Also the debugger-output
// helper and the page's trace hook, neither of which touches the log.
#pragma once

#include <mutex>

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

class CLogFile {
 public:
  // The process's log: the path is formed on first use from the program file.
  CLogFile();
  // A log at a given Windows path (tests).
  explicit CLogFile(Platform::WStringView path);
  ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Appends one line: the prefix, `text` up to its terminating zero, CR LF, then
  // flushes. Nonzero when the text, the line end and the flush succeeded. When the
  // file cannot be opened the line is dropped and the next call tries again.
  int WriteLog(const char* text);

 private:
  // <program folder>\Log.log: the program file with "..\Log.log" appended.
  void FormDefaultPath();

  Platform::HANDLE m_hFile;
  Platform::WCHAR m_szPath[Platform::MAX_PATH];
  bool m_bTimestamp;
  // Held over each whole line, so concurrent writers never mix their lines.
  std::mutex m_lock;
};

// The one log of the process.
extern CLogFile g_logFile;

// Appends a line to g_logFile (see CLogFile::WriteLog).
int WriteLog(const char* text);

// Formats a message (printf directives) into a 51,200-byte buffer, cut to fit, sends
// it to the debugger (OutputDebugStringA) and writes it with CR LF to standard output.
// It never touches Log.log.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The trace hook of the page's debug_print command: it deliberately writes nothing.
void DebugTrace(const Platform::WCHAR* text);

}  // namespace Kavrel
