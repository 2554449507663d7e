// The local assistant server, run as a program and driven with libcurl: the files
// and generated bodies it serves, each control, TLS with its test authority, and
// the exact connection and request counts that tests of HTTP clients rely on.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/AssistantServer.h"
#include "support/TempMachine.h"

// Handed to posix_spawn so the server inherits this process's environment.
extern char** environ;

namespace Kavrel::Test {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Byte i is i*31 mod 251; for example, byte 10 is 310 mod 251 = 59. Since 251 is prime, the bytes
// repeat only every 251 positions, so shifted, lost or doubled ranges change the body.
unsigned char PatternByte(uint64_t i) { return static_cast<unsigned char>(i * 31 % 251); }

// Builds the whole expected body for comparison with what the server sent.
std::string Pattern(uint64_t size) {
  std::string s(size, '\0');
  for (uint64_t i = 0; i < size; ++i) s[i] = static_cast<char>(PatternByte(i));
  return s;
}

void WriteFile(const fs::path& path, const std::string& content) {
  // Parent folders are made first, so nested fixture files need one call each.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names, last response only

  bool Has(const std::string& name) const { return headers.count(name) != 0; }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct RequestOptions {
  bool trustTestCa = true;
  bool head = false;
  long timeoutMs = 20000;
  std::string method;  // empty: GET (or HEAD)
};

// One curl easy handle: requests made through the same client reuse its
// connection as curl sees fit, as any keep-alive client does.
class Client {
 public:
  // One easy handle for the client's whole life. curl_easy_reset clears options between requests
  // but keeps open connections, which the connection counts rely on.
  Client() : curl_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(curl_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Answer Get(const std::string& url, const std::string& caFile, const RequestOptions& options = {}) {
    Answer answer;
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PATH_AS_IS, 1L);  // escapes must reach the server as written
    // Stops curl from using signals for timeouts, which would disturb a multi-threaded test
    // process.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::OnBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Client::OnHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &answer);
    // Without CAINFO, curl verifies against the system authorities, which lack the test authority,
    // so such requests fail verification.
    if (options.trustTestCa) curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile.c_str());
    // NOBODY makes the request a HEAD and leaves the body empty.
    if (options.head) curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    if (!options.method.empty()) curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    answer.code = curl_easy_perform(curl_);
    // Read even after a failure; the status stays 0 when no status line arrived, as the stall test
    // checks.
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
  }

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    static_cast<Answer*>(user)->body.append(data, size * count);
    return size * count;
  }
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    std::string line(data, size * count);
    // Each new status line starts a fresh header set, so only the last response's headers remain.
    if (line.rfind("HTTP/", 0) == 0) answer->headers.clear();
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t start = line.find_first_not_of(' ', colon + 1);
      size_t end = line.find_last_not_of("\r\n");
      // An empty value when nothing follows the colon on the line.
      answer->headers[name] = start == std::string::npos || end < start ? "" : line.substr(start, end - start + 1);
    }
    return size * count;
  }

  CURL* curl_;
};

// A root folder with a few files and the ways out of it that must stay shut.
struct Fixture {
  // Members initialise in order, so dir exists before root and secret are derived from it.
  fs::path dir = MakeTempDir("kavrel-server-test");
  fs::path root = dir / "root";
  fs::path secret = dir / "secret.txt";

  Fixture() {
    WriteFile(root / "hello.txt", "hello\n");
    WriteFile(root / "sub" / "nested file.txt", "nested\n");
    WriteFile(root / "404.html", "<h1>our own 404</h1>\n");
    WriteFile(secret, "secret\n");
    WriteFile(dir / "outside" / "secret.txt", "secret\n");
    // The first link is relative and resolves inside root. The next two point outside: an absolute
    // link to the secret file and a link to a whole folder.
    fs::create_symlink("hello.txt", root / "inside-link");
    fs::create_symlink(secret, root / "outside-link");
    fs::create_symlink(dir / "outside", root / "outside-dir");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

class AssistantServerTest : public ::testing::Test {
 protected:
  // One server for the suite, rooted at the fixture's root folder. SetUp checks it still runs and
  // zeroes its counts before each test.
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    fixture_ = new Fixture;
    server_ = new AssistantServer;
    ASSERT_TRUE(server_->Start(fixture_->root));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete fixture_;
    curl_global_cleanup();
  }
  void SetUp() override {
    ASSERT_TRUE(server_->Running());
    // Counts start at zero for each test, so the exact numbers checked are this test's alone.
    ASSERT_TRUE(server_->ResetStats());
  }

  static std::string Url(bool https, const std::string& path) {
    return (https ? server_->HttpsUrl() : server_->HttpUrl()) + path;
  }
  // A fresh Client per call, so each call opens its own connection.
  static Answer Get(bool https, const std::string& path, const RequestOptions& options = {}) {
    Client client;
    return client.Get(Url(https, path), server_->CaFile().string(), options);
  }
  static std::string Scheme(bool https) { return https ? "https" : "http"; }

  static Fixture* fixture_;
  static AssistantServer* server_;
};
Fixture* AssistantServerTest::fixture_ = nullptr;
AssistantServer* AssistantServerTest::server_ = nullptr;

// The transport-level tests each run once over plain HTTP and once over HTTPS.
const bool kTransports[] = {false, true};

TEST_F(AssistantServerTest, PrintsItsAddressesAndTheAuthority) {
  for (const auto& [url, scheme] : {std::pair{server_->HttpUrl(), "http"}, std::pair{server_->HttpsUrl(), "https"}}) {
    EXPECT_EQ(url.rfind(std::string(scheme) + "://127.0.0.1:", 0), 0u) << url;
    // The addresses end in a slash so paths can be appended directly.
    EXPECT_EQ(url.back(), '/') << url;
  }
  EXPECT_NE(server_->HttpPort(), server_->HttpsPort());
  EXPECT_TRUE(server_->CaFile().is_absolute());
  std::ifstream ca(server_->CaFile());
  std::string first;
  std::getline(ca, first);
  // The authority file is PEM, beginning with a certificate block.
  EXPECT_EQ(first, "-----BEGIN CERTIFICATE-----");
}

TEST_F(AssistantServerTest, TakesTheGivenPortsAndStateFolder) {
  // Free ports found by binding port 0; another process could take one meanwhile,
  // which would fail the start rather than pass wrongly.
  auto freePort = [] {
    // Binding port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
    // closed so the server can bind that port.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    close(fd);
    return static_cast<int>(ntohs(addr.sin_port));
  };
  AssistantServerOptions options;
  options.httpPort = freePort();
  options.httpsPort = freePort();
  // With a state folder given, the server writes its authority there as ca.pem instead of a
  // temporary folder.
  options.stateDir = fixture_->dir / "state";
  AssistantServer other;
  ASSERT_TRUE(other.Start({}, options));
  EXPECT_EQ(other.HttpUrl(), "http://127.0.0.1:" + std::to_string(options.httpPort) + "/");
  EXPECT_EQ(other.HttpsUrl(), "https://127.0.0.1:" + std::to_string(options.httpsPort) + "/");
  EXPECT_EQ(other.CaFile(), options.stateDir / "ca.pem");
  Client client;
  // A request over the chosen HTTPS port, verified with the given authority, proves both options
  // took effect.
  EXPECT_EQ(client.Get(other.HttpsUrl() + "gen/3", other.CaFile().string()).body, Pattern(3));
}

// Starts the program with pipes for its input and output, as a supervisor would.
struct Child {
  pid_t pid = -1;
  int input = -1;
  int output = -1;

  // The pipes are close-on-exec; adddup2 onto descriptors 0 and 1 clears that flag on the copies,
  // so the child keeps only its stdin and stdout.
  bool Start() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    std::string program = (BinDir() / "assistant-server").string();
    // This flag makes the server end when its input pipe closes, which the end-of-input case
    // relies on.
    std::string flag = "--exit-on-stdin-eof";
    char* argv[] = {program.data(), flag.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the ends it does not use, so closing input later is the child's only end
    // of input.
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
    return rc == 0;
  }
  // Reads until a line "ready" appears. It stops early after 20 seconds of silence or at end of
  // output, returning what it read so a failure can show it.
  std::string ReadUntilReady() {
    std::string text;
    char buf[256];
    while (text.find("ready\n") == std::string::npos) {
      pollfd p{output, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      ssize_t n = read(output, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }
  // The exit status, or -1 when it has not ended within the time.
  int WaitForExit(std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < deadline) {
      // WNOHANG polls every 10 ms. Once the child is reaped, pid becomes -1 so the destructor does
      // not kill a reused id.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        // A signal death is reported as 128 plus the signal number, e.g. SIGTERM (15) gives 143,
        // so only a clean exit gives 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // A child still running is killed and reaped, so a failing test leaves no server behind.
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (input >= 0) close(input);
    if (output >= 0) close(output);
  }
};

TEST_F(AssistantServerTest, EndsCleanlyOnSignalsAndEndOfInput) {
  // Each way of ending is tried on a fresh child.
  enum class End { Term, Interrupt, EndOfInput };
  for (End end : {End::Term, End::Interrupt, End::EndOfInput}) {
    SCOPED_TRACE(static_cast<int>(end));
    Child child;
    ASSERT_TRUE(child.Start());
    std::string printed = child.ReadUntilReady();
    ASSERT_NE(printed.find("\nready\n"), std::string::npos) << printed;
    size_t caAt = printed.find("ca: ");
    ASSERT_NE(caAt, std::string::npos);
    // The path is the text after "ca: " up to the end of that line.
    fs::path ca = printed.substr(caAt + 4, printed.find('\n', caAt) - caAt - 4);
    EXPECT_TRUE(fs::exists(ca));
    // A connection left open must not keep it from ending.
    size_t portAt = printed.find("http://127.0.0.1:") + 17;
    int idle = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(printed.substr(portAt))));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    if (end == End::Term) kill(child.pid, SIGTERM);
    if (end == End::Interrupt) kill(child.pid, SIGINT);
    if (end == End::EndOfInput) {
      // input is set to -1 after closing so the destructor does not close the descriptor a second
      // time.
      close(child.input);
      child.input = -1;
    }
    // Zero in all three cases; a death by signal would report 128 or more.
    EXPECT_EQ(child.WaitForExit(std::chrono::seconds(10)), 0);
    close(idle);
    // The temporary state folder it made for itself goes with it.
    EXPECT_FALSE(fs::exists(ca.parent_path()));
  }
}

// Each case checks the body and that Content-Length matches its byte count, e.g. 6 for "hello\n".
TEST_F(AssistantServerTest, ServesFilesBelowTheRoot) {
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"files/hello.txt", "hello\n"},
      {"files/sub/nested%20file.txt", "nested\n"},
      {"files/./sub/nested%20file.txt", "nested\n"},
      {"files/inside-link", "hello\n"},  // a link that stays inside is followed
  };
  for (bool https : kTransports) {
    for (const auto& c : cases) {
      SCOPED_TRACE(Scheme(https) + " " + c.path);
      Answer a = Get(https, c.path);
      EXPECT_EQ(a.code, CURLE_OK);
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body, c.body);
      EXPECT_EQ(a.Header("content-length"), std::to_string(std::string(c.body).size()));
    }
  }
}

TEST_F(AssistantServerTest, NothingOutsideTheRootIsReachable) {
  const std::string secret = fixture_->secret.string();  // absolute, begins with '/'
  // Dot segments, encoded dots and slashes, absolute paths, links leaving the root, an encoded NUL
  // and paths that are not files must all give the root's own 404 page, as a missing file does.
  const std::string cases[] = {
      "files/../secret.txt",
      "files/%2e%2e/secret.txt",
      "files/sub/../../secret.txt",
      "files/sub/%2E%2E%2F%2E%2E%2Fsecret.txt",
      "files/" + secret,
      "files/%2F" + secret.substr(1),
      "files/outside-link",
      "files/outside-dir/secret.txt",
      "files/hello.txt%00.png",
      "files/sub",  // a folder is not a file
      "files/",
      "files/missing.txt",
  };
  for (bool https : kTransports) {
    for (const auto& path : cases) {
      SCOPED_TRACE(Scheme(https) + " " + path);
      Answer a = Get(https, path);
      EXPECT_EQ(a.code, CURLE_OK);
      EXPECT_EQ(a.status, 404);
      EXPECT_EQ(a.body, "<h1>our own 404</h1>\n");
    }
  }
}

TEST_F(AssistantServerTest, NotFoundPageComesFromTheRootOrIsBuiltIn) {
  for (bool https : kTransports) {
    SCOPED_TRACE(Scheme(https));
    Answer unknown = Get(https, "no/such/route");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "<h1>our own 404</h1>\n");
    // gen takes only a decimal size, so "12x" matches no route.
    EXPECT_EQ(Get(https, "gen/12x").status, 404);
  }
  AssistantServer bare;  // no root at all, so no 404.html either
  ASSERT_TRUE(bare.Start({}));
  Client client;
  // Without a root, files/ finds nothing, and a status=404 control on gen also yields the built-in
  // HTML page.
  for (const std::string& url : {bare.HttpUrl() + "files/hello.txt", bare.HttpsUrl() + "gen/5?status=404"}) {
    SCOPED_TRACE(url);
    Answer a = client.Get(url, bare.CaFile().string());
    EXPECT_EQ(a.status, 404);
    EXPECT_NE(a.body.find("<html>"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("404"), std::string::npos) << a.body;
    EXPECT_EQ(a.Header("content-type").rfind("text/html", 0), 0u);
  }
}

TEST_F(AssistantServerTest, GeneratesThePatternAtAnySize) {
  // Sizes around the server's 256 KiB pieces and the pattern's 251-byte period.
  const uint64_t sizes[] = {0, 1, 251, 252, 256 * 1024 + 7, 3 * 1024 * 1024 + 1};
  for (bool https : kTransports) {
    for (uint64_t size : sizes) {
      SCOPED_TRACE(Scheme(https) + " " + std::to_string(size));
      Answer a = Get(https, "gen/" + std::to_string(size));
      EXPECT_EQ(a.code, CURLE_OK);
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.Header("content-length"), std::to_string(size));
      // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch prints a size instead of megabytes of
      // bytes.
      EXPECT_TRUE(a.body == Pattern(size)) << "body of " << a.body.size() << " bytes differs";
    }
  }
}

TEST_F(AssistantServerTest, StatusControlKeepsTheContentExceptFor404) {
  // A status control changes only the status line. The exceptions are 404, which brings the 404
  // page, and 204, which carries no body.
  struct Case {
    const char* path;
    long status;
    std::string body;
  } cases[] = {
      {"gen/10?status=500", 500, Pattern(10)},
      {"files/hello.txt?status=503", 503, "hello\n"},
      {"files/hello.txt?status=201", 201, "hello\n"},
      {"files/hello.txt?status=404", 404, "<h1>our own 404</h1>\n"},
      {"gen/10?status=204", 204, ""},  // a status without a body gets none
  };
  for (bool https : kTransports) {
    for (const auto& c : cases) {
      SCOPED_TRACE(Scheme(https) + " " + c.path);
      Answer a = Get(https, c.path);
      EXPECT_EQ(a.code, CURLE_OK);
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.body, c.body);
    }
  }
}

TEST_F(AssistantServerTest, AnnouncedLengthOverridesTheReal) {
  for (bool https : kTransports) {
    SCOPED_TRACE(Scheme(https));
    Client client;
    const std::string ca = server_->CaFile().string();

    // Announcing fewer bytes cuts the body at the announced length, and the connection stays
    // usable.
    Answer shorter = client.Get(Url(https, "gen/10?announce=4"), ca);
    EXPECT_EQ(shorter.code, CURLE_OK);
    EXPECT_EQ(shorter.Header("content-length"), "4");
    EXPECT_EQ(shorter.body, Pattern(4));

    // More announced than there is: the client gets all there is, then the end.
    Answer longer = client.Get(Url(https, "files/hello.txt?announce=100"), ca);
    // The connection closes before the announced 100 bytes arrive, which curl reports as a partial
    // transfer.
    EXPECT_EQ(longer.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(longer.Header("content-length"), "100");
    EXPECT_EQ(longer.Header("connection"), "close");
    EXPECT_EQ(longer.body, "hello\n");

    // With neither a length nor chunks, the body ends where the connection closes.
    Answer none = client.Get(Url(https, "gen/300000?announce=none"), ca);
    EXPECT_EQ(none.code, CURLE_OK);
    EXPECT_FALSE(none.Has("content-length"));
    EXPECT_FALSE(none.Has("transfer-encoding"));
    EXPECT_EQ(none.Header("connection"), "close");
    EXPECT_TRUE(none.body == Pattern(300000));
  }
  // The shorter answer kept its connection; the two closed ones did not.
  AssistantServerStats stats = server_->Stats();
  // Per transport, the shorter and longer answers share one connection, which the longer one
  // closes. The third opens another, giving 2 connections and 3 requests each: 2, 2 and 6.
  EXPECT_EQ(stats.httpConnections, 2);
  EXPECT_EQ(stats.httpsConnections, 2);
  EXPECT_EQ(stats.requests, 6);
}

TEST_F(AssistantServerTest, ChunkedControlSendsChunks) {
  for (bool https : kTransports) {
    SCOPED_TRACE(Scheme(https));
    Client client;
    // Size 0 sends just the final chunk; 600 KiB spans several of the server's pieces.
    for (uint64_t size : {0, 10, 600 * 1024}) {
      Answer a = client.Get(Url(https, "gen/" + std::to_string(size) + "?chunked=1"), server_->CaFile().string());
      EXPECT_EQ(a.code, CURLE_OK);
      EXPECT_EQ(a.Header("transfer-encoding"), "chunked");
      EXPECT_FALSE(a.Has("content-length"));
      EXPECT_TRUE(a.body == Pattern(size)) << size;
    }
    Answer file = client.Get(Url(https, "files/hello.txt?chunked=1"), server_->CaFile().string());
    EXPECT_EQ(file.body, "hello\n");
  }
  // One connection per transport carries all four requests, 2 in all.
  EXPECT_EQ(server_->Stats().connections, 2);  // chunked answers keep the connection
}

TEST_F(AssistantServerTest, DropControlCutsTheBody) {
  // drop=N closes the connection after N body bytes, whether a length or chunks were announced;
  // drop=0 closes right after the headers.
  const char* cases[] = {"gen/100000?drop=1000", "gen/100000?drop=1000&chunked=1", "gen/100000?drop=0"};
  for (bool https : kTransports) {
    for (const char* path : cases) {
      SCOPED_TRACE(Scheme(https) + " " + path);
      Answer a = Get(https, path);
      // The body ends early, so curl reports an error, yet the status line already said 200.
      EXPECT_NE(a.code, CURLE_OK);
      EXPECT_EQ(a.status, 200);
      // The expected body is the first 1000 bytes, or nothing for drop=0.
      std::string expected = Pattern(std::string(path).find("drop=0") != std::string::npos ? 0 : 1000);
      EXPECT_TRUE(a.body == expected) << a.body.size() << " bytes";
    }
  }
}

TEST_F(AssistantServerTest, RateControlThrottlesTheBody) {
  // 3000 bytes at 10000 bytes a second cannot arrive in less than 0.3 s; only a
  // lower bound is checked, which a busy machine cannot break.
  for (bool https : kTransports) {
    SCOPED_TRACE(Scheme(https));
    auto start = Clock::now();
    Answer a = Get(https, "gen/3000?rate=10000");
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(a.code, CURLE_OK);
    EXPECT_TRUE(a.body == Pattern(3000));
    // 3000 bytes at 10000 a second take 300 ms; the bound of 250 ms leaves room for timer
    // rounding.
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
  }
}

TEST_F(AssistantServerTest, StallControlDelaysTheHeaders) {
  for (bool https : kTransports) {
    SCOPED_TRACE(Scheme(https));
    RequestOptions impatient;
    impatient.timeoutMs = 300;
    // The stall holds back even the status line, so the 300 ms timeout fires before anything
    // arrives.
    Answer stalled = Get(https, "gen/10?stall=5000", impatient);
    EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(stalled.status, 0);  // not even the status line came

    // A 100 ms stall is well within the default 20 s timeout.
    Answer patient = Get(https, "gen/10?stall=100");
    EXPECT_EQ(patient.code, CURLE_OK);
    EXPECT_EQ(patient.body, Pattern(10));
  }
}

TEST_F(AssistantServerTest, HeadAnswersHeadersOnly) {
  RequestOptions head;
  head.head = true;
  // HEAD announces the length a GET would have: 6 for hello.txt, 21 for the root's 404 page, 50
  // when announced.
  struct Case {
    const char* path;
    long status;
    const char* length;
  } cases[] = {
      {"gen/1000", 200, "1000"},
      {"files/hello.txt", 200, "6"},
      {"gen/1000?announce=50", 200, "50"},
      {"files/missing.txt", 404, "21"},
      {"gen/1000?status=500", 500, "1000"},
  };
  for (bool https : kTransports) {
    SCOPED_TRACE(Scheme(https));
    Client client;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      Answer a = client.Get(Url(https, c.path), server_->CaFile().string(), head);
      EXPECT_EQ(a.code, CURLE_OK);
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.Header("content-length"), c.length);
      EXPECT_EQ(a.body, "");
    }
    // A body after the headers would have broken the next answer on the connection.
    Answer after = client.Get(Url(https, "gen/7"), server_->CaFile().string());
    EXPECT_EQ(after.body, Pattern(7));
  }
  AssistantServerStats stats = server_->Stats();
  // Each transport used one client for 5 HEADs and 1 GET: 2 connections and 12 requests.
  EXPECT_EQ(stats.connections, 2);
  EXPECT_EQ(stats.requests, 12);
}

TEST_F(AssistantServerTest, RefusesMeaninglessControlsAndMethods) {
  // Unparsable or out-of-range values are refused with 400, never served as the generated body.
  const char* badControls[] = {"gen/10?status=abc", "gen/10?status=99",  "gen/10?status=600", "gen/10?announce=x",
                               "gen/10?rate=0",     "gen/10?drop=-1",    "gen/10?chunked=2",  "gen/10?stall=soon"};
  for (const char* path : badControls) {
    SCOPED_TRACE(path);
    Answer a = Get(false, path);
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(a.body, Pattern(10));
  }
  RequestOptions post;
  post.method = "POST";
  // gen takes GET or HEAD only.
  EXPECT_EQ(Get(false, "gen/10", post).status, 405);
  // stats/reset is reached by POST, as the raw requests below show, so GET on it is 405.
  EXPECT_EQ(Get(false, "stats/reset").status, 405);
}

TEST_F(AssistantServerTest, ServesThePackedChecklistAtGetXml2) {
  const std::string path = "Assistant_Manage_Pelcor/getXML2";
  // The suite's server has no check list configured, so the route does not exist there.
  for (bool https : kTransports) EXPECT_EQ(Get(https, path).status, 404) << "no check list configured";

  // The server sends the file as it is; what is in it is the packer's business.
  const fs::path body = fixture_->dir / "checklist.body";
  // Two different contents; the test checks only that the served bytes equal the file.
  const std::string first = "R2V0WE1MMiBib2R5IG9uZQ==", second = "c2Vjb25kIGJvZHk=";
  WriteFile(body, first);
  AssistantServerOptions options;
  options.checklist = body;
  AssistantServer server;
  ASSERT_TRUE(server.Start({}, options));
  Client client;
  // get targets this second server and shares one client across calls.
  auto get = [&](bool https, const std::string& suffix, const RequestOptions& o = {}) {
    return client.Get((https ? server.HttpsUrl() : server.HttpUrl()) + path + suffix, server.CaFile().string(), o);
  };
  for (bool https : kTransports) {
    SCOPED_TRACE(Scheme(https));
    Answer a = get(https, "");
    EXPECT_EQ(a.code, CURLE_OK);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, first);
    EXPECT_EQ(a.Header("content-type").rfind("text/plain", 0), 0u);
    EXPECT_EQ(a.Header("cache-control"), "no-store");
    RequestOptions head;
    head.head = true;
    Answer h = get(https, "", head);
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.Header("content-length"), std::to_string(first.size()));
    RequestOptions post;
    post.method = "POST";
    Answer p = get(https, "", post);
    EXPECT_EQ(p.status, 405);
    // Allow names the methods the route accepts.
    EXPECT_EQ(p.Header("allow"), "GET, HEAD");
    // Failures of the bank's server can be played through the controls.
    EXPECT_EQ(get(https, "?status=500").status, 500);
  }
  // Packing again takes effect at once; a check list that is gone is not found.
  WriteFile(body, second);
  // The file is read at each request, so rewriting it changes the next answer without a restart.
  EXPECT_EQ(get(false, "").body, second);
  fs::remove(body);
  EXPECT_EQ(get(true, "").status, 404);

  // A check list named but missing stops the start, as a missing root folder does.
  AssistantServer missing;
  // options still names the removed file, so this start fails.
  EXPECT_FALSE(missing.Start({}, options));
}

TEST_F(AssistantServerTest, TlsIsTrustedThroughTheTestAuthorityOnly) {
  Client client;
  const std::string ca = server_->CaFile().string();
  // The name localhost must also be accepted by the server's certificate.
  const std::string localhost = "https://localhost:" + std::to_string(server_->HttpsPort()) + "/gen/5";
  EXPECT_EQ(client.Get(server_->HttpsUrl() + "gen/5", ca).code, CURLE_OK);
  EXPECT_EQ(client.Get(localhost, ca).code, CURLE_OK);

  RequestOptions untrusted;
  untrusted.trustTestCa = false;
  Answer refused = client.Get(server_->HttpsUrl() + "gen/5", ca, untrusted);
  // Without the test authority, curl cannot verify the server, and no body is received.
  EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(refused.body, "");
}

TEST_F(AssistantServerTest, CountsConnectionsAndRequestsExactly) {
  const std::string ca = server_->CaFile().string();
  {
    Client reused;  // two requests on one kept-alive connection per transport
    for (bool https : kTransports)
      for (int i = 0; i < 2; ++i) EXPECT_EQ(reused.Get(Url(https, "gen/100"), ca).code, CURLE_OK);
  }
  AssistantServerStats stats = server_->Stats();
  ASSERT_TRUE(stats.ok);
  // One kept-alive connection per transport; 2 requests on each.
  EXPECT_EQ(stats.connections, 2);
  EXPECT_EQ(stats.httpConnections, 1);
  EXPECT_EQ(stats.httpsConnections, 1);
  EXPECT_EQ(stats.requests, 4);

  // Reading the counts does not change them.
  AssistantServerStats again = server_->Stats();
  EXPECT_EQ(again.connections, 2);
  EXPECT_EQ(again.requests, 4);

  // A new client opens a new connection; a refused handshake still was one.
  Get(false, "gen/1");
  RequestOptions untrusted;
  untrusted.trustTestCa = false;
  Get(true, "gen/1", untrusted);
  stats = server_->Stats();
  // The refused handshake counted as an HTTPS connection but made no request, so requests only
  // went from 4 to 5.
  EXPECT_EQ(stats.httpConnections, 2);
  EXPECT_EQ(stats.httpsConnections, 2);
  EXPECT_EQ(stats.requests, 5);

  // ResetStats zeroes every count at once.
  ASSERT_TRUE(server_->ResetStats());
  stats = server_->Stats();
  EXPECT_EQ(stats.connections, 0);
  EXPECT_EQ(stats.requests, 0);
}

// A connection opened before the reset is not counted afterwards, but requests made on it after
// the reset are.
TEST_F(AssistantServerTest, ResetLeavesOutConnectionsOpenedBefore) {
  Client client;
  const std::string ca = server_->CaFile().string();
  EXPECT_EQ(client.Get(Url(false, "gen/1"), ca).code, CURLE_OK);
  ASSERT_TRUE(server_->ResetStats());
  EXPECT_EQ(client.Get(Url(false, "gen/1"), ca).code, CURLE_OK);  // on the old connection
  AssistantServerStats stats = server_->Stats();
  EXPECT_EQ(stats.connections, 0);
  EXPECT_EQ(stats.requests, 1);
}

// Raw exchanges for what curl never sends: malformed heads and pipelining.
std::string Exchange(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};
  // The 10-second receive timeout bounds each read, so a server that keeps the connection open
  // cannot block the test forever.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // MSG_NOSIGNAL avoids SIGPIPE if the server has already closed the connection.
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one past each hit, so overlapping matches are counted too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(AssistantServerTest, ParsesRequestsStrictlyAndInOrder) {
  // expectedStart is how the whole reply must begin, and answers is the number of status lines in
  // it.
  struct Case {
    const char* name;
    std::string request;
    const char* expectedStart;
    size_t answers;
  } cases[] = {
      {"pipelined", "GET /gen/3 HTTP/1.1\r\nHost: a\r\n\r\nGET /files/hello.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\n", 2},
      {"HTTP/1.0 closes by default", "GET /gen/3 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n", 1},
      {"body of a request is skipped",
       "POST /stats/reset HTTP/1.1\r\nContent-Length: 5\r\n\r\nxxxxxGET /gen/3 HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\n", 2},
      {"header without colon", "GET /gen/3 HTTP/1.1\r\nbroken\r\n\r\n", "HTTP/1.1 400 ", 1},
      {"folded header", "GET /gen/3 HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "HTTP/1.1 400 ", 1},
      {"unknown version", "GET /gen/3 HTTP/2.0\r\n\r\n", "HTTP/1.1 400 ", 1},
      {"absolute target", "GET http://127.0.0.1/gen/3 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 ", 1},
      {"bad escape", "GET /files/%zz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 ", 1},
      {"conflicting lengths", "POST /stats/reset HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
       "HTTP/1.1 400 ", 1},
      {"chunked request body", "POST /stats/reset HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 ", 1},
      {"huge head", "GET /gen/3 HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "HTTP/1.1 431 ", 1},
  };
  // In the pipelined case both requests go in one write. In the body case, the 5-byte body must be
  // skipped exactly, or the GET after it would be misread.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = Exchange(server_->HttpPort(), c.request);
    EXPECT_EQ(answer.rfind(c.expectedStart, 0), 0u) << answer.substr(0, 200);
    EXPECT_EQ(Count(answer, "HTTP/1.1 "), c.answers) << answer.substr(0, 400);
  }
  std::string pipelined = Exchange(server_->HttpPort(), cases[0].request);
  // The gen/3 body directly followed by the second status line shows the answers come in request
  // order, with nothing between them.
  EXPECT_NE(pipelined.find(Pattern(3) + "HTTP/1.1 200 OK"), std::string::npos);
  // The reply ends with hello.txt's body, since the last request asked for the connection to
  // close.
  EXPECT_EQ(pipelined.substr(pipelined.size() - 6), "hello\n");
}

}  // namespace
}  // namespace Kavrel::Test
