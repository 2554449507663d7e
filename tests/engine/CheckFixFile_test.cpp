// The "file" kind: verification of the expanded path, and the repair that downloads
// the file from the local assistant server and puts it in place, in use or not.
#include "engine/CheckFixFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Digest.h"
#include "engine/ConfigDocument.h"
#include "engine/ReplaceFile.h"
#include "platform/kernel/Elevation.h"
#include "platform/kernel/File.h"
#include "platform/kernel/PendingFileRenames.h"
#include "platform/winhttp/TlsTrust.h"
#include "tests/net/NetTestSupport.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;
using NetTest::Generated;

// The target path for most cases. Write turns this Windows-style path into a host path through
// ToHostPath and writes there, creating missing folders on the way.
constexpr const char* kTarget = "C:\\App\\tool.dll";

// Sets the entry's text and then each attribute in the order given, so every case states only the
// attributes it needs.
ConfigEntry Entry(const std::string& text,
                  std::initializer_list<std::pair<const char*, std::string>> attributes) {
  ConfigEntry entry;
  entry.text = text;
  for (const auto& [name, value] : attributes) entry.SetAttribute(name, value);
  return entry;
}

// Upper-cases byte by byte. The cast to unsigned char keeps bytes above 0x7F from reaching toupper
// as negative values. The digest table uses it to show that a digest written in the other case is
// rejected.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class CheckFixFileTest : public NetTest::ServerTest {
 protected:
  // The base setup runs first so that server_ exists. Its CA file is then trusted for HTTPS, the
  // process counts as elevated so that moves at the next restart can be scheduled, and C:\App is
  // created because a repair makes no folders.
  void SetUp() override {
    NetTest::ServerTest::SetUp();
    SetExtraTrustedAuthorities(server_->CaFile());
    SetElevatedForTesting(true);
    std::filesystem::create_directories(machine_.Machine().DriveC() / "App");
  }
  // Undoes SetUp's global settings: it unpublishes the config document (the base-address test sets
  // an attribute on it), lets elevation answer for itself again, and drops the extra CA.
  void TearDown() override {
    PublishConfigDocument(nullptr);
    SetElevatedForTesting(std::nullopt);
    SetExtraTrustedAuthorities({});
  }

  // The ofstream is a temporary, so the content is flushed and the file closed by the end of the
  // statement, before the test reads or opens it.
  static void Write(const WString& windowsPath, const std::string& content) {
    const std::filesystem::path host = ToHostPath(windowsPath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
  }
  // Counts the requests since the last ResetStats. A refused repair must leave this at zero.
  std::int64_t Requests() const { return server_->Stats().requests; }

  // One kind serves every case of a test. Per the tables, CheckEntry gives 2 for an existing file,
  // 1 for an existing file whose digest differs, and -2 when there is no file to check.
  CheckFixFile kind_;
};

TEST_F(CheckFixFileTest, CheckVerifiesTheExpandedPath) {
  Write(u"C:\\Windows\\Kavrel\\tool.dll", "tool v1");
  // The MD5 of the text just written. A string of 32 'a' characters has the same shape but a
  // different value, so it yields 1 rather than -2.
  const std::string md5 = TextDigest("tool v1", DigestAlgorithm::MD5);
  const struct {
    const char* name;
    ConfigEntry entry;
    std::int32_t check;
  } cases[] = {
      {"plain path", Entry("C:\\Windows\\Kavrel\\tool.dll", {}), 2},
      {"environment variable", Entry("%SystemRoot%\\Kavrel\\tool.dll", {}), 2},
      {"digest matches", Entry("%SystemRoot%\\Kavrel\\tool.dll", {{"md5", md5}}), 2},
      {"digest differs", Entry("%SystemRoot%\\Kavrel\\tool.dll", {{"md5", std::string(32, 'a')}}), 1},
      {"missing file", Entry("%SystemRoot%\\Kavrel\\other.dll", {}), -2},
      {"a folder is no file", Entry("%SystemRoot%\\Kavrel", {}), -2},
      {"empty text", Entry("", {}), -2},
      {"expansion beyond MAX_PATH", Entry("%SystemRoot%\\Kavrel\\" + std::string(260, 'x'), {}), -2},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_.CheckEntry(c.entry), c.check) << c.name;
}

TEST_F(CheckFixFileTest, RepairOverHttpsReplacesTheFile) {
  Write(W(kTarget), "old content");
  const ConfigEntry entry = Entry(kTarget, {{"remote", Https("gen/5000")}});
  // The server is expected to serve exactly Generated(N) at gen/N. That lets the test compare the
  // target's bytes after the repair.
  EXPECT_EQ(kind_.FixEntry(entry), 2);
  EXPECT_EQ(Content(W(kTarget)), Generated(5000));
  EXPECT_FALSE(Exists(W(kTarget) + u".download"));
  EXPECT_FALSE(Exists(W(kTarget) + u".old"));
  EXPECT_TRUE(ReadPendingFileRenames().empty()) << "nothing waits for a restart";
  // The entry has no digest, so the check only needs the file to exist.
  EXPECT_EQ(kind_.CheckEntry(entry), 2);

  // A file that is not there yet is simply put in place.
  const ConfigEntry fresh = Entry("C:\\App\\new.dll", {{"remote", Https("gen/10")}});
  EXPECT_EQ(kind_.FixEntry(fresh), 2);
  EXPECT_EQ(Content(u"C:\\App\\new.dll"), Generated(10));
}

TEST_F(CheckFixFileTest, DownloadMustMatchEveryConfiguredDigest) {
  // The three digests are taken from the body served at gen/3000. Each matching case therefore
  // checks the real download, and each differing case uses a zero string of the algorithm's
  // length.
  const std::string body = Generated(3000);
  const std::string sha1 = TextDigest(body, DigestAlgorithm::SHA1);
  const std::string md5 = TextDigest(body, DigestAlgorithm::MD5);
  const std::string sm3 = TextDigest(body, DigestAlgorithm::SM3);
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::string>> digests;
    std::int32_t fix;
  } cases[] = {
      {"sha1 matches", {{"sha1", sha1}}, 2},
      {"all three match", {{"md5", md5}, {"sha1", sha1}, {"sm3", sm3}}, 2},
      {"sha1 differs", {{"sha1", std::string(40, '0')}}, -2},
      {"one of three differs", {{"md5", md5}, {"sha1", sha1}, {"sm3", std::string(64, '0')}}, -2},
      {"compared as verification compares", {{"sha1", Upper(sha1)}}, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The target is rewritten on every pass, because a passing case has already replaced it.
    Write(W(kTarget), "old content");
    // Plain http is enough once a digest vouches for the content.
    ConfigEntry entry = Entry(kTarget, {{"remote", Http("gen/3000")}});
    for (const auto& [name, value] : c.digests) entry.SetAttribute(name, value);
    // Every configured digest must match. One bad digest out of three gives -2, as does an
    // upper-cased SHA-1, so the comparison is exact against TextDigest's form.
    EXPECT_EQ(kind_.FixEntry(entry), c.fix);
    // A rejected download leaves the old content in place.
    EXPECT_EQ(Content(W(kTarget)), c.fix == 2 ? body : "old content");
    EXPECT_FALSE(Exists(W(kTarget) + u".download")) << "a rejected download is deleted";
  }
}

TEST_F(CheckFixFileTest, PlainHttpWithoutDigestIsRefusedWithoutDownloading) {
  Write(W(kTarget), "old content");
  // Zeroes the counters so that only requests made by this repair are counted.
  ASSERT_TRUE(server_->ResetStats());
  // Plain http without any digest is refused before a connection is made, so Requests stays 0.
  EXPECT_EQ(kind_.FixEntry(Entry(kTarget, {{"remote", Http("gen/100")}})), -2);
  EXPECT_EQ(Requests(), 0);
  EXPECT_EQ(Content(W(kTarget)), "old content");
  EXPECT_FALSE(Exists(W(kTarget) + u".download"));
}

TEST_F(CheckFixFileTest, RepairWithoutAddressOrTargetCannotStart) {
  ASSERT_TRUE(server_->ResetStats());
  // With no remote attribute the result is -1, which differs from the -2 of the target cases
  // below.
  EXPECT_EQ(kind_.FixEntry(Entry(kTarget, {})), -1);
  // No target: the download would otherwise land in the current folder.
  EXPECT_EQ(kind_.FixEntry(Entry("", {{"remote", Https("gen/10")}})), -2);
  EXPECT_EQ(kind_.FixEntry(Entry("C:\\App\\" + std::string(260, 'x'), {{"remote", Https("gen/10")}})), -2);
  EXPECT_EQ(Requests(), 0);
}

TEST_F(CheckFixFileTest, RelativeAddressResolvesAgainstTheDocumentsBase) {
  // The relative "data.bin" is resolved against the document's base, giving files/data.bin on the
  // test server. That path is expected to serve Generated(4096).
  TheConfigDocument()->SetRootAttribute("base", Https("files/"));
  EXPECT_EQ(kind_.FixEntry(Entry(kTarget, {{"remote", "data.bin"}})), 2);
  EXPECT_EQ(Content(W(kTarget)), Generated(4096));
}

TEST_F(CheckFixFileTest, FailedDownloadLeavesTheTargetAlone) {
  Write(W(kTarget), "old content");
  // Nothing listens on port 1 of the loopback address, so the download fails and the target keeps
  // its old text.
  EXPECT_EQ(kind_.FixEntry(Entry(kTarget, {{"remote", "https://127.0.0.1:1/tool.dll"}})), -2);
  EXPECT_EQ(Content(W(kTarget)), "old content");
  // The target's folder must exist: nothing creates it.
  EXPECT_EQ(kind_.FixEntry(Entry("C:\\NoSuchFolder\\tool.dll", {{"remote", Https("gen/10")}})), -2);
}

// Records every progress callback: its percent, its userData and whether each reported ok.
struct Observed {
  std::vector<std::int32_t> percents;
  std::vector<void*> userData;
  bool allOk = true;
};
// Observe is a plain function pointer with no capture, so the test passes its record through this
// global. It is set just before FixEntry and reset right after.
Observed* g_observed = nullptr;
// Always returns true and only records; the test never asks the download to stop.
bool Observe(const Network::DownloadProgress* progress) {
  g_observed->percents.push_back(progress->percent);
  g_observed->userData.push_back(progress->userData);
  g_observed->allOk = g_observed->allOk && progress->ok;
  return true;
}

TEST_F(CheckFixFileTest, DownloadProgressGoesToTheEntrysObserver) {
  Observed observed;
  g_observed = &observed;
  ConfigEntry entry = Entry(kTarget, {{"remote", Https("gen/200000")}});
  entry.downloadObserver = &Observe;
  // This integer is expected back as every callback's userData pointer, as the loop at the end
  // checks.
  entry.observerContext = 7;
  EXPECT_EQ(kind_.FixEntry(entry), 2);
  g_observed = nullptr;
  ASSERT_FALSE(observed.percents.empty());
  EXPECT_TRUE(observed.allOk);
  // The last report must reach 100 percent.
  EXPECT_EQ(observed.percents.back(), 100);
  for (void* data : observed.userData) EXPECT_EQ(reinterpret_cast<std::intptr_t>(data), 7);
}

TEST_F(CheckFixFileTest, FileInUseIsReplacedAtTheNextRestart) {
  Write(W(kTarget), "old content");
  // Held open without delete sharing: it can be neither deleted nor renamed.
  HANDLE held = CreateFileW(W(kTarget).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  // The target cannot be replaced now, yet the result is still 2. The new body waits beside it as
  // .download, and one rename is registered for the next restart.
  EXPECT_EQ(kind_.FixEntry(Entry(kTarget, {{"remote", Https("gen/700")}})), 2);
  EXPECT_EQ(Content(W(kTarget)), "old content");
  EXPECT_EQ(Content(W(kTarget) + u".download"), Generated(700));
  EXPECT_EQ(ReadPendingFileRenames().size(), 1u);

  CloseHandle(held);
  // Performing the pending renames in the test stands in for the restart. The .download file is
  // then moved over the released target.
  ASSERT_EQ(ApplyPendingFileRenames(), ERROR_SUCCESS);
  EXPECT_EQ(Content(W(kTarget)), Generated(700));
  EXPECT_FALSE(Exists(W(kTarget) + u".download"));
}

TEST_F(CheckFixFileTest, RepairThatCannotReplaceTheTargetLeavesNoDownloadBehind) {
  Write(W(kTarget), "old content");
  // Shares read only, so the file cannot be written, deleted or renamed while this handle is open.
  HANDLE held =
      CreateFileW(W(kTarget).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // In use, and no right to wait for the restart: the download has no use left.
  SetElevatedForTesting(false);
  // When the target is in use and no restart move can be scheduled, the repair fails and removes
  // its own download, as the checks below show.
  EXPECT_EQ(kind_.FixEntry(Entry(kTarget, {{"remote", Https("gen/700")}})), kCheckFailed);
  SetElevatedForTesting(true);
  CloseHandle(held);
  EXPECT_EQ(Content(W(kTarget)), "old content");
  EXPECT_FALSE(Exists(W(kTarget) + u".download"));
  EXPECT_TRUE(ReadPendingFileRenames().empty());
}

TEST_F(CheckFixFileTest, UndeletableTargetIsMovedAsideAndTheOldCopyDeletedAtRestart) {
  Write(W(kTarget), "old content");
  Write(W(kTarget) + u".old", "older content");
  // A read-only file cannot be deleted. The repair moves it aside to .old, overwriting the older
  // .old, and puts the download in its place.
  ASSERT_TRUE(SetFileAttributesW(W(kTarget).c_str(), FILE_ATTRIBUTE_READONLY));

  EXPECT_EQ(kind_.FixEntry(Entry(kTarget, {{"remote", Https("gen/300")}})), 2);
  EXPECT_EQ(Content(W(kTarget)), Generated(300));
  EXPECT_EQ(Content(W(kTarget) + u".old"), "old content");
  const std::vector<PendingFileRename> pending = ReadPendingFileRenames();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_NE(pending[0].source.find(u"tool.dll.old"), WString::npos);
  // The single pending entry deletes tool.dll.old at restart. An empty target marks a delete
  // rather than a move.
  EXPECT_TRUE(pending[0].target.empty()) << "a delete";
}

TEST_F(CheckFixFileTest, ReplacingNeedsADownload) {
  Write(W(kTarget), "old content");
  // Without a .download file there is nothing to move, so the call returns E_FAIL and the target
  // is unchanged.
  EXPECT_EQ(ReplaceFileByDownload(u"C:\\App\\none.download", W(kTarget)), E_FAIL);
  EXPECT_EQ(Content(W(kTarget)), "old content");
}

TEST_F(CheckFixFileTest, InUseTargetWithoutRightToScheduleFails) {
  Write(W(kTarget), "old content");
  Write(W(kTarget) + u".download", "new content");
  HANDLE held =
      CreateFileW(W(kTarget).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Moves at restart need an elevated process; without one nothing is pending, and
  // that must not be reported as a success.
  SetElevatedForTesting(false);
  EXPECT_EQ(ReplaceFileByDownload(W(kTarget) + u".download", W(kTarget)),
            HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  SetElevatedForTesting(true);
  // An elevated process can schedule the move, so the same call returns S_FALSE and not an error.
  EXPECT_EQ(ReplaceFileByDownload(W(kTarget) + u".download", W(kTarget)), S_FALSE);
  CloseHandle(held);
}

TEST_F(CheckFixFileTest, Bit64EntryNamesTheRealSystemFolder) {
  // The emulated machine must run this test as a 32-bit process on 64-bit Windows, where System32
  // is redirected.
  ASSERT_TRUE(machine_.Machine().IsWow64Process());
  const std::filesystem::path drive = machine_.Machine().DriveC();
  const ConfigEntry native =
      Entry("%SystemRoot%\\System32\\kavrel-native.dll", {{"remote", Https("gen/64")}, {"bit", "64"}});
  const ConfigEntry plain = Entry("%SystemRoot%\\System32\\kavrel-wow.dll", {{"remote", Https("gen/32")}});

  // An entry with bit="64" bypasses redirection and writes into the real System32. Redirection is
  // active again once the repair returns.
  EXPECT_EQ(kind_.FixEntry(native), 2);
  EXPECT_TRUE(std::filesystem::exists(drive / "Windows/System32/kavrel-native.dll"));
  EXPECT_FALSE(std::filesystem::exists(drive / "Windows/SysWOW64/kavrel-native.dll"));
  EXPECT_TRUE(IsWow64RedirectionActive()) << "redirection is back on after the repair";

  // Without the bit attribute, the path goes through redirection and the file lands in SysWOW64.
  EXPECT_EQ(kind_.FixEntry(plain), 2);
  EXPECT_TRUE(std::filesystem::exists(drive / "Windows/SysWOW64/kavrel-wow.dll"));
  EXPECT_FALSE(std::filesystem::exists(drive / "Windows/System32/kavrel-wow.dll"));

  EXPECT_EQ(kind_.CheckEntry(native), 2);
  EXPECT_TRUE(IsWow64RedirectionActive()) << "and after the check";
  // The check follows the same rule. Without bit="64" it looks in SysWOW64, where the native file
  // is not; with it, it looks in System32, where the WOW file is not.
  EXPECT_EQ(kind_.CheckEntry(Entry("%SystemRoot%\\System32\\kavrel-native.dll", {})), -2);
  EXPECT_EQ(kind_.CheckEntry(Entry("%SystemRoot%\\System32\\kavrel-wow.dll", {{"bit", "64"}})), -2);
}

}  // namespace
}  // namespace Kavrel::Assistant
