/*
 * Checks and repairs the hosts file in stages that share text_. BeginCheck reads and prepares the
 * file once, FixEntry removes lines from that text in memory, and EndFix writes it back through
 * ReplaceAtomically. loaded_ records whether BeginCheck succeeded; FixEntry, PlanFix and EndFix
 * refuse without it. PlanFix runs the same removals on a copy, so it shows what the repairs leave.
 * The write hook lets tests see each point of a replacement.
 */
#include "engine/CheckFixHost.h"

#include <atomic>
#include <optional>

#include "engine/HostsText.h"
#include "engine/Wow64Scope.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Handles.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

// More than any hosts file holds; a larger one is not read.
constexpr std::int64_t kMaxHostsFileBytes = 16 << 20;

// A single atomic pointer: each Step loads it once, so setting or clearing it from another thread
// never yields a torn value.
std::atomic<HostsWriteHook> g_writeHook{nullptr};

void Step(HostsWriteStep step) {
  if (HostsWriteHook hook = g_writeHook.load()) hook(step);
}

std::optional<std::string> ReadWhole(const WString& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> text;
  LARGE_INTEGER size;
  // A failed size query or a file above 16,777,216 bytes gives nullopt, like an unreadable file.
  // The cap also keeps the size within the DWORD that ReadFile takes.
  if (GetFileSizeEx(file, &size) && size.QuadPart <= kMaxHostsFileBytes) {
    std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    // An empty file skips ReadFile and yields an empty text. A short read keeps only the bytes
    // that arrived.
    if (content.empty() ||
        ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr)) {
      content.resize(read);
      text = std::move(content);
    }
  }
  CloseHandle(file);
  return text;
}

bool WriteAll(HANDLE file, const std::string& text) {
  // In two pieces, so that a test can stop the program between them.
  const std::size_t half = text.size() / 2;
  DWORD written = 0;
  // Example: 7 bytes go out as 3 and then 4. A single byte has half 0, so the first write is
  // skipped and the hook still fires before the only write.
  if (half && (!WriteFile(file, text.data(), static_cast<DWORD>(half), &written, nullptr) || written != half))
    return false;
  Step(HostsWriteStep::kWriting);
  const std::size_t rest = text.size() - half;
  return rest == 0 || (WriteFile(file, text.data() + half, static_cast<DWORD>(rest), &written, nullptr) &&
                       written == rest);
}

// The new text beside the file, flushed, then renamed over it.
DWORD ReplaceAtomically(const WString& path, const std::string& text) {
  // Another program that holds the file without sharing writing keeps it as it is.
  HANDLE probe =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // A sharing violation or an access error is returned before any staged file exists. Only a
  // missing hosts file lets the write go on, which then creates it.
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return error;
  } else {
    CloseHandle(probe);
  }
  const WString staged = path + u".kavrel-new";
  HANDLE file =
      CreateFileW(staged.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Share mode 0 keeps others out of the staged file while it is written; CREATE_ALWAYS empties
  // any leftover staged file.
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  Step(HostsWriteStep::kCreated);
  // Flushing before the rename means the hosts file's name never points at text that is not yet on
  // disk.
  bool ok = WriteAll(file, text) && FlushFileBuffers(file);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  if (ok) {
    Step(HostsWriteStep::kFlushed);
    // MOVEFILE_WRITE_THROUGH makes the call return only once the rename itself is on disk.
    ok = MoveFileExW(staged.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) error = GetLastError();
  }
  if (!ok) {
    DeleteFileW(staged.c_str());
    // A failure that recorded no error code is reported as ERROR_CANTWRITE, so a failure never
    // returns ERROR_SUCCESS.
    return error == ERROR_SUCCESS ? ERROR_CANTWRITE : error;
  }
  Step(HostsWriteStep::kReplaced);
  return ERROR_SUCCESS;
}

}  // namespace

void SetHostsWriteHookForTesting(HostsWriteHook hook) { g_writeHook.store(hook); }

WString HostsFilePath() { return ExpandEnvironmentStrings(u"%windir%\\system32\\drivers\\etc\\hosts"); }

CheckResult CheckFixHost::BeginCheck() {
  // Cleared first, so a failed read leaves the repair members refusing instead of working on an
  // earlier file's text.
  loaded_ = false;
  text_.clear();
  // The real system file, not the 32-bit program's view of System32.
  Wow64Scope redirection(true);
  const std::optional<std::string> raw = ReadWhole(HostsFilePath());
  if (!raw) {
    KAVREL_TRACE(engine, "host: the hosts file cannot be read (error %u)",
                 static_cast<unsigned>(GetLastError()));
    return kCheckFailed;
  }
  // A text that HostsTextProblem rejects is neither searched nor rewritten, and loaded_ stays
  // false.
  if (const std::optional<std::string> problem = HostsTextProblem(*raw)) {
    KAVREL_TRACE(engine, "host: the hosts file is left alone: %s", problem->c_str());
    return kCheckFailed;
  }
  // crLf_ is filled here and handed back to HostsTextForWriting on every write.
  text_ = PrepareHostsText(*raw, &crLf_);
  loaded_ = true;
  return kCheckInOrder;
}

CheckResult CheckFixHost::CheckEntry(const ConfigEntry& entry) {
  switch (FindHostLine(text_, entry.text)) {
    case HostMatch::kFound:
      KAVREL_TRACE(engine, "host: a line maps %s", entry.text.c_str());
      return kCheckFailed;
    case HostMatch::kNotFound:
      return kCheckInOrder;
    case HostMatch::kBadPattern:
      break;
  }
  // Only kBadPattern reaches this point.
  KAVREL_TRACE(engine, "host: \"%s\" gives no expression to search for", entry.text.c_str());
  return kCheckFailed;
}

CheckResult CheckFixHost::FixEntry(const ConfigEntry& entry) {
  if (!loaded_) {
    KAVREL_TRACE(engine, "host: no hosts text was read by a check: nothing to repair");
    return kCheckFailed;
  }
  // A name with no matching line is no error; only a pattern that cannot be searched fails.
  return RemoveHostLines(text_, entry.text) == HostMatch::kBadPattern ? kCheckFailed : kCheckInOrder;
}

CheckResult CheckFixHost::PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) {
  if (!loaded_) return kCheckFailed;
  std::string text = text_;
  bool removed = false;
  for (std::size_t i = 0; i < count; ++i)
    if (first[i].state != kCheckInOrder) removed = RemoveHostLines(text, first[i].text) == HostMatch::kFound || removed;
  // When no entry removed a line, nothing is planned.
  if (!removed) return kCheckInOrder;
  PlannedChange change;
  change.place = ChangePlace::kFile;
  change.location = Utf16ToUtf8(HostsFilePath());
  change.nativeFiles = true;
  change.after = PlaceState{true, 0, HostsTextForWriting(std::move(text), crLf_)};
  plan.push_back(std::move(change));
  return kCheckInOrder;
}

CheckResult CheckFixHost::EndFix() {
  if (!loaded_) return kCheckFailed;
  Wow64Scope redirection(true);
  // The whole text_ is written back, whether or not any entry changed it.
  const DWORD error = ReplaceAtomically(HostsFilePath(), HostsTextForWriting(text_, crLf_));
  KAVREL_TRACE(engine, "host: the hosts file written -> %u", static_cast<unsigned>(error));
  return error == ERROR_SUCCESS ? kCheckInOrder : kCheckFailed;
}

}  // namespace Kavrel::Assistant
