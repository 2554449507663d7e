// FileDigest (MD5, SHA-1, SM3) of a 256 MiB file beside `openssl dgst` on the same file,
// in the same run, with a warm page cache. Prints each speed and the ratio ours/openssl
// (goal: at least 0.9). Usage: digest_bench [size in MiB, default 256]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Digest.h"
#include "platform/kernel/Text.h"

// Passed to posix_spawnp so that openssl inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Kavrel::DigestAlgorithm;
using Kavrel::FileDigest;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs openssl without a shell and returns its standard output.
std::string RunOpenssl(const char* option, const std::string& file) {
  // The child's stdout goes to the pipe's write end. The parent closes its own copy so that read
  // sees end of file once openssl exits.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::string dgst = "dgst";
  std::string opt = option;
  std::string path = file;
  char* argv[] = {const_cast<char*>("openssl"), dgst.data(), opt.data(), path.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  // A failed spawn gives an empty string; both pipe ends are already closed by this point.
  if (rc != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 256 MiB; the file is written as that many 1 MiB chunks.
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  char folderTemplate[] = "/tmp/kavrel-digest-bench-XXXXXX";
  if (!mkdtemp(folderTemplate)) return 1;
  const std::filesystem::path folder = folderTemplate;
  // A private emulated computer; the file is named through Z:, the host's root.
  setenv("KAVREL_MACHINE", (folder / "machine").c_str(), 1);
  const std::filesystem::path file = folder / "data.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    // A fixed seed makes every run write the same bytes.
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < mib; ++i) {
      for (char& c : chunk) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  // Turns the host path into a Windows path on Z:, for example /tmp/d/data.bin becomes
  // Z:\tmp\d\data.bin.
  Kavrel::Platform::WString windowsPath = u"Z:" + Kavrel::Platform::Utf8ToUtf16(file.string());
  std::replace(windowsPath.begin(), windowsPath.end(), u'/', u'\\');

  struct Algorithm {
    const char* name;
    DigestAlgorithm algorithm;
    const char* option;
  };
  const Algorithm algorithms[] = {
      {"MD5", DigestAlgorithm::MD5, "-md5"},
      {"SHA-1", DigestAlgorithm::SHA1, "-sha1"},
      {"SM3", DigestAlgorithm::SM3, "-sm3"},
  };
  std::printf("FileDigest vs openssl dgst, %zu MiB file, best of 3 (warm cache)\n", mib);
  FileDigest(windowsPath, DigestAlgorithm::MD5);  // warm the page cache
  bool allOk = true;
  for (const Algorithm& a : algorithms) {
    double ours = 1e9;
    double theirs = 1e9;
    std::string ourDigest;
    std::string theirOutput;
    // Three rounds per algorithm: only the fastest time of each side is kept, while the digests
    // compared come from the last round.
    for (int round = 0; round < 3; ++round) {
      auto start = Clock::now();
      ourDigest = FileDigest(windowsPath, a.algorithm);
      ours = std::min(ours, Seconds(start));
      start = Clock::now();
      theirOutput = RunOpenssl(a.option, file.string());
      theirs = std::min(theirs, Seconds(start));
    }
    // openssl dgst prints the digest after "= ", so the match needs that text followed by ours; an
    // empty FileDigest result always counts as differing.
    const bool same = !ourDigest.empty() && theirOutput.find("= " + ourDigest) != std::string::npos;
    allOk = allOk && same;
    // Time is the inverse of speed: openssl 0.45 s against ours 0.50 s gives 0.90, which just
    // meets the goal.
    const double ratio = theirs / ours;  // speed ratio: ours / openssl's
    std::printf("%-6s FileDigest %7.1f MiB/s   openssl %7.1f MiB/s   ratio %.2f %s%s\n", a.name, mib / ours,
                mib / theirs, ratio, ratio >= 0.9 ? "(goal met)" : "(below the 0.9 goal)",
                same ? "" : "  DIGESTS DIFFER");
  }
  std::filesystem::remove_all(folder);
  // Exits with 1 only when a digest differs; a ratio below the goal still returns 0.
  return allOk ? 0 : 1;
}
