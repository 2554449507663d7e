// The demo deployment as scripts/demo.sh sets it up: demo/checklist.xml packed with
// kavrel-pack, served by assistant-server as getXML2 with demo/files/ behind /files/,
// and loaded by the program's own loader. Checks what would break the demo: a kind
// or flag misspelt, an address or digest that no longer matches its package, and a
// package that does not install (or uninstall) what its item detects.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/Deployment.h"
#include "common/Digest.h"
#include "common/FeatureSwitches.h"
#include "engine/CheckKinds.h"
#include "engine/ConfigDocument.h"
#include "engine/Executor.h"
#include "engine/HandlerTable.h"
#include "platform/kernel/Handles.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "support/AssistantServer.h"
#include "support/TempMachine.h"

extern char** environ;

namespace Kavrel::Platform {
void PrintTo(WindowsArch arch, std::ostream* os) { *os << (arch == WindowsArch::X64 ? "x64" : "x86"); }
}  // namespace Kavrel::Platform

namespace {
namespace fs = std::filesystem;
namespace P = Kavrel::Platform;
using namespace Kavrel::Assistant;
using Kavrel::DigestAlgorithm;

// The address the check list is written for; demo.sh puts the server's own in its place.
const std::string kWrittenOrigin = "https://127.0.0.1:8888/";

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spill(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Runs a program without a shell and returns its exit status (-1 when it did not end
// normally).
int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct Fetched {
  long status = 0;
  std::string body;
};

Fetched Fetch(const std::string& url, const fs::path& caFile) {
  Fetched result;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(curl);
  return result;
}

std::string FileName(const std::string& address) { return address.substr(address.rfind('/') + 1); }

// One key pair and one server for the suite; a fresh machine and loaded list per test.
class DemoChecklistTest : public ::testing::TestWithParam<P::WindowsArch> {
 protected:
  static void SetUpTestSuite() {
    RegisterCheckKinds();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    dir_ = new fs::path(Kavrel::Test::MakeTempDir("kavrel-demo-test"));
    const std::string pack = (Kavrel::Test::BinDir() / "kavrel-pack").string();
    ASSERT_EQ(RunProgram({pack, "keygen", "--bits", "2048", (*dir_ / "key.der").string(),
                          (*dir_ / "key.pem").string()}),
              0);
    // The server reads the body on every request, so it can be packed once the port
    // is known.
    Spill(*dir_ / "checklist.body", "");
    Kavrel::Test::AssistantServerOptions options;
    options.checklist = *dir_ / "checklist.body";
    server_ = new Kavrel::Test::AssistantServer;
    ASSERT_TRUE(server_->Start(Kavrel::Test::SourceDir() / "demo" / "files", options));
    std::string xml = Slurp(Kavrel::Test::SourceDir() / "demo" / "checklist.xml");
    ASSERT_NE(xml.find(kWrittenOrigin), std::string::npos);
    for (std::size_t at; (at = xml.find(kWrittenOrigin)) != std::string::npos;)
      xml.replace(at, kWrittenOrigin.size(), server_->HttpsUrl());
    Spill(*dir_ / "checklist.xml", xml);
    ASSERT_EQ(RunProgram({pack, "pack", (*dir_ / "key.pem").string(), (*dir_ / "checklist.xml").string(),
                          (*dir_ / "checklist.body").string()}),
              0);
  }
  static void TearDownTestSuite() {
    delete server_;
    fs::remove_all(*dir_);
    delete dir_;
    curl_global_cleanup();
  }

  DemoChecklistTest() : machine_(GetParam()) {}

  void SetUp() override {
    Spill(*dir_ / "deployment.ini", "[deployment]\nrsa_private_key=key.der\nca_bundle=" +
                                        server_->CaFile().string() + "\nserver_base=" + ServerBase() + "\n");
    Kavrel::SetDeploymentFileForTesting(*dir_ / "deployment.ini");
    Kavrel::SetFeatureSwitch(Kavrel::kSwitchEncryptedConfig, 1);
    const P::WString url = P::Utf8ToUtf16(Kavrel::Deployment().serverBase + "getXML2");
    ASSERT_EQ(LoadConfiguration(url.c_str()), P::S_OK);
  }
  void TearDown() override {
    PublishConfigDocument(nullptr);
    Kavrel::SetFeatureSwitch(Kavrel::kSwitchEncryptedConfig, 0);
    Kavrel::SetDeploymentFileForTesting({});
  }

  static std::string ServerBase() { return server_->HttpsUrl() + "Assistant_Manage_Pelcor/"; }
  // The published document; the tests load one list at a time, on one thread.
  static ConfigDocument& Doc() { return *TheConfigDocument(); }
  bool Is64() const { return GetParam() == P::WindowsArch::X64; }

  // Downloads a package into the program's Download folder and runs it the way the
  // emulated computer runs a downloaded setup script.
  void Install(const ConfigEntry& installer) {
    const std::string address = Doc().ResolveUrl(installer.text);
    const Fetched package = Fetch(address, server_->CaFile());
    ASSERT_EQ(package.status, 200) << address;
    const fs::path file = programFolder_ / "Download" / FileName(address);
    Spill(file, package.body);
    ASSERT_EQ(RunProgram({"sh", file.string(), "/S"}), 0) << address;
  }

  // What the uninstall kind runs: the command of a "cmd" entry, or the UninstallString
  // of a "regid" entry (the machine's key, else the user's), with " /S" after it.
  void Uninstall(const ConfigEntry& uninstaller) {
    const bool view64 = uninstaller.GetAttribute("bit") == "64";
    P::WString command;
    if (uninstaller.GetAttribute("type") == "cmd") {
      command = P::ExpandEnvironmentStrings(P::Utf8ToUtf16(uninstaller.text));
    } else {
      const P::WString key =
          u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + P::Utf8ToUtf16(uninstaller.text);
      for (P::HKEY root : {P::HKEY_LOCAL_MACHINE, P::HKEY_CURRENT_USER}) {
        P::HKEY opened = nullptr;
        if (P::RegOpenKeyExW(root, key.c_str(), 0, P::KEY_READ | (view64 ? P::KEY_WOW64_64KEY : 0),
                             &opened) != 0)
          continue;
        P::WCHAR value[512] = {};
        P::DWORD size = sizeof value - sizeof(P::WCHAR);
        P::RegQueryValueExW(opened, u"UninstallString", nullptr, nullptr, reinterpret_cast<P::BYTE*>(value),
                            &size);
        P::RegCloseKey(opened);
        command = value;
        break;
      }
    }
    ASSERT_FALSE(command.empty()) << uninstaller.text;
    command += u" /S";
    P::STARTUPINFOW startup{};
    P::PROCESS_INFORMATION process{};
    ASSERT_TRUE(P::CreateProcessW(nullptr, command.data(), nullptr, nullptr, P::FALSE_, 0, nullptr, nullptr,
                                  &startup, &process))
        << P::Utf16ToUtf8(command) << ": error " << P::GetLastError();
    P::WaitForSingleObject(process.hProcess, P::INFINITE);
    P::CloseHandle(process.hProcess);
    P::CloseHandle(process.hThread);
  }

  static fs::path* dir_;
  static Kavrel::Test::AssistantServer* server_;
  Kavrel::Test::TempMachine machine_;
  fs::path programFolder_ = machine_.Root() / "program";
};
fs::path* DemoChecklistTest::dir_ = nullptr;
Kavrel::Test::AssistantServer* DemoChecklistTest::server_ = nullptr;

TEST_P(DemoChecklistTest, UsesEveryKindAndTheItemsThePageExpects) {
  for (const char* kind : {"registry", "clsid", "file", "host", "dns", "trust", "cfca", "url", "iehomepage",
                           "compatibility", "service", "install", "uninstall"})
    EXPECT_NE(Doc().FindCategory(kind, false), nullptr) << kind;

  std::multiset<std::string> flags;
  std::vector<ConfigItem*> keys;
  for (std::uint32_t i = 0; i < Doc().GetItemCount(); ++i) {
    ConfigItem& item = *Doc().GetItem(i);
    SCOPED_TRACE(item.GetAttribute("name"));
    flags.insert(item.GetAttribute("flag"));
    if (item.GetAttribute("type") == "key") keys.push_back(&item);
    EXPECT_FALSE(item.GetAttribute("name").empty());
    EXPECT_FALSE(item.detects.empty());
    EXPECT_FALSE(item.installers.empty());
    EXPECT_FALSE(item.uninstallers.empty());
    // A detect entry of a kind the program lacks would make the item "not installed".
    for (const ConfigEntry& detect : item.detects)
      EXPECT_NE(FindHandler(detect.GetAttribute("dtype")), nullptr);
    for (const ConfigEntry& uninstaller : item.uninstallers)
      EXPECT_TRUE(uninstaller.GetAttribute("type") == "cmd" || uninstaller.GetAttribute("type") == "regid");
  }
  for (const char* flag : {"safe", "sign", "ct"}) EXPECT_EQ(flags.count(flag), 1u) << flag;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0]->GetAttribute("flag"), keys[1]->GetAttribute("flag"));
  for (ConfigItem* key : keys) {
    EXPECT_FALSE(key->GetAttribute("keyid").empty());
    EXPECT_FALSE(key->GetAttribute("cspname").empty());
  }
  ConfigItem& app = Doc().GetApplicationRecord();
  EXPECT_FALSE(app.detects.empty());
  EXPECT_FALSE(app.installers.empty());
}

TEST_P(DemoChecklistTest, EveryAddressIsServedAndMatchesItsDigests) {
  for (const char* name : {"client_url", "trusturl", "bank_url", "personal_url", "corp_url", "app_url",
                           "question_url", "certupdate", "per_update_server_url", "corp_update_server_url",
                           "per_get_server_url", "corp_get_server_url"}) {
    const std::string url = Doc().GetDataValue(name);
    SCOPED_TRACE(std::string(name) + " " + url);
    ASSERT_EQ(url.rfind(server_->HttpsUrl(), 0), 0u) << "not on the local server";
    EXPECT_EQ(Fetch(url, server_->CaFile()).status, 200);
  }

  // Download addresses: installers of items, of the program and of the "install"
  // category, and the files the "file" category downloads again.
  std::vector<std::pair<std::string, const ConfigEntry*>> downloads;
  for (std::uint32_t i = 0; i < Doc().GetItemCount(); ++i)
    for (const ConfigEntry& e : Doc().GetItem(i)->installers) downloads.emplace_back(e.text, &e);
  for (const ConfigEntry& e : Doc().GetApplicationRecord().installers) downloads.emplace_back(e.text, &e);
  for (const ConfigEntry& e : Doc().FindCategory("install", false)->entries)
    downloads.emplace_back(e.text, &e);
  for (const ConfigEntry& e : Doc().FindCategory("file", false)->entries)
    downloads.emplace_back(e.GetAttribute("remote"), &e);
  ASSERT_FALSE(downloads.empty());
  for (const auto& [address, entry] : downloads) {
    const std::string url = Doc().ResolveUrl(address);
    SCOPED_TRACE(url);
    EXPECT_EQ(url.rfind(server_->HttpsUrl() + "files/", 0), 0u) << "relative to the server's files";
    const Fetched got = Fetch(url, server_->CaFile());
    ASSERT_EQ(got.status, 200);
    int digests = 0;
    for (const auto& [name, algorithm] :
         {std::pair{"md5", DigestAlgorithm::MD5}, std::pair{"sha1", DigestAlgorithm::SHA1},
          std::pair{"sm3", DigestAlgorithm::SM3}}) {
      const std::string& expected = entry->GetAttribute(name);
      if (expected.empty()) continue;
      ++digests;
      EXPECT_EQ(TextDigest(got.body, algorithm), expected) << name;
    }
    EXPECT_GT(digests, 0) << "every demo download carries a digest";
  }
}

TEST_P(DemoChecklistTest, PackagesInstallAndUninstallWhatTheItemsDetect) {
  // The program's folder, with the registry tool the packages use beside it.
  fs::create_directories(programFolder_ / "Download");
  fs::create_symlink(Kavrel::Test::BinDir() / "kavrel-reg", programFolder_ / "kavrel-reg");

  std::vector<ConfigItem*> items;
  for (std::uint32_t i = 0; i < Doc().GetItemCount(); ++i) items.push_back(Doc().GetItem(i));
  items.push_back(&Doc().GetApplicationRecord());
  for (ConfigItem* item : items) {
    SCOPED_TRACE(item->GetAttribute("name").empty() ? "appinfo" : item->GetAttribute("name"));
    EXPECT_NE(CheckItem(*item), 2) << "present before its packages ran";
    for (const ConfigEntry& installer : item->installers)
      if (Is64() || installer.GetAttribute("bit") != "64") Install(installer);
    EXPECT_EQ(CheckItem(*item), 2) << "not present after its packages ran";
    if (item->uninstallers.empty()) continue;  // the program itself is not uninstalled here
    for (const ConfigEntry& uninstaller : item->uninstallers)
      if (Is64() || uninstaller.GetAttribute("bit") != "64") Uninstall(uninstaller);
    EXPECT_NE(CheckItem(*item), 2) << "still present after its uninstallers ran";
  }
}

INSTANTIATE_TEST_SUITE_P(Arch, DemoChecklistTest, ::testing::Values(P::WindowsArch::X64, P::WindowsArch::X86),
                         ::testing::PrintToStringParamName());

}  // namespace
