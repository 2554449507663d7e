// How much the registry layer costs over SQLite itself: opening a key and reading a DWORD
// on a registry of 100,000 keys, next to a prepared SQLite point lookup of the same value
// in the same database. Prints the ratio (goal: at most 3).
//
// Runs on a temporary machine root (removed afterwards); usual Google Benchmark flags.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryPath.h"

namespace {
using namespace Kavrel::Platform;

// Key names K000000 to K099999: six digits cover every index.
constexpr int kKeys = 100000;
// A power of two, so `n & (kPicks - 1)` wraps the pick index without a division: 65,536 picks are
// reused in a cycle.
constexpr size_t kPicks = 1 << 16;

// Shared by Build and both benchmarks. paths[i] and ids[i] name the same key, which holds the
// DWORD i.
struct Data {
  std::vector<std::u16string> paths;  // below HKEY_CURRENT_USER
  std::vector<sqlite3_int64> ids;     // the same keys' rows
  std::vector<int> picks;             // random key numbers, the same for both benchmarks
  std::filesystem::path db;
};
Data g_data;

// Example: PathOf(42) gives Software\Bench\K000042, 22 characters, which fit the 32-byte buffer.
std::u16string PathOf(int i) {
  char name[32];
  std::snprintf(name, sizeof(name), "Software\\Bench\\K%06d", i);
  return Utf8ToUtf16(name);
}

// Creates the keys through the registry API, finds each key's row id by walking the keys table,
// then draws the picks. It returns false if the temporary folder, a key creation or a row look-up
// fails. SetMachine makes this root the current one for the later registry calls.
bool Build() {
  char dir[] = "/tmp/kavrel-bench-XXXXXX";
  if (!mkdtemp(dir)) return false;
  auto machine = MachineRoot::Open(dir, WindowsArch::X64);
  SetMachine(machine);
  g_data.db = machine->RegistryFile();
  std::fprintf(stderr, "creating %d keys in %s ...\n", kKeys, g_data.db.c_str());
  for (int i = 0; i < kKeys; ++i) {
    g_data.paths.push_back(PathOf(i));
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, g_data.paths.back().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
      return false;
    const DWORD value = static_cast<DWORD>(i);
    RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
  }
  // The rows of the same keys, found by walking the table as the registry stores it.
  sqlite3* db = nullptr;
  sqlite3_open_v2(g_data.db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2", -1, &find, nullptr);
  // Finds a child key's row by its parent id and folded name, the same pair the table is searched
  // on. It returns 0 when there is no row. Resetting the statement lets it be bound again for the
  // next call.
  auto child = [&](sqlite3_int64 parent, std::u16string_view name) -> sqlite3_int64 {
    const std::string fold = RegistryPath::Fold(name);
    sqlite3_bind_int64(find, 1, parent);
    // SQLITE_TRANSIENT, because fold is a local that dies when the lambda returns, so SQLite keeps
    // its own copy.
    sqlite3_bind_blob(find, 2, fold.data(), static_cast<int>(fold.size()), SQLITE_TRANSIENT);
    const sqlite3_int64 id = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
    sqlite3_reset(find);
    return id;
  };
  // Descends from the row with id 2 through the user SID key, Software and Bench. A step that
  // finds nothing yields 0, which then becomes the next parent.
  const sqlite3_int64 bench = child(child(child(2, RegistryPath::kUserSid), u"Software"), u"Bench");
  for (int i = 0; i < kKeys; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "K%06d", i);
    g_data.ids.push_back(child(bench, Utf8ToUtf16(name)));
    // A zero id means the key's row was not found, so Build stops rather than benchmark against
    // wrong rows.
    if (!g_data.ids.back()) return false;
  }
  sqlite3_finalize(find);
  sqlite3_close(db);
  // The fixed seed gives every run, and both benchmarks, the same keys in the same order.
  std::mt19937 random(42);
  // random() % kKeys gives a key number from 0 to 99,999.
  for (size_t i = 0; i < kPicks; ++i) g_data.picks.push_back(static_cast<int>(random() % kKeys));
  return true;
}

void RegistryOpenAndReadDword(benchmark::State& state) {
  size_t n = 0;
  for (auto _ : state) {
    // The pick doubles as the expected value, since key i holds the DWORD i.
    const int i = g_data.picks[n++ & (kPicks - 1)];
    HKEY key = nullptr;
    DWORD value = 0, size = sizeof(value), type = 0;
    // Open, query and close of one key per iteration. A failed call or a wrong value ends the
    // benchmark with an error instead of a fast, wrong timing.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, g_data.paths[i].c_str(), 0, KEY_QUERY_VALUE, &key) !=
            ERROR_SUCCESS ||
        RegQueryValueExW(key, u"Value", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        value != static_cast<DWORD>(i)) {
      state.SkipWithError("wrong value");
      break;
    }
    RegCloseKey(key);
  }
}

void SqlitePointLookup(benchmark::State& state) {
  sqlite3* db = nullptr;
  // The baseline opens its own connection to the same database file the registry writes.
  sqlite3_open_v2(g_data.db.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* get = nullptr;
  sqlite3_prepare_v3(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2", -1,
                     SQLITE_PREPARE_PERSISTENT, &get, nullptr);
  // The folded name is computed once, outside the timed loop, so only the lookup itself is
  // measured.
  const std::string fold = RegistryPath::Fold(u"Value");
  size_t n = 0;
  for (auto _ : state) {
    const int i = g_data.picks[n++ & (kPicks - 1)];
    sqlite3_bind_int64(get, 1, g_data.ids[i]);
    // SQLITE_STATIC is enough, because fold outlives every step of the loop.
    sqlite3_bind_blob(get, 2, fold.data(), static_cast<int>(fold.size()), SQLITE_STATIC);
    DWORD value = 0;
    // Only a 4-byte data blob is copied; any other result leaves value at 0.
    if (sqlite3_step(get) == SQLITE_ROW && sqlite3_column_bytes(get, 1) == 4)
      std::memcpy(&value, sqlite3_column_blob(get, 1), 4);
    // The reset comes before the check, so the statement is ready for the next bind even on the
    // path that breaks out.
    sqlite3_reset(get);
    if (value != static_cast<DWORD>(i)) {
      state.SkipWithError("wrong value");
      break;
    }
  }
  sqlite3_finalize(get);
  sqlite3_close(db);
}

BENCHMARK(RegistryOpenAndReadDword)->Unit(benchmark::kMicrosecond);
BENCHMARK(SqlitePointLookup)->Unit(benchmark::kMicrosecond);

// Keeps the time per operation of each benchmark for the ratio: the mean over the
// repetitions when there are several, else the one run's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Failed benchmarks are skipped, so they leave no time and main prints no ratio for them.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      // A "mean" aggregate exists when --benchmark_repetitions asks for several runs; otherwise
      // the single iteration run is kept.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean")
        means[name] = run.GetAdjustedRealTime();
      else if (run.run_type == Run::RT_Iteration)
        times[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Prefers the mean over the single run's time and returns 0 for an unknown name, which main
  // reads as "no ratio".
  double Time(const std::string& name) const {
    if (auto it = means.find(name); it != means.end()) return it->second;
    auto it = times.find(name);
    return it == times.end() ? 0 : it->second;
  }

 private:
  // Keyed by function name, without the suffixes of arguments or repetitions.
  std::map<std::string, double> times, means;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!Build()) {
    std::fprintf(stderr, "could not build the registry\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Times are in each benchmark's microsecond unit. Example: 6.00 us for the registry and 2.50 us
  // for SQLite print a ratio of 2.40.
  const double registry = reporter.Time("RegistryOpenAndReadDword");
  const double raw = reporter.Time("SqlitePointLookup");
  if (registry > 0 && raw > 0)
    std::printf(
        "registry open + DWORD read %.2f us / raw SQLite point lookup %.2f us = %.2f (goal: at most 3)\n",
        registry, raw, registry / raw);
  // The path is read while the machine is still set. The error_code overload keeps a failed
  // removal from throwing.
  const auto root = Machine()->Path();
  SetMachine(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
