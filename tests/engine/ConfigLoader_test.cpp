/*
 * Exercises LoadConfiguration, which takes a file path or URL, reads or downloads the body,
 * decrypts it with the deployment's RSA private key while the encrypted-config switch is on,
 * parses it, and publishes the result as the shared document read through TheConfigDocument. One
 * AssistantServer per suite serves a temporary root holding an encrypted list and an installer
 * under "path" and a plain list under "plain". Each test gets a fresh deployment folder with the
 * test key and settings, and tear-down resets the switches and publishes no document so nothing
 * leaks between tests. The tests check the returned status, the base that ResolveUrl uses, the
 * empty document left by any failure, and the cache and kept-copy switches.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/Deployment.h"
#include "common/FeatureSwitches.h"
#include "engine/ConfigDocument.h"
#include "net/Download.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/resources/Resources.h"
#include "support/AssistantServer.h"
#include "support/TempMachine.h"
#include "tests/engine/ConfigFixtures.h"

namespace Kavrel::Assistant {
namespace {

namespace P = Kavrel::Platform;
using namespace Kavrel::ConfigTest;

// The list every loader test expects: two items, one data value, a host category and root version
// "3", which is exactly what ExpectTheList checks.
const std::string kList = R"(<?xml version="1.0" encoding="UTF-8"?>
<checkitems version="3">
  <config type="host"><entry ip="10.0.0.1">bank.example</entry></config>
  <data name="client_url">https://bank.example/client</data>
  <item name="client"><installer md5="00">pkg/setup.exe</installer></item>
  <item name="driver"/>
</checkitems>
)";
const std::string kInstaller = "installer bytes";

// Reads in binary so downloaded and cached bodies compare byte for byte with what the server
// holds.
std::string ReadHostFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first so fixtures can write into nested paths; trunc replaces older
// content, which matters because tests rewrite list.txt between cases.
void WriteHostFile(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Lower-case hex of the MD5 digest, high nibble first, so a byte 0xa7 becomes "a7"; the cache test
// rebuilds the loader's cache file name from this digest of the URL plus ".mdc".
std::string Md5Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &size, EVP_md5(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
}

class ConfigLoaderTest : public ::testing::Test {
 protected:
  // Built once per suite; the installer sits at "pkg/setup.exe" beside the encrypted list so that
  // resolving the list's relative installer path against the list's folder lands on a served file.
  static void SetUpTestSuite() {
    root_ = new std::filesystem::path(Kavrel::Test::MakeTempDir("kavrel-config-www"));
    WriteHostFile(*root_ / "path" / "getXML2", Pack(kList));
    WriteHostFile(*root_ / "path" / "pkg" / "setup.exe", kInstaller);
    WriteHostFile(*root_ / "plain" / "getXML2", kList);
    server_ = new Kavrel::Test::AssistantServer();
    // A failed assertion here only leaves SetUpTestSuite, which is why SetUp checks again that the
    // server is running before every test.
    ASSERT_TRUE(server_->Start(*root_));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    std::filesystem::remove_all(*root_);
    delete root_;
  }

  void SetUp() override {
    ASSERT_TRUE(server_ && server_->Running());
    // A fresh folder per test; list.der holds the test private key, and the relative name in the
    // settings is looked up beside deployment.ini.
    deployment_ = Kavrel::Test::MakeTempDir("kavrel-config-deployment");
    WriteHostFile(deployment_ / "list.der", TestKey().privateDer);
    UseDeployment("rsa_private_key=list.der\n");
    // Encryption on, cache and kept copy off: the baseline each test starts from and switches away
    // from as it needs.
    SetFeatureSwitch(kSwitchEncryptedConfig, 1);
    SetFeatureSwitch(kSwitchConfigCache, 0);
    SetFeatureSwitch(kSwitchKeepConfigCopy, 0);
  }
  void TearDown() override {
    SetFeatureSwitch(kSwitchEncryptedConfig, 0);
    SetFeatureSwitch(kSwitchConfigCache, 0);
    SetFeatureSwitch(kSwitchKeepConfigCopy, 0);
    // Clearing the deployment file and publishing no document keeps one test's key, settings and
    // list out of the next.
    SetDeploymentFileForTesting({});
    PublishConfigDocument(nullptr);
    std::filesystem::remove_all(deployment_);
  }

  // The deployment's settings, always trusting the test server's authority.
  void UseDeployment(const std::string& lines) {
    // The CA bundle always comes first so HTTPS downloads from the test server verify; the
    // caller's lines follow it.
    WriteHostFile(deployment_ / "deployment.ini",
                  "[deployment]\nca_bundle=" + server_->CaFile().string() + "\n" + lines);
    SetDeploymentFileForTesting(deployment_ / "deployment.ini");
  }

  static P::WString W(const std::string& utf8) { return P::Utf8ToUtf16(utf8); }
  // LoadConfiguration takes a UTF-16 string, so tests write sources in UTF-8 and convert here.
  static P::HRESULT Load(const std::string& source) { return LoadConfiguration(W(source).c_str()); }
  // A file on the emulated C: drive.
  std::filesystem::path OnDriveC(const std::string& relative) {
    // Files written here show up to the loader under "C:\", which is how file-source tests place
    // their bodies.
    return machine_.Machine().DriveC() / relative;
  }

  static void ExpectTheList() {
    // Holding the shared pointer keeps the document alive while it is checked even if another load
    // publishes a new one.
    const std::shared_ptr<ConfigDocument> held = TheConfigDocument();
    ConfigDocument& doc = *held;
    ASSERT_EQ(doc.GetItemCount(), 2u);
    EXPECT_EQ(doc.GetItem(0)->GetAttribute("name"), "client");
    EXPECT_EQ(doc.GetDataValue("client_url"), "https://bank.example/client");
    ASSERT_NE(doc.FindCategory("host", false), nullptr);
    EXPECT_EQ(doc.GetRootAttribute("version"), "3");
  }
  // The state every failed load must leave: no items, no host category, no data value and no base.
  static void ExpectEmpty() {
    const std::shared_ptr<ConfigDocument> held = TheConfigDocument();
    ConfigDocument& doc = *held;
    EXPECT_EQ(doc.GetItemCount(), 0u);
    EXPECT_EQ(doc.FindCategory("host", false), nullptr);
    EXPECT_EQ(doc.GetDataValue("client_url"), "");
    EXPECT_EQ(doc.GetRootAttribute("base"), "");
  }

  Kavrel::Test::TempMachine machine_;
  std::filesystem::path deployment_;
  static std::filesystem::path* root_;
  static Kavrel::Test::AssistantServer* server_;
};

std::filesystem::path* ConfigLoaderTest::root_ = nullptr;
Kavrel::Test::AssistantServer* ConfigLoaderTest::server_ = nullptr;

TEST_F(ConfigLoaderTest, AFilePathIsReadFromDiskWithoutABase) {
  WriteHostFile(OnDriveC("conf/list.txt"), Pack(kList));
  // A file source sets no base, so ResolveUrl returns a relative address unchanged.
  EXPECT_EQ(Load("C:\\conf\\list.txt"), P::S_OK);
  ExpectTheList();
  EXPECT_EQ(TheConfigDocument()->GetRootAttribute("base"), "");
  EXPECT_EQ(TheConfigDocument()->ResolveUrl("pkg/setup.exe"), "pkg/setup.exe");

  // With encryption off the plain XML loads as is; the forward slashes and upper-case folder name
  // still reach the same file on the emulated drive.
  SetFeatureSwitch(kSwitchEncryptedConfig, 0);
  WriteHostFile(OnDriveC("conf/plain.xml"), kList);
  EXPECT_EQ(Load("c:/CONF/plain.xml"), P::S_OK);
  ExpectTheList();
}

// Bodies around the one-mebibyte read size come back byte for byte; a missing file gives
// its error and no body.
TEST_F(ConfigLoaderTest, FileBodiesOfAnySizeAreReadWhole) {
  constexpr std::size_t kMiB = 1024 * 1024;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 7}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // Bytes vary within and across 4 KiB blocks: i = 1 gives 131, i = 4096 gives (536576 + 1) &
    // 0xff = 1.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    WriteHostFile(OnDriveC("conf/body.bin"), content);
    // Pre-filled so the check proves GetFileContent replaces the string rather than appending to
    // it.
    std::string body = "left over";
    ASSERT_EQ(GetFileContent(u"C:\\conf\\body.bin", body), P::S_OK);
    EXPECT_EQ(body.size(), size);
    EXPECT_TRUE(body == content);
  }
  std::string body = "left over";
  EXPECT_EQ(GetFileContent(u"C:\\conf\\none.bin", body), P::HRESULT_FROM_WIN32(P::ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(body, "");
}

TEST_F(ConfigLoaderTest, AUrlInAnyCaseIsDownloadedAndRelativeAddressesResolveAgainstIt) {
  for (const std::string scheme : {"HTTPS", "https", "HtTp"}) {
    SCOPED_TRACE(scheme);
    // Only "HTTPS" and "https" have five letters and go to the HTTPS server; "HtTp" goes to the
    // plain HTTP one.
    const std::string server = scheme.size() == 5 ? server_->HttpsUrl() : server_->HttpUrl();
    const std::string url = scheme + server.substr(server.find(':')) + "files/path/getXML2";
    ASSERT_EQ(Load(url), P::S_OK);
    ExpectTheList();
    // The base is the URL up to and including its last folder, ending in "files/path/".
    const std::string base = url.substr(0, url.size() - std::string("getXML2").size());
    EXPECT_EQ(TheConfigDocument()->GetRootAttribute("base"), base);

    // Resolves the first installer of the first item against that base and then downloads it,
    // proving the resolved address is really served.
    const std::string installer =
        TheConfigDocument()->ResolveUrl(TheConfigDocument()->GetItem(0)->installers.at(0).text);
    EXPECT_EQ(installer, base + "pkg/setup.exe");
    std::string body;
    EXPECT_EQ(Network::GetHttp(W(installer), body), P::S_OK);
    EXPECT_EQ(body, kInstaller);
  }
}

TEST_F(ConfigLoaderTest, ANonEmptyBaseOfTheRootReplacesTheFetchedLocation) {
  WriteHostFile(
      *root_ / "based" / "getXML2",
      Pack("<checkitems base=\"https://cdn.example/soft/\"><item><installer>a.exe</installer></item>"
           "</checkitems>"));
  // An empty base attribute counts as absent, so the fetched folder replaces it.
  WriteHostFile(*root_ / "emptybase" / "getXML2", Pack("<checkitems base=\"\"/>"));

  ASSERT_EQ(Load(server_->HttpUrl() + "files/based/getXML2"), P::S_OK);
  EXPECT_EQ(TheConfigDocument()->ResolveUrl("a.exe"), "https://cdn.example/soft/a.exe");
  ASSERT_EQ(Load(server_->HttpUrl() + "files/emptybase/getXML2"), P::S_OK);
  EXPECT_EQ(TheConfigDocument()->GetRootAttribute("base"), server_->HttpUrl() + "files/emptybase/");
}

TEST_F(ConfigLoaderTest, TheBaseKeepsTheUrlsOwnCharacters) {
  // A folder named "配置" on the server.
  const std::string folder = "\xE9\x85\x8D\xE7\xBD\xAE";
  WriteHostFile(*root_ / folder / "getXML2", Pack(kList));
  const std::string url = server_->HttpUrl() + "files/" + folder + "/getXML2";
  ASSERT_EQ(Load(url), P::S_OK);
  // UTF-8 like every other text of the document, so that it converts back to the URL.
  EXPECT_EQ(TheConfigDocument()->GetRootAttribute("base"), server_->HttpUrl() + "files/" + folder + "/");
  // Compared as UTF-16 because ResolveUrl returns UTF-8 and the URL must survive the round trip
  // unchanged.
  EXPECT_EQ(W(TheConfigDocument()->ResolveUrl("getXML2")), W(url));
}

TEST_F(ConfigLoaderTest, AFailingSourceReturnsItsStatusAndEmptiesTheDocument) {
  std::filesystem::create_directories(OnDriveC("conf/folder"));
  struct Case {
    const char* what;
    P::WString source;
    P::HRESULT expected;
  } cases[] = {
      {"missing file", u"C:\\conf\\missing.txt", P::HRESULT_FROM_WIN32(P::ERROR_FILE_NOT_FOUND)},
      {"missing folder", u"C:\\nowhere\\list.txt", P::HRESULT_FROM_WIN32(P::ERROR_PATH_NOT_FOUND)},
      {"a folder", u"C:\\conf\\folder", P::HRESULT_FROM_WIN32(P::ERROR_ACCESS_DENIED)},
  };
  WriteHostFile(OnDriveC("conf/list.txt"), Pack(kList));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A good list is loaded before each case so ExpectEmpty proves the failure cleared it rather
    // than never filling it.
    ASSERT_EQ(Load("C:\\conf\\list.txt"), P::S_OK);
    EXPECT_EQ(LoadConfiguration(c.source.c_str()), c.expected);
    ExpectEmpty();
  }

  ASSERT_EQ(Load("C:\\conf\\list.txt"), P::S_OK);
  // A resource identifier instead of a string is not supported and gives E_NOTIMPL.
  EXPECT_EQ(LoadConfiguration(P::MAKEINTRESOURCEW(200)), P::E_NOTIMPL);
  ExpectEmpty();

  // Nothing listens on port 1: the download's own failure.
  ASSERT_EQ(Load("C:\\conf\\list.txt"), P::S_OK);
  const std::string deadUrl = "http://127.0.0.1:1/path/getXML2";
  std::string body;
  // The status of downloading the dead URL directly; Load must return exactly this one.
  const P::HRESULT refused = Network::GetHttp(W(deadUrl), body);
  ASSERT_TRUE(P::FAILED(refused));
  EXPECT_EQ(Load(deadUrl), refused);
  ExpectEmpty();
}

TEST_F(ConfigLoaderTest, BodiesThatDoNotDecryptOrParseGiveEFail) {
  const std::string raw = PackRaw(kList, "0123456789abcdef");
  std::string altered = raw;
  // Flips one bit 40 bytes from the end, past the key block, so only the AES-encrypted part
  // changes.
  altered[raw.size() - 40] = static_cast<char>(altered[raw.size() - 40] ^ 0x20);
  // The RSA key block length, used to cut bodies to half a block and to exactly one block.
  const std::size_t block = TestKey().blockSize;
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"plain XML while encryption is on", kList},
      {"not base64", "####" + Pack(kList).substr(4)},
      {"shorter than one key block", Base64(raw.substr(0, block / 2))},
      {"a key block only", Base64(raw.substr(0, block))},
      {"another key's block", Pack(kList, "0123456789abcdef", OtherKey())},
      {"cut ciphertext", Base64(raw.substr(0, raw.size() - 16))},
      {"altered ciphertext", Base64(altered)},
      {"not XML", Pack("just some text")},
      {"another root", Pack("<config type=\"host\"><entry>x</entry></config>")},
      {"an empty key text", Base64(RsaEncrypt(TestKey(), "") + AesEncrypt(kList, std::string(1, '\0')))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHostFile(OnDriveC("conf/list.txt"), Pack(kList));
    ASSERT_EQ(Load("C:\\conf\\list.txt"), P::S_OK);
    // The good list is replaced on disk after loading, so each case fails on a file the loader has
    // just read successfully.
    WriteHostFile(OnDriveC("conf/list.txt"), c.body);
    EXPECT_EQ(Load("C:\\conf\\list.txt"), P::E_FAIL);
    ExpectEmpty();
  }

  // A document served with an error status is a failed download, not a document.
  EXPECT_EQ(Load(server_->HttpUrl() + "files/path/getXML2?status=404"), P::E_FAIL);
  ExpectEmpty();
}

TEST_F(ConfigLoaderTest, WithoutAUsablePrivateKeyNothingDecrypts) {
  WriteHostFile(OnDriveC("conf/list.txt"), Pack(kList));
  WriteHostFile(deployment_ / "other.der", OtherKey().privateDer);
  WriteHostFile(deployment_ / "garbage.der", "not a key");
  // No key setting, a missing file, a folder, a file that is not a key and the wrong key all make
  // decryption fail the same way.
  const std::string settings[] = {
      "",
      "rsa_private_key=absent.der\n",
      "rsa_private_key=.\n",
      "rsa_private_key=garbage.der\n",
      "rsa_private_key=other.der\n",
  };
  for (const std::string& setting : settings) {
    SCOPED_TRACE(setting);
    UseDeployment(setting);
    EXPECT_EQ(Load("C:\\conf\\list.txt"), P::E_FAIL);
    ExpectEmpty();
  }
  // An absolute key path works as well as one relative to the deployment folder.
  UseDeployment("rsa_private_key=" + (deployment_ / "list.der").string() + "\n");
  EXPECT_EQ(Load("C:\\conf\\list.txt"), P::S_OK);
}

TEST_F(ConfigLoaderTest, TheCacheKeepsTheLastGoodDownloadAndStandsInWhenTheDownloadFails) {
  SetFeatureSwitch(kSwitchConfigCache, 1);
  WriteHostFile(*root_ / "cached" / "getXML2", Pack(kList));
  const std::string url = server_->HttpUrl() + "files/cached/getXML2";
  const P::WString cacheFolder =
      P::ExpandEnvironmentStrings(u"%LOCALAPPDATA%\\Microsoft\\Windows\\INetCache\\Content.IE5\\");
  // The cache file name is the MD5 hex of the exact URL plus ".mdc", inside the expanded
  // LOCALAPPDATA cache folder.
  const P::WString cacheFile = cacheFolder + W(Md5Hex(url) + ".mdc");

  const std::string good = ReadHostFile(*root_ / "cached" / "getXML2");

  ASSERT_EQ(Load(url), P::S_OK);
  // The cache holds the downloaded body itself, still encrypted, and is marked hidden and system.
  EXPECT_EQ(ReadHostFile(P::ToHostPath(cacheFile)), good);
  const P::DWORD attributes = P::GetFileAttributesW(cacheFile.c_str());
  ASSERT_NE(attributes, P::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & (P::FILE_ATTRIBUTE_HIDDEN | P::FILE_ATTRIBUTE_SYSTEM),
            P::FILE_ATTRIBUTE_HIDDEN | P::FILE_ATTRIBUTE_SYSTEM);

  // A body that does not parse is not cached over the good one.
  WriteHostFile(*root_ / "cached" / "getXML2", "<html>maintenance</html>");
  EXPECT_EQ(Load(url), P::E_FAIL);
  EXPECT_EQ(ReadHostFile(P::ToHostPath(cacheFile)), good);

  // A download that fails is replaced by the cache: result 1.
  const std::string deadUrl = "http://127.0.0.1:1/bank/getXML2";
  const P::WString deadCache = cacheFolder + W(Md5Hex(deadUrl) + ".mdc");
  std::string body;
  const P::HRESULT refused = Network::GetHttp(W(deadUrl), body);
  ASSERT_TRUE(P::FAILED(refused));
  // No cache yet: the failure to read it is the result.
  EXPECT_EQ(Load(deadUrl), P::HRESULT_FROM_WIN32(P::ERROR_FILE_NOT_FOUND));
  WriteHostFile(P::ToHostPath(deadCache), good);
  // S_FALSE marks a document served from the cache; its base still comes from the URL that failed.
  EXPECT_EQ(Load(deadUrl), P::S_FALSE);
  ExpectTheList();
  EXPECT_EQ(TheConfigDocument()->GetRootAttribute("base"), "http://127.0.0.1:1/bank/");

  // A cache that does not parse fails like a bad download.
  WriteHostFile(P::ToHostPath(deadCache), "garbage");
  EXPECT_EQ(Load(deadUrl), P::E_FAIL);
  ExpectEmpty();

  // Without the switch the cache is neither read nor written.
  SetFeatureSwitch(kSwitchConfigCache, 0);
  WriteHostFile(P::ToHostPath(deadCache), good);
  // With the switch off a cache file is ignored, so the download's own failure comes back, and a
  // good download writes no cache.
  EXPECT_EQ(Load(deadUrl), refused);
  const std::string otherUrl = server_->HttpUrl() + "files/path/getXML2";
  ASSERT_EQ(Load(otherUrl), P::S_OK);
  EXPECT_FALSE(std::filesystem::exists(P::ToHostPath(cacheFolder + W(Md5Hex(otherUrl) + ".mdc"))));
}

TEST_F(ConfigLoaderTest, AKeptCopyOfAGoodDownloadGoesBesideTheProgram) {
  const P::WString program = P::ModuleFileName();
  // The copy is "item.dat" in the program's folder: everything up to and including the last
  // backslash of the module path.
  const std::filesystem::path copy = P::ToHostPath(program.substr(0, program.rfind(u'\\') + 1) + u"item.dat");
  // Removed before and after so an older run's copy cannot satisfy or disturb the comparisons.
  std::filesystem::remove(copy);
  SetFeatureSwitch(kSwitchKeepConfigCopy, 1);
  const std::string url = server_->HttpUrl() + "files/path/getXML2";

  ASSERT_EQ(Load(url), P::S_OK);
  EXPECT_EQ(ReadHostFile(copy), ReadHostFile(*root_ / "path" / "getXML2"));
  // The document is the downloaded one, its base included.
  ExpectTheList();
  EXPECT_EQ(TheConfigDocument()->ResolveUrl("pkg/setup.exe"), server_->HttpUrl() + "files/path/pkg/setup.exe");

  // Neither a body that fails nor a file source replaces the copy.
  EXPECT_EQ(Load(url + "?status=404"), P::E_FAIL);
  WriteHostFile(OnDriveC("conf/list.txt"), Pack("<checkitems/>"));
  EXPECT_EQ(Load("C:\\conf\\list.txt"), P::S_OK);
  EXPECT_EQ(ReadHostFile(copy), ReadHostFile(*root_ / "path" / "getXML2"));
  std::filesystem::remove(copy);
}

}  // namespace
}  // namespace Kavrel::Assistant
