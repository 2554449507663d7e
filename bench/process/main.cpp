// CreateProcessW + wait of a host program against posix_spawn + waitpid of the same
// program, and CLogFile::WriteLog against the same three writes and fsync done raw.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/LogFile.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/WinPath.h"
#include "support/TempMachine.h"

namespace {

using namespace Kavrel::Platform;
namespace fs = std::filesystem;

// The one program both spawn benchmarks start. FromHostPath turns it into the Windows path that
// CreateProcessW is given.
constexpr const char* kProgram = "/bin/true";

void BM_CreateProcessAndWait(benchmark::State& state) {
  Kavrel::Test::TempMachine machine;
  const std::u16string line = u"\"" + FromHostPath(kProgram) + u"\"";
  for (auto _ : state) {
    // CreateProcessW takes the command line as a writable buffer, so each iteration gets a fresh
    // copy.
    std::u16string buffer = line;
    STARTUPINFOW startup;
    PROCESS_INFORMATION info;
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE_, 0, nullptr, nullptr, &startup,
                        &info)) {
      state.SkipWithError("CreateProcessW failed");
      break;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    // Both handles are closed every round, so a long run does not pile up open handles.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}
// Real time, because the work happens in a child process and in the kernel rather than in this
// thread's CPU time.
BENCHMARK(BM_CreateProcessAndWait)->UseRealTime();

void BM_RawPosixSpawnAndWait(benchmark::State& state) {
  char* argv[] = {const_cast<char*>(kProgram), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    // environ is passed so the child gets this process's environment.
    if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    // Every child is reaped before the next spawn, so no zombies pile up during the run.
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_RawPosixSpawnAndWait)->UseRealTime();

void BM_WriteLogLine(benchmark::State& state) {
  Kavrel::Test::TempMachine machine;
  Kavrel::CLogFile log(FromHostPath(machine.Root() / "Log.log"));
  // The same text as the raw benchmark's second write, so the two timings compare line for line.
  for (auto _ : state) log.WriteLog("CFCA version is: 3.0.2.0");
}
BENCHMARK(BM_WriteLogLine)->UseRealTime();

void BM_RawWriteAndFsync(benchmark::State& state) {
  const fs::path dir = Kavrel::Test::MakeTempDir("kavrel-bench-log");
  // O_APPEND places every write at the end of the file, as a log append does.
  const int fd = open((dir / "Log.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const std::string prefix = "(4711) 2016/03/08 09:05:02.071000: ";
  const std::string text = "CFCA version is: 3.0.2.0";
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fd, prefix.data(), prefix.size()));
    benchmark::DoNotOptimize(write(fd, text.data(), text.size()));
    benchmark::DoNotOptimize(write(fd, "\r\n", 2));
    // The fsync in every iteration makes the time per line include the flush to disk.
    fsync(fd);
  }
  close(fd);
  fs::remove_all(dir);
}
// Real time, because fsync waits on the disk without using CPU.
BENCHMARK(BM_RawWriteAndFsync)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
