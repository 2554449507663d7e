// A child program for the process and shell tests. Its first argument picks what it
// does; with KAVREL_CHILD_RECORD set it only records its arguments (it then stands in
// for a browser or a document handler).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/kernel/Process.h"
#include "platform/kernel/Text.h"

namespace {

using namespace Kavrel::Platform;

// Writes the strings, each followed by a zero byte.
void WriteRecord(const char* file, int count, char** values) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (int k = 0; k < count; ++k) out << values[k] << '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* record = std::getenv("KAVREL_CHILD_RECORD")) {
    WriteRecord(record, argc - 1, argv + 1);
    return 0;
  }
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "sleep" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "signal" && argc == 3) {
    std::raise(std::atoi(argv[2]));
    return 101;
  }
  if (mode == "args" && argc >= 3) {
    // The arguments after the file, then the command line as GetCommandLineW gives it.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    for (int k = 3; k < argc; ++k) out << argv[k] << '\0';
    out << Utf16ToUtf8(GetCommandLineW()) << '\0';
    return 0;
  }
  if (mode == "env" && argc == 4) {
    const char* value = std::getenv(argv[3]);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << (value ? value : "<unset>");
    return 0;
  }
  if (mode == "cwd" && argc == 3) {
    char buffer[4096];
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << (getcwd(buffer, sizeof buffer) ? buffer : "<error>");
    return 0;
  }
  if (mode == "show" && argc == 3) {
    STARTUPINFOW info;
    GetStartupInfoW(&info);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << info.dwFlags << ' ' << info.wShowWindow;
    return 0;
  }
  if (mode == "echo" && argc == 3) {
    std::fputs(argv[2], stdout);
    return 0;
  }
  if (mode == "fds" && argc == 3) {
    // Counts the open descriptors above the standard three.
    int open = 0;
    for (int fd = 3; fd < 1024; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) ++open;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << open;
    return 0;
  }
  return 102;
}
