/*
 * Keeps a journal of repairs so that they can be undone. Before a repair, WriteRecords reads what
 * each planned place holds, appends one sealed line per change to the run's file, and fsyncs it
 * before returning true. RepairRun scopes share g_depth, g_runId, g_runSource and g_runFd under
 * g_mutex. The file is created on the first record and closed when the outermost scope ends, or
 * right after writing when no scope is open. ReadRunFile checks each line's digest, the header and
 * the machine root, and UndoRepairRun restores a run's places newest first and then appends an
 * "undone" line.
 */
#include "engine/RepairJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>

#include "common/Digest.h"
#include "engine/ChangePlaces.h"
#include "platform/kernel/HexText.h"
#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;
namespace fs = std::filesystem;

// These are the header's first two fields, and ReadRunFile refuses a file whose header differs in
// either.
constexpr std::string_view kMagic = "kavrel-repair-journal";
constexpr std::string_view kVersion = "1";

// JournalBeforeRepair and JournalChanges read this before taking g_mutex, so a switched-off
// journal takes no lock.
std::atomic<bool> g_enabled{false};
std::mutex g_mutex;
int g_depth = 0;          // open RepairRun scopes
std::string g_runId;      // the open run's id once something was recorded
std::string g_runSource;
// This is -1 while no run file is open. It is set by OpenRunFile and reset when the outermost
// RepairRun ends, or by WriteRecords after a repair made outside any scope.
int g_runFd = -1;

// Fields are separated by blanks, so an empty byte string is written as "-".
std::string Hex(std::string_view bytes) { return bytes.empty() ? "-" : LowerHex(bytes); }

std::optional<std::string> Unhex(std::string_view hex) {
  // The text "-" is the empty string, and other text goes through FromLowerHex. Callers treat an
  // empty result either as a line that does not read or as an empty field.
  return hex == "-" ? std::optional<std::string>(std::string()) : FromLowerHex(hex);
}

// Each line carries the SHA-1 of the rest of it: a torn or edited line shows.
std::string Sealed(const std::string& fields) { return fields + " " + TextDigest(fields, DigestAlgorithm::SHA1) + "\n"; }

std::optional<std::vector<std::string>> Unseal(const std::string& line) {
  // The digest is the last blank-separated field, and the rest of the line must hash to it
  // exactly. Hex fields and "-" hold no blanks, so the split below returns each field whole.
  const std::size_t space = line.rfind(' ');
  if (space == std::string::npos) return std::nullopt;
  const std::string fields = line.substr(0, space);
  if (TextDigest(fields, DigestAlgorithm::SHA1) != line.substr(space + 1)) return std::nullopt;
  std::vector<std::string> parts;
  std::istringstream in(fields);
  for (std::string part; in >> part;) parts.push_back(part);
  return parts;
}

// %APPDATA%\Kavrel\RepairJournal on the emulated computer.
fs::path JournalFolder() {
  const WString folder = ExpandEnvironmentStrings(u"%APPDATA%\\Kavrel\\RepairJournal");
  // A '%' left after expansion means the variable was not expanded. The empty path returned then
  // makes OpenRunFile fail and RunFiles find nothing.
  if (folder.empty() || folder.find(u'%') != WString::npos) return {};
  return ToHostPath(folder);
}

std::vector<fs::path> RunFiles() {
  std::vector<fs::path> files;
  // With the error_code form, a missing or unreadable folder gives an empty list rather than an
  // exception.
  std::error_code error;
  for (const auto& item : fs::directory_iterator(JournalFolder(), error))
    if (item.path().extension() == ".journal") files.push_back(item.path());
  // The ids begin with the UTC time, so sorting by path puts the oldest run first.
  std::sort(files.begin(), files.end());
  return files;
}

bool WriteFlushed(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write may store fewer bytes than asked, so the loop continues from where it stopped. EINTR
    // retries, and a zero or negative count fails. The fsync makes the lines durable before the
    // repair goes ahead.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fsync(fd) == 0;
}

// Opens the run's file on its first record; the oldest runs beyond the limit go.
bool OpenRunFile() {
  // Second and later records of a run are appended to the file that is already open.
  if (g_runFd >= 0) return true;
  const fs::path folder = JournalFolder();
  std::error_code error;
  // The comma operator runs create_directories first and then tests the error it set.
  if (folder.empty() || (fs::create_directories(folder, error), error)) return false;
  static std::atomic<unsigned> counter{0};
  // Ids sort as the runs began: time to the nanosecond, then a number within the process.
  char id[80];
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  // The counter is taken modulo 1000000 to fit its six digits, and the process id follows it in
  // the name.
  std::snprintf(id, sizeof id, "%04d%02d%02d-%02d%02d%02d.%09ld-%06u-%d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(now.tv_nsec),
                counter.fetch_add(1) % 1000000, static_cast<int>(getpid()));
  const fs::path file = folder / (std::string(id) + ".journal");
  // O_EXCL refuses an existing file rather than append to another run, and mode 0600 gives read
  // and write to the owner only.
  g_runFd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (g_runFd < 0) return false;
  // The header records the machine root and the run's source, both in hex, so that undo can refuse
  // a journal written for another root.
  const std::string header = std::string(kMagic) + " " + std::string(kVersion) + " " +
                             Hex(Machine()->Path().string()) + " " + Hex(g_runSource);
  // When the header cannot be flushed, the file is removed, so every run file starts with a sealed
  // header.
  if (!WriteFlushed(g_runFd, Sealed(header))) {
    close(g_runFd);
    g_runFd = -1;
    fs::remove(file, error);
    return false;
  }
  g_runId = id;
  std::vector<fs::path> files = RunFiles();
  // Pruning happens after the new file exists, so the new run counts among the kMaxJournalRuns
  // kept. With 21 files, i takes only the value 0 and the oldest file goes.
  for (std::size_t i = 0; i + kMaxJournalRuns < files.size(); ++i) fs::remove(files[i], error);
  KAVREL_TRACE(engine, "repair journal: run %s", id);
  return true;
}

std::string StateFields(const std::optional<PlaceState>& state) {
  // The result always has four fields: recorded, exists, type and data. A state that was not read
  // becomes "0 0 0 -", which keeps every change line at 17 fields.
  if (!state) return "0 0 0 -";
  return std::string("1 ") + (state->exists ? "1 " : "0 ") + std::to_string(state->type) + " " + Hex(state->data);
}

std::optional<PlaceState> ParseState(const std::vector<std::string>& parts, std::size_t at, bool& ok) {
  // Reads the four fields that start at `at`. It clears ok only when the data does not decode, so
  // one flag serves both states of a line.
  if (parts[at] != "1") return std::nullopt;
  const std::optional<std::string> data = Unhex(parts[at + 3]);
  if (!data) {
    ok = false;
    return std::nullopt;
  }
  return PlaceState{parts[at + 1] == "1", static_cast<std::uint32_t>(std::stoul(parts[at + 2])), *data};
}

// One change line: the planned change with its after state, and what the place held before, which
// is absent when it was not recorded.
struct Record {
  PlannedChange change;
  std::optional<PlaceState> before;
};

// A parsed run file. A non-empty problem means the run is still listed, but UndoRepairRun refuses
// it.
struct RunFile {
  std::string id;
  std::string source;
  std::vector<Record> records;
  bool undone = false;
  std::string problem;
};

RunFile ReadRunFile(const fs::path& path) {
  RunFile run;
  run.id = path.stem().string();
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::size_t at = 0;
  std::size_t number = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    ++number;
    if (end == std::string::npos) {
      // A write cut short by a crash: its change was never made.
      if (number == 1) run.problem = "the journal file is truncated";
      break;
    }
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::optional<std::vector<std::string>> parts = Unseal(line);
    // The first line whose digest fails stops the reading, and the run can then not be undone at
    // all.
    if (!parts || parts->empty()) {
      run.problem = "line " + std::to_string(number) + " of the journal is damaged or was edited by hand";
      return run;
    }
    const std::vector<std::string>& p = *parts;
    if (number == 1) {
      if (p.size() != 4 || p[0] != kMagic || p[1] != kVersion) {
        run.problem = "not a repair journal of this version";
        return run;
      }
      const std::optional<std::string> root = Unhex(p[2]);
      const std::optional<std::string> source = Unhex(p[3]);
      // The source is set before the root is checked, so a run made for another root still lists
      // its source.
      run.source = source.value_or("");
      if (!root || *root != Machine()->Path().string()) {
        run.problem = "the journal belongs to another machine root (" + root.value_or("?") + ")";
        return run;
      }
    } else if (p[0] == "undone") {
      run.undone = true;
    } else if (p[0] == "C" && p.size() == 17) {
      Record record;
      bool ok = true;
      PlannedChange& c = record.change;
      c.place = static_cast<ChangePlace>(std::stoi(p[1]));
      c.location = Unhex(p[2]).value_or("");
      c.valueName = Unhex(p[3]).value_or("");
      c.registryView = static_cast<std::uint32_t>(std::stoul(p[4]));
      c.nativeFiles = p[5] == "1";
      record.before = ParseState(p, 6, ok);
      c.after = ParseState(p, 10, ok);
      // These three fields become empty when they do not decode, and only the two states can fail
      // the line through ok.
      c.afterDigest = Unhex(p[14]).value_or("");
      c.note = Unhex(p[15]).value_or("");
      c.afterText = Unhex(p[16]).value_or("");
      // A place number above kLastChangePlace names no place, so the line is rejected.
      if (!ok || static_cast<int>(c.place) > static_cast<int>(kLastChangePlace)) {
        run.problem = "line " + std::to_string(number) + " of the journal does not read";
        return run;
      }
      run.records.push_back(std::move(record));
    } else if (p[0] != "U") {
      run.problem = "line " + std::to_string(number) + " of the journal does not read";
      return run;
    } else {
      // A "U" line becomes a package record holding only its note. With its location empty, undo
      // reports that note as not restored.
      Record record;
      record.change.place = ChangePlace::kPackage;
      record.change.note = Unhex(p.size() > 1 ? p[1] : "-").value_or("");
      record.change.location.clear();
      run.records.push_back(std::move(record));
    }
  }
  return run;
}

}  // namespace

void SetRepairJournalEnabled(bool enabled) { g_enabled.store(enabled); }

RepairRun::RepairRun(std::string_view source) {
  const std::lock_guard lock(g_mutex);
  // Only the outermost scope takes the source and clears the id; inner scopes only raise g_depth
  // and join its run.
  if (g_depth++ == 0) {
    owner_ = true;
    g_runSource = std::string(source);
    g_runId.clear();
  }
}

RepairRun::~RepairRun() {
  const std::lock_guard lock(g_mutex);
  // The file is closed when the last scope ends; a run that recorded nothing never opened one.
  if (--g_depth == 0 && g_runFd >= 0) {
    close(g_runFd);
    g_runFd = -1;
  }
}

std::string RepairRun::CurrentId() {
  const std::lock_guard lock(g_mutex);
  return g_runId;
}

namespace {

// Writes the lines (with what each place of the plan holds now) and flushes them; g_mutex held.
bool WriteRecords(std::string text, ChangePlan& plan, std::string_view note) {
  // A repair outside any run (a caller that opened none) is a run of its own.
  if (g_depth == 0) g_runSource = "repair";
  // Every place is read before anything is written. One place that cannot be read, other than a
  // package, refuses the whole write, so no partial record is made.
  for (PlannedChange& change : plan) {
    const std::optional<PlaceState> before = ReadPlace(change);
    if (!before && change.place != ChangePlace::kPackage) {
      KAVREL_TRACE(engine, "repair journal: %s cannot be read; the repair is not made", DescribePlace(change).c_str());
      return false;
    }
    // A package change without a note of its own takes the caller's note, which undo later reports
    // for it.
    if (change.place == ChangePlace::kPackage && change.note.empty()) change.note = std::string(note);
    text += Sealed("C " + std::to_string(static_cast<int>(change.place)) + " " + Hex(change.location) + " " +
                   Hex(change.valueName) + " " + std::to_string(change.registryView) + " " +
                   (change.nativeFiles ? "1 " : "0 ") + StateFields(before) + " " + StateFields(change.after) + " " +
                   Hex(change.afterDigest) + " " + Hex(change.note) + " " + Hex(change.afterText));
  }
  // An empty plan with no "U" line writes nothing and creates no file.
  if (text.empty()) return true;
  if (!OpenRunFile() || !WriteFlushed(g_runFd, text)) {
    KAVREL_TRACE(engine, "repair journal: cannot be written; the repair is not made");
    return false;
  }
  // Outside any scope the file is closed at once, so the next repair made outside a scope creates
  // a new run file.
  if (g_depth == 0) {
    close(g_runFd);
    g_runFd = -1;
  }
  return true;
}

}  // namespace

bool JournalBeforeRepair(ICheckFix& kind, const ConfigEntry* first, std::size_t count, std::string_view note) {
  if (!g_enabled.load()) return true;
  ChangePlan plan;
  // PlanFix runs before g_mutex is taken.
  const CheckResult planned = kind.PlanFix(first, count, plan);
  const std::lock_guard lock(g_mutex);
  std::string text;
  // kCheckCannot adds a "U" line. Its text is the note, or else every entry not in order: with
  // entries A in order and B and C not, it ends "for B, C". The line comes before any change lines
  // of the plan.
  if (planned == kCheckCannot) {
    std::string what(note);
    for (std::size_t i = 0; i < count && note.empty(); ++i) {
      if (first[i].state == kCheckInOrder) continue;
      what += (what.empty() ? "" : ", ") + first[i].text;
    }
    text += Sealed("U " + Hex("a repair that cannot be described in advance was made, for " +
                              (what.empty() ? std::string("the whole category") : what)));
  }
  return WriteRecords(std::move(text), plan, note);
}

bool JournalChanges(ChangePlan plan) {
  if (!g_enabled.load()) return true;
  const std::lock_guard lock(g_mutex);
  // With an empty note, package changes keep whatever note they carry.
  return WriteRecords({}, plan, {});
}

std::vector<JournalRunInfo> ListJournalRuns() {
  std::vector<JournalRunInfo> runs;
  // Every file is parsed in full. A damaged one is still listed, with its problem and the count of
  // records read before the damage.
  for (const fs::path& file : RunFiles()) {
    const RunFile run = ReadRunFile(file);
    runs.push_back({run.id, run.source, run.records.size(), run.undone, run.problem});
  }
  return runs;
}

bool UndoRepairRun(const std::string& id, UndoOutcome& outcome, std::string& error) {
  const std::vector<fs::path> files = RunFiles();
  std::optional<RunFile> run;
  // Searches newest first. With an id, it takes that file whether undone or not; without one, it
  // takes the newest run not undone yet. A damaged file is taken all the same and refused below.
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    if (!id.empty() && file->stem().string() != id) continue;
    RunFile candidate = ReadRunFile(*file);
    if (id.empty() && candidate.undone) continue;
    run = std::move(candidate);
    break;
  }
  if (!run) {
    error = id.empty() ? "no repair run to undo" : "no repair run \"" + id + "\" in the journal";
    return false;
  }
  // The id is set before the problem check, so the caller learns which run was refused.
  outcome.id = run->id;
  if (!run->problem.empty()) {
    error = "run " + run->id + " cannot be undone: " + run->problem + "; nothing was changed";
    return false;
  }
  // Whether a place changed after the repair is seen before anything is put back: the
  // places of one run can overlap (one zone map for several sites).
  std::vector<bool> changedAfter;
  // Only changes that recorded an after state or digest are compared with their place; package
  // records, and changes with neither, count as unchanged.
  for (const Record& record : run->records)
    changedAfter.push_back(record.change.place != ChangePlace::kPackage &&
                           (record.change.after || !record.change.afterDigest.empty()) &&
                           !PlaceMatchesPlan(record.change));
  for (auto record = run->records.rbegin(); record != run->records.rend(); ++record) {
    const PlannedChange& change = record->change;
    const std::string place = DescribePlace(change);
    // For the newest of three records, rend() - record is 3, which gives index 2, its position in
    // changedAfter.
    const bool changedSince = changedAfter[static_cast<std::size_t>(run->records.rend() - record) - 1];
    if (change.place == ChangePlace::kPackage) {
      outcome.notRestored.push_back(change.location.empty() ? change.note
                                                            : place + " was installed and is not removed by undo" +
                                                                  (change.note.empty() ? "" : "; " + change.note));
      continue;
    }
    // A place without a recorded before state cannot be put back and is reported instead.
    if (!record->before) {
      outcome.notRestored.push_back(place + ": what it held before was not recorded");
      continue;
    }
    if (!RestorePlace(change, *record->before)) {
      outcome.notRestored.push_back(place + ": cannot be written");
      continue;
    }
    (changedSince ? outcome.changedSince : outcome.restored).push_back(place + ": " + DescribeState(change, record->before));
  }
  // The run is marked undone even when some places were not restored. If the open fails, no mark
  // is written, and true is returned either way.
  const fs::path file = JournalFolder() / (run->id + ".journal");
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    WriteFlushed(fd, Sealed("undone"));
    close(fd);
  }
  return true;
}

}  // namespace Kavrel::Assistant
