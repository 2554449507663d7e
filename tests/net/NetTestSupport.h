// Shared set-up of the network tests: one local assistant server per test program,
// a temporary machine, and helpers for files named by Windows paths.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "support/AssistantServer.h"
#include "support/TempMachine.h"

namespace Kavrel::NetTest {

// The generated body of /gen/N: byte i is (i * 31) mod 251.
inline std::string Generated(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31) % 251);
  return s;
}

inline constexpr const char* kNotFoundPage = "<html><body>custom not found</body></html>";

// The server's file root: a 404 page, a small file and one with a Chinese name.
inline std::filesystem::path MakeServerRoot() {
  const std::filesystem::path root = Kavrel::Test::MakeTempDir("kavrel-www");
  std::ofstream(root / "404.html", std::ios::binary) << kNotFoundPage;
  std::ofstream(root / "data.bin", std::ios::binary) << Generated(4096);
  std::ofstream(root / "\xE6\x96\x87\xE4\xBB\xB6.bin", std::ios::binary) << "chinese name";
  return root;
}

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new std::filesystem::path(MakeServerRoot());
    server_ = new Kavrel::Test::AssistantServer();
    ASSERT_TRUE(server_->Start(*root_));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(*root_, ec);
    delete root_;
  }
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->Running());
    ASSERT_TRUE(server_->ResetStats());
    std::filesystem::create_directories(machine_.Machine().DriveC() / "Download");
  }

  static Platform::WString W(const std::string& utf8) { return Platform::Utf8ToUtf16(utf8); }
  static std::string Http(const std::string& path) { return server_->HttpUrl() + path; }
  static std::string Https(const std::string& path) { return server_->HttpsUrl() + path; }

  // A file below C:\Download of the test's machine, and its content.
  static Platform::WString DownloadPath(const std::string& name) { return W("C:\\Download\\" + name); }
  static bool Exists(const Platform::WString& windowsPath) {
    return std::filesystem::exists(Platform::ToHostPath(windowsPath));
  }
  static std::string Content(const Platform::WString& windowsPath) {
    std::ifstream in(Platform::ToHostPath(windowsPath), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Kavrel::Test::TempMachine machine_;
  static std::filesystem::path* root_;
  static Kavrel::Test::AssistantServer* server_;
};

inline std::filesystem::path* ServerTest::root_ = nullptr;
inline Kavrel::Test::AssistantServer* ServerTest::server_ = nullptr;

}  // namespace Kavrel::NetTest
