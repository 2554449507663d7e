// The local stand-in for the bank's assistant server, for tests and benchmarks.
// Prints its addresses and "ready", then serves until SIGTERM, SIGINT or (with
// --exit-on-stdin-eof) the end of its standard input.
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "CommandLine.h"
#include "HttpServer.h"
#include "PageEndpoints.h"
#include "TestAuthority.h"

namespace fs = std::filesystem;
using namespace AssistantServer;

namespace {

// Returns 1 so that callers can pass it straight back as the exit status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "assistant-server: %s\n", message.c_str());
  return 1;
}

// Blocks until a termination signal arrives or, when asked, standard input ends.
void WaitForEnd(int signalFd, bool watchStdin) {
  // The standard-input entry is always in the array. When stdin is not watched, it is left out by
  // passing a count of 1 to poll.
  pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    // A timeout of -1 means wait forever. Any poll error other than EINTR also ends the wait,
    // which leads to shutdown.
    if (poll(fds, watchStdin ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the signal descriptor ends the wait. The pending signal is never read from it.
    if (fds[0].revents) return;
    if (watchStdin && fds[1].revents) {
      char discard[256];
      // Input is read and discarded so that POLLIN does not fire again at once. Only end of file
      // (n == 0) or a real read error ends the wait.
      ssize_t n = read(STDIN_FILENO, discard, sizeof discard);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
  }
}

}  // namespace

// Exit status 2 means a usage error, 1 any other failure, 0 an orderly stop.
int main(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, line, error)) {
    std::fprintf(stderr,
                 "assistant-server: %s\nusage: assistant-server [--http-port N] [--https-port N] [--root DIR] "
                 "[--state DIR] [--checklist FILE] [--token-key-file FILE] [--report-dir DIR] "
                 "[--allow-origin ORIGIN]... [--exit-on-stdin-eof]\n",
                 error.c_str());
    return 2;
  }

  // Termination signals are taken by the main thread alone, through a descriptor;
  // every thread made later inherits the mask.
  signal(SIGPIPE, SIG_IGN);
  // The mask has to be set before any server thread exists. Without the block, SIGTERM or SIGINT
  // would take their default action and end the process, skipping the server stop and the removal
  // of the temporary folder.
  sigset_t terminating;
  sigemptyset(&terminating);
  sigaddset(&terminating, SIGTERM);
  sigaddset(&terminating, SIGINT);
  pthread_sigmask(SIG_BLOCK, &terminating, nullptr);
  int signalFd = signalfd(-1, &terminating, SFD_CLOEXEC);
  if (signalFd < 0) return Fail("signalfd failed");

  std::error_code ec;
  if (!line.root.empty() && !fs::is_directory(line.root, ec)) return Fail("no such folder: " + line.root.string());
  if (!line.checklist.empty() && !fs::is_regular_file(line.checklist, ec))
    return Fail("no such file: " + line.checklist.string());
  fs::path ownState;  // removed at the end when we made it
  if (line.state.empty()) {
    // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern then holds the name of
    // the folder it created.
    std::string pattern = (fs::temp_directory_path(ec) / "assistant-server-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return Fail("cannot make a temporary folder");
    // ownState is set only for a folder made here, so a folder the user passed with --state is
    // never removed.
    line.state = ownState = pattern;
  } else {
    fs::create_directories(line.state, ec);
    if (!fs::is_directory(line.state, ec)) return Fail("cannot make " + line.state.string());
  }
  // Made absolute so that the ca path printed below works from any working directory.
  fs::path caFile = fs::absolute(line.state, ec) / "ca.pem";
  PageSettings pageSettings;
  if (!line.tokenKeyFile.empty() && !ReadTokenKeyFile(line.tokenKeyFile, pageSettings.tokenKey, error))
    return Fail(error);
  pageSettings.reportDir = line.reportDir;
  pageSettings.allowedOrigins = line.allowedOrigins;

  int status = 0;
  {
    // This block ends before the state folder is removed, so the server and all its parts are
    // destroyed first.
    auto authority = TestAuthority::Create(error);
    SSL_CTX* tls = authority ? authority->NewServerContext(error) : nullptr;
    Stats stats;
    FileRoot files(line.root);
    ChecklistFile checklist(line.checklist);
    PageEndpoints page(std::move(pageSettings));
    HttpServer server(stats, files, checklist, page, tls);
    // error holds the message from the first stage that failed. A null authority skips
    // NewServerContext, so its message comes from Create.
    if (!tls || !authority->WriteCaPem(caFile, error) || !server.Listen(line.httpPort, line.httpsPort, error)) {
      status = Fail(error);
    } else {
      // The addresses and "ready" are printed only once the server has started, and stdout is
      // flushed because a reader on a pipe would otherwise wait on buffered text.
      server.Start();
      std::printf("http: http://127.0.0.1:%d/\nhttps: https://127.0.0.1:%d/\nca: %s\nready\n", server.HttpPort(),
                  server.HttpsPort(), caFile.c_str());
      std::fflush(stdout);
      WaitForEnd(signalFd, line.exitOnStdinEof);
      // The server stops before the TLS context it uses is freed below.
      server.Stop();
    }
    SSL_CTX_free(tls);
  }
  if (!ownState.empty()) fs::remove_all(ownState, ec);
  close(signalFd);
  return status;
}
