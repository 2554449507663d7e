// Streams 256 MiB from the local assistant server over HTTP and HTTPS, generated
// and from a file, into a discarding libcurl client, and prints the rates and the
// server's peak memory. The server must keep up with loopback so that client
// benchmarks measure the client.
//
// usage: bench-assistant-server [MiB]   (KAVREL_BIN_DIR: folder of assistant-server)
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/AssistantServer.h"
#include "support/TempMachine.h"

namespace {

size_t Discard(char*, size_t size, size_t count, void* total) {
  *static_cast<uint64_t*>(total) += size * count;
  return size * count;
}

// Seconds for one download, or a negative value when it failed.
double Download(const std::string& url, const std::string& ca, uint64_t expected) {
  CURL* curl = curl_easy_init();
  uint64_t total = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
  auto start = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(curl);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_easy_cleanup(curl);
  return rc == CURLE_OK && total == expected ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const uint64_t size = mib * 1024 * 1024;
  auto root = Kavrel::Test::MakeTempDir("kavrel-bench-server");
  {
    std::ofstream file(root / "big.bin", std::ios::binary);
    std::vector<char> block(1024 * 1024, 'x');
    for (uint64_t i = 0; i < mib; ++i) file.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Kavrel::Test::AssistantServer server;
  if (!server.Start(root)) {
    std::fprintf(stderr, "assistant-server did not start\n");
    return 1;
  }
  const std::string ca = server.CaFile().string();
  const std::string paths[] = {"gen/" + std::to_string(size), "files/big.bin"};
  int failures = 0;
  for (const std::string& base : {server.HttpUrl(), server.HttpsUrl()}) {
    for (const std::string& path : paths) {
      double seconds = Download(base + path, ca, size);
      if (seconds < 0) {
        std::printf("%-40s failed\n", (base + path).c_str());
        ++failures;
        continue;
      }
      std::printf("%-5s %-14s %6.0f MiB/s\n", base.substr(0, base.find(':')).c_str(), path.substr(0, path.find('/')).c_str(),
                  static_cast<double>(mib) / seconds);
    }
  }
  std::ifstream status("/proc/" + std::to_string(server.Pid()) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) std::printf("server peak memory:%s\n", line.substr(6).c_str());
  server.Stop();
  curl_global_cleanup();
  std::filesystem::remove_all(root);
  return failures ? 1 : 0;
}
