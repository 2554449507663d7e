// The "install" kind against the local assistant server: where packages go and under
// which name, the "%1" rules, the trusted-source rule, reuse of a kept package, the
// failures that must never run anything, and a Windows installer that cannot run here.
#include "engine/ItemInstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Digest.h"
#include "common/FeatureSwitches.h"
#include "engine/ConfigDocument.h"
#include "engine/DownloadFolder.h"
#include "engine/FileVerify.h"
#include "engine/InstallerCommand.h"
#include "engine/PackageName.h"
#include "platform/kernel/Environment.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/winhttp/TlsTrust.h"
#include "tests/engine/InstallTestSupport.h"
#include "tests/net/NetTestSupport.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;
namespace fs = std::filesystem;
using InstallTest::Entry;
using InstallTest::Lines;

// The package folder of these tests: the user's temporary folder, with a blank in it
// so that every command line must quote the package.
constexpr char16_t kFolder[] = u"C:\\Down Load";

// Every line the verify code writes through the writer installed in SetUp ends up here, so a test
// can ask afterwards whether a message was logged. It is cleared in SetUp and again before each
// case that checks the log.
InstallTest::LogLines g_log;
// Matches the writer signature that SetVerifyLogWriter takes. It hands each text to g_log and
// returns 1 whatever the text is.
int CollectLog(const char* text) {
  g_log.Add(text);
  return 1;
}
// Asks g_log.Has for the fragment. Tests pass short pieces of the logged messages, such as
// "sm3不一致" or "Error:193".
bool Logged(const std::string& fragment) { return g_log.Has(fragment); }

// The package path arrives already quoted, and InstallerCommandLine replaces exactly one "%1". In
// "x %1 \"%1\"" the quoted form is preferred over the earlier bare one, and its own quotes are
// dropped so they are not doubled. In "x %1 %1" only the first is replaced. In "x %10" the "%1" is
// matched although a digit follows, which leaves the quoted path followed by "0".
TEST(InstallerCommandTest, PercentOneStandsForTheQuotedPackage) {
  const std::u16string quoted = u"\"C:\\Down Load\\a.msi\"";
  const struct {
    const char16_t* command;
    const char16_t* line;
  } cases[] = {
      {u"msiexec /i \"%1\" /qn", u"msiexec /i \"C:\\Down Load\\a.msi\" /qn"},  // quotes not doubled
      {u"setup.exe %1 /q", u"setup.exe \"C:\\Down Load\\a.msi\" /q"},
      {u"setup.exe /q", u"setup.exe /q"},                                        // no %1: unchanged
      {u"x %1 \"%1\"", u"x %1 \"C:\\Down Load\\a.msi\""},                        // the quoted one wins
      {u"x %1 %1", u"x \"C:\\Down Load\\a.msi\" %1"},                            // the first only
      {u"x %10", u"x \"C:\\Down Load\\a.msi\"0"},
  };
  // The command is streamed into the failure message so that a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(InstallerCommandLine(c.command, quoted), c.line) << Utf16ToUtf8(c.command);
}

// Whatever the address ends in, the name is one plain component: joined to the folder
// it never leads anywhere else.
TEST(PackageNameTest, EveryAddressGivesAPlainNameInsideTheFolder) {
  // A null name means PackageFileName must invent a "package-" name. The cases trace the rules.
  // Query and fragment are dropped ("setup.exe?v=2&x=/y#top" gives "setup.exe"). Backslashes and
  // the characters : * " < > | each become '_'. Device names such as con and LPT1 get a leading
  // '_'. Trailing dots and blanks are cut. An empty last segment, ".", ".." and an empty address
  // fall back to an invented name.
  const struct {
    const char16_t* url;
    const char16_t* name;  // null: a "package-" name
  } cases[] = {
      {u"https://h/kfsafe/KaifuSafeCtrlSetup.exe", u"KaifuSafeCtrlSetup.exe"},
      {u"https://h/a/setup.exe?v=2&x=/y#top", u"setup.exe"},
      {u"https://h/download?file=setup.exe", u"download"},
      {u"setup.exe", u"setup.exe"},
      {u"https://h/a\\..\\..\\Windows\\evil.exe", u"a_.._.._Windows_evil.exe"},
      {u"https://h/x:y*z\"<>|.exe", u"x_y_z____.exe"},
      {u"https://h/con.exe", u"_con.exe"},
      {u"https://h/LPT1", u"_LPT1"},
      {u"https://h/setup.exe. . ", u"setup.exe"},
      {u"https://h/a/", nullptr},
      {u"https://h/..", nullptr},
      {u"https://h/.", nullptr},
      {u"https://h/?name=../../x.exe", nullptr},
      {u"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.url));
    const std::u16string name = PackageFileName(c.url);
    if (c.name) {
      EXPECT_EQ(name, c.name);
    } else {
      EXPECT_EQ(name.rfind(u"package-", 0), 0u) << Utf16ToUtf8(name);
    }
    // No separator and no drive colon may survive in the name, so it stays a single path
    // component.
    EXPECT_EQ(name.find_first_of(u"\\/:"), std::u16string::npos);
    // Joining the name to the folder and canonicalizing must still give a path that starts with
    // "C:\Down Load\". So "a_.._.._Windows_evil.exe" is one file name, not a climb out of the
    // folder.
    EXPECT_EQ(PathCanonicalize(std::u16string(kFolder) + u"\\" + name).rfind(std::u16string(kFolder) + u"\\", 0), 0u);
  }
  // Names made up for different addresses differ; a long one keeps its extension.
  EXPECT_NE(PackageFileName(u"https://h/a/"), PackageFileName(u"https://h/b/"));
  // A 300-character name is replaced by an invented one. Its expected length is 8 ("package-") +
  // 16 + 4 (".exe") = 28, so the invented part is 16 characters long and the extension survives.
  const std::u16string longName = PackageFileName(u"https://h/" + std::u16string(300, u'n') + u".exe");
  EXPECT_EQ(longName.size(), std::u16string(u"package-").size() + 16 + 4);
  EXPECT_EQ(longName.substr(longName.size() - 4), u".exe");
}

// Builds on NetTest::ServerTest. Its server_, root_ and machine_ members are the local server, the
// folder it serves files from, and the emulated computer that packages run on.
class ItemInstallTest : public NetTest::ServerTest {
 protected:
  void SetUp() override {
    NetTest::ServerTest::SetUp();
    // Adds the test server's authority so that https downloads from it pass the TLS check.
    // TearDown clears it again with an empty list.
    SetExtraTrustedAuthorities(server_->CaFile());
    // Switch value 0 makes DownloadFolder() the temporary folder, as
    // DownloadFolderFollowsTheSwitch confirms, so packages land in kFolder.
    SetFeatureSwitch(kSwitchDownloadFolder, 0);
    // The old TMP is kept so TearDown can restore it, or remove TMP again (nullptr) when it was
    // not set before.
    previousTmp_ = GetEnvironmentVariable(u"TMP");
    SetEnvironmentVariableW(u"TMP", kFolder);
    g_log.Clear();
    // From here on, verify messages reach g_log through CollectLog.
    SetVerifyLogWriter(&CollectLog);
    // Package scripts redirect their output into out/, and a shell redirection does not create a
    // missing folder, so out/ must exist before any package runs.
    fs::create_directories(machine_.Root() / "out");
  }
  void TearDown() override {
    // The writer is detached first, so nothing logs into g_log after the test ends.
    SetVerifyLogWriter(nullptr);
    SetEnvironmentVariableW(u"TMP", previousTmp_ ? previousTmp_->c_str() : nullptr);
    SetExtraTrustedAuthorities({});
    // Drops the configuration document, including any "base" attribute a test set on
    // TheConfigDocument().
    PublishConfigDocument(nullptr);
  }

  // A package served as /files/<name>: a script that writes its arguments, one per
  // line, to out/<name>.args of the machine root, then exits with exitCode.
  std::string Package(const std::string& name, int exitCode = 0) {
    // Each argument is printed on its own line into the single-quoted host path from Ran(name),
    // and the script ends with exitCode. The returned text equals the served bytes, so callers can
    // take digests of it.
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Ran(name).string() + "'\nexit " +
                               std::to_string(exitCode) + "\n";
    // Binary mode writes the bytes unchanged, so a digest of the returned text matches the file
    // the server sends.
    std::ofstream(*root_ / name, std::ios::binary) << script;
    return script;
  }
  // Host path of a package's argument record. Whether this file exists is how the tests tell
  // whether a package ran.
  fs::path Ran(const std::string& name) const { return machine_.Root() / "out" / (name + ".args"); }
  // An installed program that records its arguments as a package does.
  std::string Recorder() {
    // The recorder lives on the emulated C: drive. owner_all makes it executable, which a
    // downloaded package is not.
    const fs::path host = machine_.Machine().DriveC() / "Tools" / "recorder.exe";
    fs::create_directories(host.parent_path());
    std::ofstream(host) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << Ran("recorder").string() << "'\n";
    fs::permissions(host, fs::perms::owner_all);
    // The Windows path comes back already quoted, ready to stand at the head of a "command"
    // attribute.
    return "\"C:\\Tools\\recorder.exe\"";
  }
  // The Windows path where a downloaded package is expected to be kept, under the plain name
  // PackageFileName gives it.
  static std::string Kept(const std::string& name) { return "C:\\Down Load\\" + name; }
  // SHA-1 of the given bytes, as the text that a "sha1" attribute takes.
  static std::string Sha1(const std::string& bytes) { return TextDigest(bytes, DigestAlgorithm::SHA1); }

  // One ItemInstall is shared by every case of a test. In these tests its results are 2 for an
  // install that went ahead and -2 for one that was refused or failed.
  ItemInstall kind_;
  // Holds no value when TMP was unset before the test.
  std::optional<std::u16string> previousTmp_;
};

TEST_F(ItemInstallTest, RunsThePackageAsItsCommandOrParameterSays) {
  const std::string recorder = Recorder();
  const std::string package = Kept("p.exe");
  // An empty recorderArgs means the recorder must not have run. packageRan says whether p.exe
  // itself ran. In "command wins" the command is used, the recorder gets the package path, and
  // "/S" is ignored. In "parameter" the string is split like a command line, so "C:\A B" arrives
  // as one argument without its quotes.
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::string>> attributes;
    std::vector<std::string> recorderArgs;  // empty: the recorder did not run
    std::vector<std::string> packageArgs;
    bool packageRan;
  } cases[] = {
      {"quoted %1", {{"command", recorder + " /i \"%1\" /qn"}}, {"/i", package, "/qn"}, {}, false},
      {"bare %1", {{"command", recorder + " -x %1 /q"}}, {"-x", package, "/q"}, {}, false},
      {"no %1", {{"command", recorder + " /only"}}, {"/only"}, {}, false},
      {"parameter", {{"parameter", "/S --dir \"C:\\A B\""}}, {}, {"/S", "--dir", "C:\\A B"}, true},
      {"neither", {}, {}, {}, true},
      {"command wins", {{"command", recorder + " \"%1\""}, {"parameter", "/S"}}, {package}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing: old records and the kept package are removed and the script
    // is written again. That way the case's download is fresh and its records are its own.
    fs::remove(Ran("recorder"));
    fs::remove(Ran("p.exe"));
    fs::remove(ToHostPath(W(package)));
    Package("p.exe");
    ConfigEntry entry = Entry(Https("files/p.exe"), {});
    for (const auto& [name, value] : c.attributes) entry.SetAttribute(name, value);
    EXPECT_EQ(kind_.CheckEntry(entry), 2);
    EXPECT_EQ(kind_.FixEntry(entry), 2);
    EXPECT_TRUE(Exists(W(package))) << "the package is downloaded in every case and kept";
    // Lines is compared against the expected arguments. A case that expects no run expects an
    // empty list.
    EXPECT_EQ(Lines(Ran("recorder")), c.recorderArgs);
    EXPECT_EQ(fs::exists(Ran("p.exe")), c.packageRan);
    EXPECT_EQ(Lines(Ran("p.exe")), c.packageArgs);
  }
}

// Over plain http, a digest is what makes the download acceptable. The upper-case md5 case shows
// that case is ignored. The last case shows that every given digest must match: sha1 matches, but
// the 64 'a' sm3 does not, so the install fails.
TEST_F(ItemInstallTest, DigestsInEitherCaseVouchForPlainHttp) {
  const std::string body = Package("d.exe");
  const std::string md5 = TextDigest(body, DigestAlgorithm::MD5);
  const std::string sm3 = TextDigest(body, DigestAlgorithm::SM3);
  std::string upper = md5;
  // The value goes through unsigned char because std::toupper is undefined for negative char
  // values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::string>> digests;
    bool runs;
  } cases[] = {
      {"upper-case md5", {{"md5", upper}}, true},
      {"sha1 and sm3", {{"sha1", Sha1(body)}, {"sm3", sm3}}, true},
      {"sm3 differs", {{"sha1", Sha1(body)}, {"sm3", std::string(64, 'a')}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Ran("d.exe"));
    // Clearing per case makes Logged see only this case's messages.
    g_log.Clear();
    ConfigEntry entry = Entry(Http("files/d.exe"), {});
    for (const auto& [name, value] : c.digests) entry.SetAttribute(name, value);
    EXPECT_EQ(kind_.FixEntry(entry), c.runs ? 2 : -2);
    EXPECT_EQ(fs::exists(Ran("d.exe")), c.runs);
    EXPECT_EQ(Exists(W(Kept("d.exe"))), c.runs) << "a package that does not match is not kept";
    if (!c.runs) {
      EXPECT_TRUE(Logged("sm3不一致")) << "the mismatch is logged";
    }
  }
}

// fetched says whether the server saw any request. Plain http without a digest is refused before
// any request is made. The "drop" and "announce" query options make the server cut the body short
// or announce a longer length than it sends. Every case must end in -2 with nothing run.
TEST_F(ItemInstallTest, UntrustedOrBrokenDownloadsNeverRun) {
  const std::string body = Package("u.exe");
  const struct {
    const char* name;
    std::string url;
    std::string sha1;
    bool fetched;
    const char* logged;
  } cases[] = {
      {"http without a digest", Http("files/u.exe"), "", false, "既非https地址也未配置摘要"},
      {"digest mismatch", Https("files/u.exe"), std::string(40, '0'), true, "sha1不一致"},
      {"not found", Https("files/none.exe"), "", true, "下载"},
      {"cut off, with digest", Https("files/u.exe?drop=20"), Sha1(body), true, "下载"},
      {"cut off, over https alone", Https("files/u.exe?drop=20"), "", true, "下载"},
      {"announced longer", Https("files/u.exe?announce=5000"), "", true, "下载"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the counters makes requests count this case alone.
    ASSERT_TRUE(server_->ResetStats());
    g_log.Clear();
    ConfigEntry entry = Entry(c.url, {});
    if (!c.sha1.empty()) entry.SetAttribute("sha1", c.sha1);
    EXPECT_EQ(kind_.FixEntry(entry), -2);
    EXPECT_FALSE(fs::exists(Ran("u.exe"))) << "nothing unverified runs";
    EXPECT_EQ(server_->Stats().requests > 0, c.fetched);
    // Download failures share the fragment "下载", so one check covers the three server-side
    // failures.
    EXPECT_TRUE(Logged(c.logged));
    // Nothing is left that a later repair could take for a downloaded package.
    for (const char* name : {"u.exe", "u.exe.download", "none.exe", "none.exe.download"})
      EXPECT_FALSE(Exists(W(Kept(name)))) << name;
  }
}

// The package is placed in the download folder before any fix, so the install can find it already
// kept.
TEST_F(ItemInstallTest, KeptPackageIsReusedWhileItPasses) {
  const std::string body = Package("k.exe");
  const fs::path kept = ToHostPath(W(Kept("k.exe")));
  fs::create_directories(kept.parent_path());
  // copy_file keeps the source's permissions, and the written source is not executable, so the
  // reuse path must run a file that is not marked executable.
  fs::copy_file(*root_ / "k.exe", kept);  // as a download leaves it: not executable
  ASSERT_TRUE(server_->ResetStats());

  // Over https without digests, and with a matching digest: run without fetching.
  EXPECT_EQ(kind_.FixEntry(Entry(Https("files/k.exe"), {})), 2);
  // Over plain http, a matching sha1 lets the kept copy be used too.
  EXPECT_EQ(kind_.FixEntry(Entry(Http("files/k.exe"), {{"sha1", Sha1(body)}})), 2);
  // Neither fix reached the server, so both ran the kept copy.
  EXPECT_EQ(server_->Stats().requests, 0);
  EXPECT_TRUE(fs::exists(Ran("k.exe")));

  // A kept copy that no longer matches is fetched again.
  std::ofstream(kept, std::ios::binary) << "#!/bin/sh\nexit 0\n";
  fs::remove(Ran("k.exe"));
  // The kept copy's sha1 no longer matches, so it is fetched again and then run.
  EXPECT_EQ(kind_.FixEntry(Entry(Http("files/k.exe"), {{"sha1", Sha1(body)}})), 2);
  EXPECT_GT(server_->Stats().requests, 0);
  EXPECT_TRUE(fs::exists(Ran("k.exe")));
}

TEST_F(ItemInstallTest, WindowsInstallerThatCannotRunHereFailsWithBadFormat) {
  // Bytes that begin like a Windows executable, which the emulated computer cannot start.
  const std::string pe = std::string("MZ\x90\0\3\0\0\0", 8) + std::string(500, '\0') + "PE";
  std::ofstream(*root_ / "real.exe", std::ios::binary) << pe;
  // Both routes fail the same way with "Error:193" logged: running the package directly with a
  // sha1, and running it through a command whose program is "%1".
  EXPECT_EQ(kind_.FixEntry(Entry(Https("files/real.exe"), {{"sha1", Sha1(pe)}})), -2);
  EXPECT_TRUE(Logged("Error:193"));
  EXPECT_EQ(kind_.FixEntry(Entry(Https("files/real.exe"), {{"command", "\"%1\" /S"}})), -2);
  EXPECT_TRUE(Logged("Error:193"));
}

TEST_F(ItemInstallTest, InstallerThatFailsIsLoggedAndTheCheckAfterwardsDecides) {
  Package("fails.exe", 7);
  // The script exits with 7, yet FixEntry still returns 2. A non-zero exit code is logged as
  // "退出码:7" and is not treated as a failed fix.
  EXPECT_EQ(kind_.FixEntry(Entry(Https("files/fails.exe"), {{"parameter", "/S"}})), 2);
  EXPECT_TRUE(fs::exists(Ran("fails.exe")));
  EXPECT_TRUE(Logged("退出码:7"));
}

TEST_F(ItemInstallTest, RelativeAddressResolvesAgainstTheDocumentsBase) {
  Package("rel.exe");
  // "rel.exe" is resolved against this base, giving Https("files/rel.exe").
  TheConfigDocument()->SetRootAttribute("base", Https("files/"));
  EXPECT_EQ(kind_.FixEntry(Entry("rel.exe", {})), 2);
  EXPECT_TRUE(fs::exists(Ran("rel.exe")));
}

TEST_F(ItemInstallTest, DownloadFolderFollowsTheSwitch) {
  // With switch value 0 the folder is the one TMP points to, and asking for it creates it.
  EXPECT_EQ(DownloadFolder(), kFolder);
  EXPECT_TRUE(DirectoryExists(kFolder)) << "made when missing";

  // With switch value 1 the folder is "Download" beside the program: the part of ModuleFileName()
  // before its last backslash, plus "\Download".
  SetFeatureSwitch(kSwitchDownloadFolder, 1);
  const std::u16string program = ModuleFileName();
  const std::u16string expected = program.substr(0, program.find_last_of(u'\\')) + u"\\Download";
  const bool existed = DirectoryExists(expected);
  EXPECT_EQ(DownloadFolder(), expected);
  EXPECT_TRUE(DirectoryExists(expected));
  // The folder is removed only if this test created it, so the computer is left as it was.
  if (!existed) RemoveDirectoryW(expected.c_str());
  // Sets the switch back to the value SetUp uses.
  SetFeatureSwitch(kSwitchDownloadFolder, 0);
}

}  // namespace
}  // namespace Kavrel::Assistant
