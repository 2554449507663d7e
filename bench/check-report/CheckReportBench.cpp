// What kavrel-check costs over the registry itself: checking a category of 10,000
// registry values with kavrel-check (the whole program: start, load and decrypt the
// list, check, write the JSON report) next to reading the same values straight from the
// registry, each value opened and read as the registry kind does. Prints both and the
// ratio (goal: at most 2). Runs on a temporary machine root, removed afterwards; needs
// kavrel-check and kavrel-pack beside it.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"

extern char** environ;

namespace {
using namespace Kavrel::Platform;
namespace fs = std::filesystem;

// The 10,000 values are spread 100 per key, giving the 100 keys K0 to K99.
constexpr int kEntries = 10000;
constexpr int kValuesPerKey = 100;
constexpr int kRounds = 3;

// The key for value i is chosen by integer division: i = 250 gives Software\Bench\K2, so values
// 200 to 299 share one key.
std::string KeyOf(int i) { return "Software\\Bench\\K" + std::to_string(i / kValuesPerKey); }
std::string NameOf(int i) { return "V" + std::to_string(i); }

// Spawns args[0] with posix_spawn, which does not search PATH, so args[0] must be a full path.
// Returns the child's exit status, or -1 when spawning fails or the child does not exit normally.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // posix_spawn's signature needs non-const pointers; the strings stay owned by args, which lives
  // until the child has been waited for.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opens, reads and closes a key once per value. Returns -1 if any key or value is missing, or if a
// value is not its own index, so a timing only counts when the data matches what main wrote.
double RawReads() {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kEntries; ++i) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf8ToUtf16(KeyOf(i)).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    DWORD value = 0, type = 0, size = sizeof value;
    const LSTATUS read = RegQueryValueExW(key, Utf8ToUtf16(NameOf(i)).c_str(), nullptr, &type,
                                          reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || value != static_cast<DWORD>(i)) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int, char** argv) {
  const fs::path bin = fs::absolute(argv[0]).parent_path();
  char dir[] = "/tmp/kavrel-check-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const fs::path root = dir;
  // The environment variable carries the machine root to the spawned kavrel-check. SetMachine
  // opens the same root for this process's own registry writes and reads.
  setenv("KAVREL_MACHINE", (root / "machine").c_str(), 1);
  SetMachine(MachineRoot::Open(root / "machine", WindowsArch::X64));

  std::fprintf(stderr, "writing %d registry values and their check list ...\n", kEntries);
  std::ofstream list(root / "list.xml");
  list << "<checkitems>\n<config type=\"registry\">\n";
  // Writes one key per block of 100 values: KeyOf(k * kValuesPerKey) is key Kk, and the inner loop
  // stores V(100k) to V(100k+99) as 4-byte REG_DWORDs.
  for (int k = 0; k < kEntries / kValuesPerKey; ++k) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, Utf8ToUtf16(KeyOf(k * kValuesPerKey)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    for (int i = k * kValuesPerKey; i < (k + 1) * kValuesPerKey; ++i) {
      const DWORD value = static_cast<DWORD>(i);
      RegSetValueExW(key, Utf8ToUtf16(NameOf(i)).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
      // Each entry expects a value equal to its index, for example name V250 with value 250 under
      // HKCU\Software\Bench\K2, the same data RawReads checks.
      list << "<entry type=\"reg_dword\" name=\"" << NameOf(i) << "\" value=\"" << i << "\">HKCU\\" << KeyOf(i)
           << "</entry>\n";
    }
    RegCloseKey(key);
  }
  list << "</config>\n</checkitems>\n";
  list.close();
  // A registry category with no entries, so timing it measures only the program's fixed cost.
  std::ofstream(root / "empty.xml") << "<checkitems><config type=\"registry\"/></checkitems>\n";
  const std::string pack = (bin / "kavrel-pack").string();
  // If any kavrel-pack step fails, the benchmark ends with 1 before anything is timed.
  if (Run({pack, "keygen", "--bits", "2048", (root / "k.der").string(), (root / "k.pem").string()}) != 0 ||
      Run({pack, "pack", (root / "k.pem").string(), (root / "list.xml").string(), (root / "list.body").string()}) != 0 ||
      Run({pack, "pack", (root / "k.pem").string(), (root / "empty.xml").string(), (root / "empty.body").string()}) != 0)
    return 1;
  // The deployment names the DER key written by keygen as the private key for unpacking.
  std::ofstream(root / "deployment.ini") << "[deployment]\nrsa_private_key=k.der\n";

  // kavrel-check on a list; its summary goes to /dev/null.
  const auto TimeCheck = [&](const char* body) {
    const auto start = std::chrono::steady_clock::now();
    // The shell is used only for the redirect: exec replaces it with kavrel-check, and "$0" to
    // "$3" are the four arguments that follow the script.
    const int status = Run({"/bin/sh", "-c",
                            "exec \"$0\" --deployment \"$1\" --list \"$2\" --report \"$3\" >/dev/null",
                            (bin / "kavrel-check").string(), (root / "deployment.ini").string(), (root / body).string(),
                            (root / "report.json").string()});
    // The fixed checks this build lacks count as not available; the registry passes.
    return status == 0 || status == 1 ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                                      : -1.0;
  };
  // Starting at 1e9 seconds puts each minimum above any real time, so the first round always
  // replaces it.
  double raw = 1e9, check = 1e9, empty = 1e9;
  // Each round times all three measurements, and the best round of each is kept.
  for (int round = 0; round < kRounds; ++round) {
    const double reads = RawReads();
    const double full = TimeCheck("list.body");
    const double bare = TimeCheck("empty.body");
    if (reads < 0 || full < 0 || bare < 0) return 1;
    raw = std::min(raw, reads);
    check = std::min(check, full);
    empty = std::min(empty, bare);
  }
  std::printf("raw registry reads of %d values: %.3f s\n", kEntries, raw);
  std::printf("kavrel-check of the same %d entries with its report: %.3f s\n", kEntries, check);
  std::printf("ratio: %.2f (goal: at most 2)\n", check / raw);
  std::printf("kavrel-check of an empty category (start, list, fixed checks): %.3f s\n", empty);
  // Subtracting the empty run removes start-up and the fixed checks. For example, check 1.2 s,
  // empty 0.4 s and raw 0.5 s give (1.2 - 0.4) / 0.5 = 1.60.
  std::printf("ratio of the entries' share alone: %.2f\n", (check - empty) / raw);
  // Releases the machine before its folder may be removed.
  SetMachine(nullptr);
  // KAVREL_BENCH_KEEP=1 keeps the machine root and the lists for profiling.
  if (const char* keep = std::getenv("KAVREL_BENCH_KEEP"); keep && *keep == '1')
    std::fprintf(stderr, "kept: %s\n", root.c_str());
  else
    fs::remove_all(root);
  return 0;
}
