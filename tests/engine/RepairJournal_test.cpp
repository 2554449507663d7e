// The repair journal on the emulated computer: a replaced file comes back byte for byte
// (and a created one goes), a registry tree comes back key for key (empty keys too, and
// keys a repair created go), a crash between the journal and the change is undone
// harmlessly, and only the last runs are kept.
#include "engine/RepairJournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/CheckFixCOM.h"
#include "engine/CheckFixRegistry.h"
#include "engine/RegistryKey.h"
#include "platform/kernel/Elevation.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "support/RegistryExport.h"
#include "support/TempMachine.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

// Converts the Windows path to UTF-16 and maps it onto the emulated machine's host folder.
std::filesystem::path HostPath(const std::string& windowsPath) { return ToHostPath(Utf8ToUtf16(windowsPath)); }

// Reads the whole file in binary mode, so embedded NULs, CRLFs and high bytes are compared
// exactly; a missing file yields an empty string.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A kind that replaces the file its entry names with the entry's "content".
class ReplacingKind : public ICheckFix {
 public:
  // The check always fails, so each entry given to FixAll counts as needing a repair.
  CheckResult CheckEntry(const ConfigEntry&) override { return kCheckFailed; }
  // Truncates the named file, or creates it, and writes the entry's "content" attribute.
  CheckResult FixEntry(const ConfigEntry& entry) override {
    std::ofstream(HostPath(entry.text), std::ios::binary | std::ios::trunc) << entry.GetAttribute("content");
    return kCheckInOrder;
  }
  // Declares one file change for each entry, with the content the fix will write as its after
  // state. The crash test expects undo to list a file in changedSince when the file does not hold
  // that content.
  CheckResult PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) override {
    for (std::size_t i = 0; i < count; ++i) {
      PlannedChange change;
      change.place = ChangePlace::kFile;
      change.location = first[i].text;
      change.after = PlaceState{true, 0, first[i].GetAttribute("content")};
      plan.push_back(change);
    }
    return kCheckInOrder;
  }
};

// The entry starts in the failed state, as a check would leave it.
ConfigEntry FileEntry(const std::string& path, const std::string& content) {
  ConfigEntry entry;
  entry.text = path;
  entry.SetAttribute("content", content);
  entry.state = kCheckFailed;
  return entry;
}

class RepairJournalTest : public ::testing::Test {
 protected:
  // The journal is switched on for each test and off again in the destructor, so it does not carry
  // over into other tests.
  RepairJournalTest() { SetRepairJournalEnabled(true); }
  ~RepairJournalTest() override { SetRepairJournalEnabled(false); }
  Kavrel::Test::TempMachine machine;
};

TEST_F(RepairJournalTest, UndoPutsAReplacedFileBackByteForByteAndRemovesACreatedOne) {
  // The length is passed explicitly so the string keeps all 13 bytes past its embedded NUL.
  const std::string old("old\r\n\0binary\xff", 13);
  std::ofstream(HostPath("C:\\kept.dat"), std::ios::binary) << old;
  ConfigEntry entries[] = {FileEntry("C:\\kept.dat", "new"), FileEntry("C:\\made.dat", "made")};
  ReplacingKind kind;
  {
    // The run's scope closes before the checks and the undo below, so the undo acts on a finished
    // run.
    const RepairRun run("test");
    ASSERT_EQ(kind.FixAll(entries, 2), kCheckInOrder);
  }
  ASSERT_EQ(Slurp(HostPath("C:\\kept.dat")), "new");
  ASSERT_TRUE(std::filesystem::exists(HostPath("C:\\made.dat")));

  UndoOutcome outcome;
  std::string error;
  // An empty run name undoes the newest run, as the loop in the last-runs test relies on.
  ASSERT_TRUE(UndoRepairRun("", outcome, error)) << error;
  // Both changes are restored: the replaced file gets its old bytes back and the created file is
  // removed.
  EXPECT_EQ(outcome.restored.size(), 2u);
  EXPECT_TRUE(outcome.changedSince.empty());
  EXPECT_EQ(Slurp(HostPath("C:\\kept.dat")), old);
  EXPECT_FALSE(std::filesystem::exists(HostPath("C:\\made.dat")));
}

TEST_F(RepairJournalTest, ACrashAfterTheJournalAndAChangeMadeAgainAreBothUndone) {
  std::ofstream(HostPath("C:\\a.dat"), std::ios::binary) << "before";
  ReplacingKind kind;
  ConfigEntry entry = FileEntry("C:\\a.dat", "after");
  {
    // The journal is written, then the process dies before the change.
    const RepairRun run("test");
    // Only the journal is written and no fix runs, which is how a process dying between the two
    // steps would leave things.
    ASSERT_TRUE(JournalBeforeRepair(kind, &entry, 1));
  }
  UndoOutcome outcome;
  std::string error;
  ASSERT_TRUE(UndoRepairRun("", outcome, error)) << error;
  EXPECT_EQ(Slurp(HostPath("C:\\a.dat")), "before");
  // The file never held what the repair would have written: it reads as changed since.
  EXPECT_EQ(outcome.changedSince.size(), 1u);

  {
    const RepairRun run("test");
    ASSERT_EQ(kind.FixAll(&entry, 1), kCheckInOrder);
  }
  // A third party overwrites the file after the repair; undo still restores "before" and names the
  // file in changedSince.
  std::ofstream(HostPath("C:\\a.dat"), std::ios::binary | std::ios::trunc) << "someone else";
  UndoOutcome second;
  ASSERT_TRUE(UndoRepairRun("", second, error)) << error;
  ASSERT_EQ(second.changedSince.size(), 1u);
  EXPECT_NE(second.changedSince[0].find("file C:\\a.dat"), std::string::npos) << second.changedSince[0];
  EXPECT_EQ(Slurp(HostPath("C:\\a.dat")), "before");
}

TEST_F(RepairJournalTest, KeepsTheLastRunsOnly) {
  ReplacingKind kind;
  // With kMaxJournalRuns + 5 runs, runs 0 to 4 are dropped. The oldest kept run is run 5, which
  // found "4" in the file, so undoing every kept run leaves "4".
  for (int i = 0; i < int(kMaxJournalRuns) + 5; ++i) {
    ConfigEntry entry = FileEntry("C:\\n.dat", std::to_string(i));
    const RepairRun run("test");
    ASSERT_EQ(kind.FixAll(&entry, 1), kCheckInOrder);
  }
  const std::vector<JournalRunInfo> runs = ListJournalRuns();
  ASSERT_EQ(runs.size(), kMaxJournalRuns);
  // Undoing them all, newest first, ends where the oldest kept run began.
  UndoOutcome outcome;
  std::string error;
  for (std::size_t i = 0; i < kMaxJournalRuns; ++i) ASSERT_TRUE(UndoRepairRun("", outcome, error)) << error;
  EXPECT_EQ(Slurp(HostPath("C:\\n.dat")), "4");
  // Once every kept run is undone, no run is left to undo.
  EXPECT_FALSE(UndoRepairRun("", outcome, error));
}

TEST_F(RepairJournalTest, NothingIsJournaledWhileItIsOff) {
  // The fixture turned the journal on, so it is turned off again here before the fix.
  SetRepairJournalEnabled(false);
  ReplacingKind kind;
  ConfigEntry entry = FileEntry("C:\\off.dat", "x");
  ASSERT_EQ(kind.FixAll(&entry, 1), kCheckInOrder);
  EXPECT_TRUE(ListJournalRuns().empty());
}

// Exports HKCU\Software as text, so two whole trees can be compared as strings.
std::string ExportSoftware() { return Kavrel::Test::ExportRegistryKey(HKEY_CURRENT_USER, u"Software"); }

// With no name, only the key is created, which gives an empty key. The data bytes are stored as
// given for the chosen type.
void MakeKey(const WCHAR* subKey, const WCHAR* name = nullptr, DWORD type = REG_BINARY, const std::string& data = {}) {
  ScopedRegKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr),
            ERROR_SUCCESS);
  // An ASSERT failure in this void helper returns only from the helper, so callers keep running
  // after it.
  if (!name) return;
  ASSERT_EQ(RegSetValueExW(key.Get(), name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           DWORD(data.size())),
            ERROR_SUCCESS);
}

constexpr const char* kAddOn = "{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}";

// An installed add-on the browser switched off, whose settings hold values, a subkey
// with a value and subkeys that hold nothing.
void SwitchedOffAddOnWithEmptyKeys() {
  const std::filesystem::path module = HostPath("C:\\Program Files\\Kavrel\\tree.dll");
  std::filesystem::create_directories(module.parent_path());
  std::ofstream(module, std::ios::binary) << "module";
  // Elevation is forced while the HKCR class key is written and then returned to its default with
  // nullopt.
  SetElevatedForTesting(true);
  {
    const WString server = u"CLSID\\" + Utf8ToUtf16(kAddOn) + u"\\InprocServer32";
    ScopedRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.Receive(), nullptr),
              ERROR_SUCCESS);
    const std::u16string path = u"C:\\Program Files\\Kavrel\\tree.dll";
    // The REG_SZ size is given in bytes and includes the terminator: (length + 1) * 2 for UTF-16.
    ASSERT_EQ(RegSetValueExW(key.Get(), u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             DWORD(path.size() + 1) * 2),
              ERROR_SUCCESS);
  }
  SetElevatedForTesting(std::nullopt);
  const WString settings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" + Utf8ToUtf16(kAddOn);
  MakeKey(settings.c_str(), u"Flags", REG_DWORD, std::string("\x01\x00\x00\x00", 4));
  MakeKey((settings + u"\\iexplore").c_str(), u"Count", REG_BINARY, "\x07");
  // Neither "empty" nor "empty\deeper" holds a value; the repair removes them, and undo must bring
  // them back.
  MakeKey((settings + u"\\empty").c_str());
  MakeKey((settings + u"\\empty\\deeper").c_str());
}

TEST_F(RepairJournalTest, UndoPutsTheRegistryTreeBackEmptyKeysIncludedAndRemovesTheKeysARepairMade) {
  SwitchedOffAddOnWithEmptyKeys();
  // Software\Bank exists with a value, so the repair creates the two keys Made and Deeper below
  // it.
  MakeKey(u"Software\\Bank", u"Kept", REG_SZ, std::string("k\0\0\0", 4));
  const std::string before = ExportSoftware();

  ConfigEntry addOn;
  addOn.text = kAddOn;
  ConfigEntry value;  // a value two keys below one that exists
  value.text = "HKCU\\Software\\Bank\\Made\\Deeper";
  value.SetAttribute("name", "Mode");
  value.SetAttribute("type", "reg_sz");
  value.SetAttribute("value", "on");
  CheckFixCOM com;
  CheckFixRegistry registry;
  // Preconditions: the add-on reads as switched off and the registry value is not yet in order.
  ASSERT_EQ(com.CheckAll(&addOn, 1, false), kCheckAddOnDisabled);
  ASSERT_NE(registry.CheckAll(&value, 1, false), kCheckInOrder);
  {
    const RepairRun run("test");
    // Both kinds are fixed inside one run, so a single undo must revert both.
    ASSERT_EQ(com.FixAll(&addOn, 1), kCheckInOrder);
    ASSERT_EQ(registry.FixAll(&value, 1), kCheckInOrder);
  }
  ASSERT_EQ(com.CheckAll(&addOn, 1, false), kCheckInOrder);
  const std::string repaired = ExportSoftware();
  // After the repair the empty keys are gone and the new value's key path exists.
  ASSERT_EQ(repaired.find("empty"), std::string::npos) << repaired;
  ASSERT_NE(repaired.find("Bank\\Made\\Deeper"), std::string::npos) << repaired;

  UndoOutcome outcome;
  std::string error;
  ASSERT_TRUE(UndoRepairRun("", outcome, error)) << error;
  EXPECT_TRUE(outcome.changedSince.empty());
  EXPECT_TRUE(outcome.notRestored.empty());
  // The export matches the one from before the repair exactly: Made and Deeper are removed and the
  // empty keys are back.
  EXPECT_EQ(ExportSoftware(), before);
  EXPECT_EQ(com.CheckAll(&addOn, 1, false), kCheckAddOnDisabled);
}

}  // namespace
}  // namespace Kavrel::Assistant
