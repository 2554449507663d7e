// Download speed and peak memory of GetHttpFile against `curl -o`, both fetching the
// same 256 MiB generated body from the local assistant server in the same run. Each
// download runs in a child process so its peak resident memory is its own.
//
//   bench-download [MiB] [rounds]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/Download.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "support/AssistantServer.h"
#include "support/TempMachine.h"

namespace {

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Runs argv as a child and measures its wall time and peak resident size.
Run Measure(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Child: one GetHttpFile into a host file named by its Z: path.
int Download(const std::string& url, const std::string& hostFile) {
  const Kavrel::Platform::WString file = Kavrel::Platform::FromHostPath(hostFile);
  const auto hr = Kavrel::Network::GetHttpFile(Kavrel::Platform::Utf8ToUtf16(url), file, nullptr, nullptr);
  return hr == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return Download(argv[2], argv[3]);
  const long mib = argc > 1 ? std::atol(argv[1]) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uintmax_t bytes = static_cast<std::uintmax_t>(mib) * 1024 * 1024;

  Kavrel::Test::TempMachine machine;  // the children inherit KAVREL_MACHINE
  Kavrel::Test::AssistantServer server;
  if (!server.Start({})) {
    std::fprintf(stderr, "assistant-server did not start (KAVREL_BIN_DIR?)\n");
    return 1;
  }
  const std::string url = server.HttpUrl() + "gen/" + std::to_string(bytes);
  const std::filesystem::path dir = Kavrel::Test::MakeTempDir("kavrel-bench");
  const std::string ours = (dir / "ours.bin").string(), theirs = (dir / "curl.bin").string();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  double bestOurs = 1e9, bestCurl = 1e9;
  long peakOurs = 0, peakCurl = 0;
  for (int i = 0; i < rounds; ++i) {
    const Run a = Measure({self, "--child", url, ours});
    const Run b = Measure({"curl", "-s", "-o", theirs, url});
    if (!a.ok || !b.ok || std::filesystem::file_size(ours) != bytes || std::filesystem::file_size(theirs) != bytes) {
      std::fprintf(stderr, "a download failed (ours %d, curl %d)\n", a.ok, b.ok);
      return 1;
    }
    std::printf("round %d: GetHttpFile %.3f s (%ld KiB peak), curl -o %.3f s (%ld KiB peak)\n", i + 1, a.seconds,
                a.peakKiB, b.seconds, b.peakKiB);
    bestOurs = std::min(bestOurs, a.seconds);
    bestCurl = std::min(bestCurl, b.seconds);
    peakOurs = std::max(peakOurs, a.peakKiB);
    peakCurl = std::max(peakCurl, b.peakKiB);
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
  }
  const double mibOurs = mib / bestOurs, mibCurl = mib / bestCurl;
  std::printf("GetHttpFile: %.0f MiB/s, peak %.1f MiB\n", mibOurs, peakOurs / 1024.0);
  std::printf("curl -o:     %.0f MiB/s, peak %.1f MiB\n", mibCurl, peakCurl / 1024.0);
  std::printf("speed ratio (GetHttpFile / curl): %.2f (goal >= 0.80)\n", mibOurs / mibCurl);
  std::printf("peak memory ratio (GetHttpFile / file size): %.4f\n", (peakOurs / 1024.0) / mib);
  std::filesystem::remove_all(dir);
  return 0;
}
