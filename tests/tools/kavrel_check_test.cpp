// kavrel-check, run as a program on the demo deployment: its summary, its JSON report
// (every report validated against docs/report-schema.json), a repair and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/CheckFixHost.h"
#include "platform/kernel/WinPath.h"
#include "support/AssistantServer.h"
#include "support/TempMachine.h"
#include "support/ToolRun.h"

namespace {
namespace fs = std::filesystem;

using Result = Kavrel::Test::ToolResult;

// The origin the demo list is written with; SetUpTestSuite swaps each occurrence for the test
// server's HTTPS URL, so the list's downloads go to that server.
const std::string kWrittenOrigin = "https://127.0.0.1:8888/";

// Reads a whole file as bytes; a file that cannot be opened yields an empty string.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or overwrites the file; its folder must already exist.
void Spill(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// One key pair, one packed demo list and one server for the suite; a fresh machine per
// test.
class KavrelCheckTest : public ::testing::Test {
 protected:
  // Order matters: the body file exists before the server is told to serve it, and the XML is
  // rewritten with the server's URL before kavrel-pack packs it into that body file.
  static void SetUpTestSuite() {
    dir_ = new fs::path(Kavrel::Test::MakeTempDir("kavrel-check-test"));
    const std::string pack = (Kavrel::Test::BinDir() / "kavrel-pack").string();
    // keygen writes one key twice: the DER form for the deployment's rsa_private_key and the PEM
    // form for the pack step.
    ASSERT_EQ(Kavrel::Test::RunTool(pack, {"keygen", "--bits", "2048", (*dir_ / "key.der").string(),
                                           (*dir_ / "key.pem").string()})
                  .status,
              0);
    Spill(*dir_ / "checklist.body", "");
    Kavrel::Test::AssistantServerOptions options;
    options.checklist = *dir_ / "checklist.body";
    server_ = new Kavrel::Test::AssistantServer;
    ASSERT_TRUE(server_->Start(Kavrel::Test::SourceDir() / "demo" / "files", options));
    std::string xml = Slurp(Kavrel::Test::SourceDir() / "demo" / "checklist.xml");
    // Loops until no occurrence is left, replacing one at a time, because find starts again from
    // the start of the string.
    for (std::size_t at; (at = xml.find(kWrittenOrigin)) != std::string::npos;)
      xml.replace(at, kWrittenOrigin.size(), server_->HttpsUrl());
    Spill(*dir_ / "checklist.xml", xml);
    ASSERT_EQ(Kavrel::Test::RunTool(pack, {"pack", (*dir_ / "key.pem").string(), (*dir_ / "checklist.xml").string(),
                                           (*dir_ / "checklist.body").string()})
                  .status,
              0);
    // key.der is named without a folder, so it is looked up beside deployment.ini in dir_; the CA
    // bundle lets the tool accept the test server's certificate.
    Spill(*dir_ / "deployment.ini", "[deployment]\nrsa_private_key=key.der\nca_bundle=" + server_->CaFile().string() +
                                        "\nserver_base=" + ListBase() + "\n");
  }
  // The server is stopped before the folder it serves from is removed.
  static void TearDownTestSuite() {
    delete server_;
    fs::remove_all(*dir_);
    delete dir_;
  }

  // The base under which the list is served; the report's address is this plus getXML2.
  static std::string ListBase() { return server_->HttpsUrl() + "Assistant_Manage_Pelcor/"; }

  // kavrel-check on this test's machine with the demo deployment.
  Result Check(std::vector<std::string> args) {
    // Every run gets the same deployment file first, then this test's machine root, elevation and
    // a yes answer in the environment.
    args.insert(args.begin(), {"--deployment", (*dir_ / "deployment.ini").string()});
    return Kavrel::Test::RunTool((Kavrel::Test::BinDir() / "kavrel-check").string(), args, "",
                                 {"KAVREL_MACHINE=" + machine_.Root().string(), "KAVREL_ELEVATED=1",
                                  "TARNVIK_ANSWER=yes"});
  }

  // Every report a test makes goes through the schema.
  static void ExpectValidReport(const fs::path& report) {
    // The validator exits 0 only when the report matches the schema, and the report is printed on
    // failure.
    const Result node = Kavrel::Test::RunTool(
        "node", {(Kavrel::Test::SourceDir() / "tests" / "tools" / "validate-report.mjs").string(),
                 (Kavrel::Test::SourceDir() / "docs" / "report-schema.json").string(), report.string()});
    EXPECT_EQ(node.status, 0) << node.err << Slurp(report);
  }

  // Reports live in the test's machine root, so they go away with it.
  fs::path Report(const std::string& name) const { return machine_.Root() / name; }

  Kavrel::Test::TempMachine machine_;
  // Suite-wide state is held through pointers set in SetUpTestSuite and freed in
  // TearDownTestSuite.
  static fs::path* dir_;
  static Kavrel::Test::AssistantServer* server_;
};

fs::path* KavrelCheckTest::dir_ = nullptr;
Kavrel::Test::AssistantServer* KavrelCheckTest::server_ = nullptr;

// The demo machine starts out failing; one repair fixes it, and a second check confirms what was
// left.
TEST_F(KavrelCheckTest, DemoReportBeforeAndAfterARepair) {
  const Result before = Check({"--report", Report("before.json").string()});
  // Status 1 means the run worked but some checks failed.
  ASSERT_EQ(before.status, 1) << before.out << before.err;
  ExpectValidReport(Report("before.json"));
  const std::string report = Slurp(Report("before.json"));
  // The zone 2 value 1201 reads 0 in the item's line, and (-2) is the state the tool reports for
  // it.
  EXPECT_NE(before.out.find("FAIL 注册表: 异常 - HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2 name=1201 type=reg_dword value=0 (-2)"),
            std::string::npos)
      << before.out;
  EXPECT_NE(before.out.find("Some checks failed."), std::string::npos);
  EXPECT_NE(report.find("\"address\": \"" + ListBase() + "getXML2\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"architecture\": \"x64\""), std::string::npos);
  EXPECT_NE(report.find("\"windows\": \"Windows 10 Pro (build 19045)\""), std::string::npos);
  EXPECT_NE(report.find("\"mode\": \"check\""), std::string::npos);
  // The list's digest is that of the body as served.
  const Result sum = Kavrel::Test::RunTool("sha256sum", {(*dir_ / "checklist.body").string()});
  // sha256sum prints the 64-character hex digest first, then the file name.
  EXPECT_NE(report.find("\"sha256\": \"" + sum.out.substr(0, 64) + "\""), std::string::npos) << report;

  const Result fixed = Check({"--fix", "--report", Report("after.json").string()});
  ExpectValidReport(Report("after.json"));
  const std::string after = Slurp(Report("after.json"));
  EXPECT_NE(after.find("\"mode\": \"fix\""), std::string::npos);
  // Each repaired item shows as "ok", with two spaces after it so the names line up with "FAIL".
  EXPECT_NE(fixed.out.find("ok   注册表: 正常"), std::string::npos) << fixed.out << fixed.err;
  EXPECT_NE(fixed.out.find("ok   HOST文件: 正常"), std::string::npos) << fixed.out;
  EXPECT_NE(fixed.out.find("ok   网银可信站点: 已加入"), std::string::npos) << fixed.out;
  EXPECT_NE(fixed.out.find("ok   凯夫银行安全控件: 已安装"), std::string::npos) << fixed.out;

  // A second check sees what the repair left.
  const Result again = Check({"--report", "-"});
  // With "--report -" the JSON goes to standard output, so the summary moves to standard error.
  EXPECT_NE(again.err.find("ok   注册表: 正常"), std::string::npos) << again.err;
  // The JSON from standard output is saved so it can go through the same schema check.
  Spill(Report("again.json"), again.out);
  ExpectValidReport(Report("again.json"));
  // The second check ends with the same status as the repair, so the repair left nothing a new
  // check would grade differently.
  EXPECT_EQ(again.status, fixed.status);
}

TEST_F(KavrelCheckTest, DryRunListsEveryRepairAndChangesNothing) {
  // Sets zone 4's CurrentLevel so the preview has a security level item to raise, alongside the
  // demo's own faults.
  ASSERT_EQ(Kavrel::Test::RunTool((Kavrel::Test::BinDir() / "kavrel-reg").string(),
                                  {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\4",
                                   "/v", "CurrentLevel", "/t", "REG_DWORD", "/d", "70912", "/f"},
                                  "", {"KAVREL_MACHINE=" + machine_.Root().string()})
                .status,
            0);
  // A dry run still exits 1, because the checks still fail.
  const Result preview = Check({"--fix", "--dry-run"});
  EXPECT_EQ(preview.status, 1) << preview.err;
  const std::string& out = preview.out;
  for (const std::string& line : std::vector<std::string>{
           "Repair preview: nothing is changed.\n",
           "  registry HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2 \\ 1201: "
           "(absent) -> REG_DWORD 0x0 (0)\n",
           "  registry HKCU\\Software\\KaifuBank\\Assistant \\ KaifuBankSites: (absent) -> REG_BINARY 0102\n",
           "  zone mapping of https://ebank.kaifubank.example: zone 3 -> zone 2\n",
           "  security level of zone 4 (Restricted sites): level medium-high -> level high\n",
           "  package " + server_->HttpsUrl() + "files/kfsafe/KaifuSafeCtrlSetup.exe: downloaded into the download "
           "folder, sha1 fe3e41c48c5efcaf4fc227a6a222e0e4148b1823 and run with \"/S\"\n",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n--- got:\n" << out;
  // Nothing changed: a second preview says the same.
  EXPECT_EQ(Check({"--fix", "--dry-run"}).out, out);

  // --yes gives the consent a new trusted root needs, so this run can fix everything.
  ASSERT_EQ(Check({"--fix", "--yes"}).status, 0);  // every check the demo list has passes after the repair
  const Result after = Check({"--fix", "--dry-run"});
  // None of the kinds of repair the preview showed is left after the real repair.
  EXPECT_EQ(after.out.find("registry HKCU"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("security level of"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("certificate \""), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("zone mapping of"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("KaifuSafeCtrlSetup.exe"), std::string::npos) << after.out;
}

// The machine's hosts file as a path on the host.
fs::path HostsFile() { return Kavrel::Platform::ToHostPath(Kavrel::Assistant::HostsFilePath(), false); }

// The journal folder under the machine's APPDATA, as a host path.
fs::path JournalFolder() {
  return Kavrel::Platform::ToHostPath(Kavrel::Platform::ExpandEnvironmentStrings(u"%APPDATA%\\Kavrel\\RepairJournal"));
}

// A repair over deliberately broken settings is undone, and every snapshot taken beforehand must
// come back exactly, except for the installed package.
TEST_F(KavrelCheckTest, UndoPutsBackWhatTheRepairChanged) {
  // Lines end in CRLF, so the restored file must match byte for byte, line endings included.
  const std::string hosts = "# hosts\r\n1.2.3.4 www.kaifubank.example\r\n127.0.0.1 localhost\r\n";
  Spill(HostsFile(), hosts);
  const std::string reg = (Kavrel::Test::BinDir() / "kavrel-reg").string();
  const std::vector<std::string> env = {"KAVREL_MACHINE=" + machine_.Root().string()};
  const std::string zones = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2";
  // Zone 2's 1201 is set to a wrong value rather than left absent, so undo has to bring back a
  // value and not just delete one.
  ASSERT_EQ(Kavrel::Test::RunTool(reg, {"add", zones, "/v", "1201", "/t", "REG_DWORD", "/d", "3", "/f"}, "", env).status, 0);
  // A recursive query of a key, used as a snapshot for before and after comparisons.
  const auto Query = [&](const std::string& key) { return Kavrel::Test::RunTool(reg, {"query", key, "/s"}, "", env).out; };
  const std::string zoneMap = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";
  // The Internet zone lowered to "low": the security level check fails.
  const std::string internet = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3";
  ASSERT_EQ(Kavrel::Test::RunTool(reg, {"add", internet, "/v", "CurrentLevel", "/t", "REG_DWORD", "/d", "65536", "/f"}, "",
                                  env).status, 0);
  const std::string certificates = "HKCU\\Software\\Microsoft\\SystemCertificates";
  // Snapshots taken before the repair; undo must reproduce each exactly.
  const std::string zonesBefore = Query(zones), zoneMapBefore = Query(zoneMap), internetBefore = Query(internet);
  const std::string bankBefore = Query("HKCU\\Software\\KaifuBank"), certificatesBefore = Query(certificates);

  const Result fixed = Check({"--fix", "--yes"});
  EXPECT_NE(fixed.out.find("ok   IE安全级别: 正常"), std::string::npos) << fixed.out;
  EXPECT_NE(fixed.out.find("ok   CFCA证书: 正常"), std::string::npos) << fixed.out;
  // The repair records a journal run and says so; without it there would be nothing to undo.
  ASSERT_NE(fixed.out.find("Repair journal: run "), std::string::npos) << fixed.out << fixed.err;
  EXPECT_NE(Slurp(HostsFile()), hosts);
  EXPECT_NE(Query(zoneMap), zoneMapBefore);
  // --journal lists the runs, each naming the program that made it.
  const Result journal = Check({"--journal"});
  EXPECT_NE(journal.out.find("  kavrel-check  "), std::string::npos) << journal.out;

  const Result undo = Check({"--undo"});
  // Status 1 because the installed package cannot be undone, while everything else is restored.
  EXPECT_EQ(undo.status, 1) << undo.out << undo.err;  // the packages stay
  EXPECT_NE(undo.out.find("  restored file "), std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find("  restored zone mapping of https://www.kaifubank.example"), std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find("  restored security level of zone 3 (Internet): level low\n"), std::string::npos) << undo.out;
  // Restoring the root certificate to "(absent)" means removing it from the store.
  EXPECT_NE(undo.out.find("  restored certificate \"NCC ROOT CA\" in the user's ROOT store: (absent)\n"),
            std::string::npos)
      << undo.out;
  // "changed again" is not expected, because nothing touched these settings between the repair and
  // the undo.
  EXPECT_EQ(undo.out.find("changed again"), std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find("  NOT restored: package " + server_->HttpsUrl() +
                          "files/kfsafe/KaifuSafeCtrlSetup.exe was installed and is not removed by undo; "
                          "\"凯夫银行安全控件\": its uninstaller is KaifuBankSafeCtrl (regid)"),
            std::string::npos)
      << undo.out;
  EXPECT_EQ(Slurp(HostsFile()), hosts);
  EXPECT_EQ(Query(zones), zonesBefore);
  EXPECT_EQ(Query(zoneMap), zoneMapBefore);
  EXPECT_EQ(Query("HKCU\\Software\\KaifuBank"), bankBefore);
  EXPECT_EQ(Query(internet), internetBefore);
  EXPECT_EQ(Query(certificates), certificatesBefore);
  // After the undo, every check the repair had fixed fails again.
  const Result again = Check({});
  EXPECT_NE(again.out.find("FAIL IE安全级别"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("FAIL CFCA证书"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("FAIL 注册表"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("FAIL HOST文件"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("FAIL 网银可信站点"), std::string::npos) << again.out;
  // The journal keeps the run but marks it "(undone)".
  EXPECT_NE(Check({"--journal"}).out.find("(undone)"), std::string::npos);
  // With the only run already undone, --undo has nothing to do and refuses with status 2.
  const Result nothing = Check({"--undo"});
  EXPECT_EQ(nothing.status, 2);
  EXPECT_NE(nothing.err.find("no repair run to undo"), std::string::npos) << nothing.err;
}

// A new trusted root goes in only with --yes, while the intermediate certificate needs no consent.
TEST_F(KavrelCheckTest, ANewTrustedRootIsAddedOnlyWithConsent) {
  const Result preview = Check({"--fix", "--dry-run"});
  // The preview names both certificates and says the root needs consent.
  EXPECT_NE(preview.out.find("  certificate \"NCC ROOT CA\" in the user's ROOT store: (absent) -> installed, sha1 "),
            std::string::npos)
      << preview.out;
  EXPECT_NE(preview.out.find("  certificate \"NCC OPERATION CA\" in the user's CA store: (absent) -> installed"),
            std::string::npos)
      << preview.out;
  EXPECT_NE(preview.out.find("only with the user's consent"), std::string::npos) << preview.out;

  // No terminal and no --yes: the roots are not added, and the tool says why.
  const Result declined = Check({"--fix"});
  // Without --yes the certificate check still fails, and err explains why.
  EXPECT_NE(declined.out.find("FAIL CFCA证书"), std::string::npos) << declined.out;
  EXPECT_NE(declined.err.find("need the user's consent (a new trusted root certificate) and no one could be asked"),
            std::string::npos)
      << declined.err;
  // The ROOT item is still listed but the CA item is gone, so the intermediate was added without
  // consent and only the root was held back.
  const Result left = Check({"--fix", "--dry-run"});
  EXPECT_NE(left.out.find("in the user's ROOT store: (absent)"), std::string::npos) << left.out;
  EXPECT_EQ(left.out.find("in the user's CA store"), std::string::npos) << left.out;

  // With --yes the root is added, and nothing is said about consent.
  const Result consented = Check({"--fix", "--yes"});
  EXPECT_NE(consented.out.find("ok   CFCA证书: 正常"), std::string::npos) << consented.out << consented.err;
  EXPECT_EQ(consented.err.find("consent"), std::string::npos) << consented.err;
}

TEST_F(KavrelCheckTest, DamagedJournalsAreRefusedAndATornLastRecordIsSkipped) {
  // Without --yes the root is declined (status 1), but the run still writes a journal.
  ASSERT_EQ(Check({"--fix"}).status, 1);
  std::vector<fs::path> files;
  for (const auto& item : fs::directory_iterator(JournalFolder())) files.push_back(item.path());
  // One repair, one journal file; its stem is the run id that --undo takes.
  ASSERT_EQ(files.size(), 1u);
  const fs::path file = files[0];
  const std::string id = file.stem().string();
  const std::string good = Slurp(file);
  const std::size_t second = good.find('\n') + 1;

  // A hand edit anywhere: the whole run is refused and nothing changes.
  std::string edited = good;
  edited[second + 4] = edited[second + 4] == '0' ? '1' : '0';
  Spill(file, edited);
  Result r = Check({"--undo", id});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("line 2 of the journal is damaged or was edited by hand; nothing was changed"), std::string::npos)
      << r.err;
  // The listing marks the damaged run as one that cannot be undone.
  EXPECT_NE(Check({"--journal"}).out.find("cannot be undone"), std::string::npos);

  // Another machine root's journal.
  {
    // JournalFolder() is called after other is made, and the run below with other's root finds the
    // copy there, so the folder resolves into other's root.
    Kavrel::Test::TempMachine other;
    const fs::path folder = JournalFolder();
    fs::create_directories(folder);
    // An unedited copy of the journal, so the only fault left is that it came from another root.
    Spill(folder / file.filename(), good);
    const Result foreign = Kavrel::Test::RunTool((Kavrel::Test::BinDir() / "kavrel-check").string(), {"--undo"}, "",
                                                 {"KAVREL_MACHINE=" + other.Root().string()});
    EXPECT_EQ(foreign.status, 2);
    EXPECT_NE(foreign.err.find("belongs to another machine root"), std::string::npos) << foreign.err;
  }

  // A crash while the last record was written: that record's change was never made.
  Spill(file, good.substr(0, good.size() - 10));
  r = Check({"--undo"});
  // A torn last record is skipped rather than refused, so the undo goes ahead.
  EXPECT_NE(r.status, 2) << r.err;
  EXPECT_NE(r.out.find("Undoing repair run " + id), std::string::npos) << r.out;
}

// Each bad invocation exits 2 with a message on err and nothing on out, and none of them changes
// the machine.
TEST_F(KavrelCheckTest, RefusesWhatItCannotRunWithStatus2AndChangesNothing) {
  // A plain XML file that is not a packed list, so it fails to decrypt or parse.
  Spill(machine_.Root() / "notalist.xml", "<items/>");
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"an unknown option", {"--frobnicate"}, "unknown or incomplete option \"--frobnicate\""},
      {"a dry run without --fix", {"--dry-run"}, "--dry-run goes with --fix"},
      {"consent without a repair", {"--yes"}, "--yes goes with --fix"},
      {"a report in a missing folder", {"--fix", "--report", (machine_.Root() / "no" / "r.json").string()},
       "cannot write the report"},
      {"a list that cannot be read", {"--list", "/nonexistent/list.body"}, "cannot read the check list"},
      {"a list that does not decrypt", {"--fix", "--list", (machine_.Root() / "notalist.xml").string()},
       "does not decrypt or parse"},
  };
  // Each case runs on the same machine, so the last check below proves that none of them repaired
  // anything.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Check(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Nothing was repaired on the way: the first real check still finds the registry off.
  EXPECT_NE(Check({}).out.find("FAIL 注册表"), std::string::npos);
}

}  // namespace
