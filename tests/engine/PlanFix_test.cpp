// What the kinds say a repair will change, held against what the repair then does: the
// plan names every place the repair writes and what it leaves there, nothing for what
// is in order, and what each place held before can be put back byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/ChangePlaces.h"
#include "engine/CheckFixCFCA.h"
#include "engine/CheckFixCOM.h"
#include "engine/CheckFixCompatibilityView.h"
#include "engine/CheckFixHost.h"
#include "engine/CheckFixIEHomepage.h"
#include "engine/CheckFixRegistry.h"
#include "engine/CheckFixTrust.h"
#include "engine/CompatibilityViewList.h"
#include "engine/ZoneOperations.h"
#include "platform/kernel/Elevation.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/user/Modal.h"
#include "support/TempMachine.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

// Attributes are set in the given order through SetAttribute.
ConfigEntry Entry(const std::string& text, std::vector<std::pair<std::string, std::string>> attributes = {}) {
  ConfigEntry entry;
  entry.text = text;
  for (auto& [name, value] : attributes) entry.SetAttribute(name, value);
  return entry;
}

// Writes under HKEY_CURRENT_USER only. The bytes go in as given, so callers supply a full 4-byte
// DWORD, or a string with its terminator.
void SetValue(const WCHAR* subKey, const WCHAR* name, DWORD type, const std::string& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void WriteHosts(const std::string& text) {
  std::ofstream(ToHostPath(HostsFilePath()), std::ios::binary | std::ios::trunc) << text;
}

// The user's Compatibility View list holding these sites.
void ListForCompatibilityView(std::initializer_list<const char16_t*> sites) {
  // Starts from an empty vector and appends each site in turn, in the format
  // AppendCompatibilitySite produces.
  std::vector<std::uint8_t> list;
  for (const char16_t* site : sites) list = *AppendCompatibilitySite(std::move(list), site);
  SetValue(u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData", u"UserFilter",
           REG_BINARY, std::string(list.begin(), list.end()));
}

constexpr const char* kAddOn = "{6A1F3B2C-0D4E-4F50-8A61-72839405A6B7}";

// An installed add-on that the browser has switched off, with more settings beside
// its Flags and below them, and a key below them that holds nothing.
void SwitchedOffAddOn() {
  // The module file exists at the path InprocServer32 names, so the add-on counts as installed.
  const std::filesystem::path file = ToHostPath(u"C:\\Program Files\\Kavrel\\addon.dll");
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "add-on module";
  // Writing under HKEY_CLASSES_ROOT is done as if elevated, and nullopt afterwards puts elevation
  // back to its default.
  SetElevatedForTesting(true);
  HKEY key = nullptr;
  const WString server = u"CLSID\\" + Utf8ToUtf16(kAddOn) + u"\\InprocServer32";
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string path = u"C:\\Program Files\\Kavrel\\addon.dll";
  // The size is in bytes and counts the terminating null: (length + 1) * 2.
  ASSERT_EQ(RegSetValueExW(key, u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), DWORD(path.size() + 1) * 2),
            ERROR_SUCCESS);
  RegCloseKey(key);
  SetElevatedForTesting(std::nullopt);
  const WString settings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" + Utf8ToUtf16(kAddOn);
  // Flags set to 1, plus Version, the iexplore\Count value and the empty key, make up the key tree
  // the repair removes and undo must rebuild.
  SetValue(settings.c_str(), u"Flags", REG_DWORD, std::string("\x01\x00\x00\x00", 4));
  SetValue(settings.c_str(), u"Version", REG_SZ, std::string("*\0\0\0", 4));
  SetValue((settings + u"\\iexplore").c_str(), u"Count", REG_DWORD, std::string("\x07\x00\x00\x00", 4));
  HKEY empty = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (settings + u"\\empty").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &empty, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(empty);
}

// Reads the whole hosts file as raw bytes, so line ends are compared exactly.
std::string ReadHosts() {
  std::ifstream in(ToHostPath(HostsFilePath()), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The user says yes to every question (a new trusted root), for the whole test.
class SayYes : public IModalService {
 public:
  // Every question is answered with IDYES, so a fix that asks before adding a root goes ahead.
  int Show(const ModalRequest&) override { return IDYES; }
};
// Installs the always-yes service for its lifetime and removes it on destruction.
struct SayingYes {
  SayingYes() { SetModalService(std::make_shared<SayYes>()); }
  ~SayingYes() { SetModalService(nullptr); }
};

// One kind's scenario: how to make it, how to break the computer, the entries to check, and the
// number of places its plan must name.
struct KindCase {
  const char* what;
  std::function<std::unique_ptr<ICheckFix>()> kind;
  std::function<void()> breakIt;           // makes the entries fail
  std::vector<ConfigEntry> entries;
  std::size_t changes;                     // how many places the repair writes
};

// The counts trace the plans. The first registry case writes 3 places: Protocols, New\Mode and
// Sites, while Fine already holds 5. The policy case writes 2: the policy and Mode. Hosts is one
// file however many names it loses; corp.bank.test has no line. Compatibility is one list value
// for two added sites, and the repeated ebank.test adds nothing.
std::vector<KindCase> Cases() {
  return {
      {"registry: a masked DWORD, a string in a new key, a binary, one value in order",
       [] { return std::make_unique<CheckFixRegistry>(); },
       [] {
         // Protocols is 0x80 with mask 2560 (0xA00): 0x80 & 0xA00 = 0, which is not 0xA00, so the
         // value must change.
         SetValue(u"Software\\Bank", u"Protocols", REG_DWORD, std::string("\x80\x00\x00\x00", 4));
         // The stored 09 differs from the wanted 01 02, so Sites is a change.
         SetValue(u"Software\\Bank", u"Sites", REG_BINARY, "\x09");
         SetValue(u"Software\\Bank", u"Fine", REG_DWORD, std::string("\x05\x00\x00\x00", 4));
       },
       {Entry("HKCU\\Software\\Bank", {{"name", "Protocols"}, {"type", "reg_dword"}, {"value", "2560"}, {"mask", "2560"}}),
        Entry("HKCU\\Software\\Bank\\New", {{"name", "Mode"}, {"type", "reg_sz"}, {"value", "0"}}),
        Entry("HKCU\\Software\\Bank", {{"name", "Sites"}, {"type", "reg_binary"}, {"value", "0102"}}),
        Entry("HKCU\\Software\\Bank", {{"name", "Fine"}, {"type", "reg_dword"}, {"value", "5"}})},
       3},
      {"registry: the registry-tools policy is lifted first",
       [] { return std::make_unique<CheckFixRegistry>(); },
       [] {
         SetValue(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", u"Disableregistrytools",
                  REG_DWORD, std::string("\x01\x00\x00\x00", 4));
       },
       {Entry("HKCU\\Software\\Bank", {{"name", "Mode"}, {"type", "reg_sz"}, {"value", "x"}})},
       2},
      {"host: two names' lines removed in one rewrite, CR LF kept",
       [] { return std::make_unique<CheckFixHost>(); },
       [] { WriteHosts("# hosts\r\n1.2.3.4 www.bank.test\r\n127.0.0.1 localhost\r\n5.6.7.8 ebank.bank.test\r\n"); },
       {Entry("www.bank.test"), Entry("ebank.bank.test"), Entry("corp.bank.test")},
       1},
      {"trust: a new site and one moved from the restricted zone",
       [] { return std::make_unique<CheckFixTrust>(); },
       [] { ASSERT_TRUE(MapSiteToZone(u"https://ebank.bank.test", 4, 0)); },
       {Entry("https://www.bank.test"), Entry("https://ebank.bank.test")},
       2},
      {"compatibility: two sites appended in turn to the user's list, one already on it",
       [] { return std::make_unique<CheckFixCompatibilityView>(); },
       [] { ListForCompatibilityView({u"bank.test"}); },
       {Entry("ebank.test"), Entry("bank.test"), Entry("corp.test"), Entry("ebank.test")},
       1},
      {"compatibility: a list in keys that are not there yet",
       [] { return std::make_unique<CheckFixCompatibilityView>(); },
       [] {},
       {Entry("bank.test")},
       1},
      {"iehomepage: the policy value that locks the home page is removed",
       [] { return std::make_unique<CheckFixIEHomepage>(); },
       [] {
         SetValue(u"SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel", u"Homepage", REG_DWORD,
                  std::string("\x01\x00\x00\x00", 4));
       },
       {},
       1},
      {"clsid: a switched-off add-on's settings key with all below it, empty keys too",
       [] { return std::make_unique<CheckFixCOM>(); },
       [] { SwitchedOffAddOn(); },
       {Entry(kAddOn)},
       1},
      {"cfca: the five authority certificates, each in its store",
       [] { return std::make_unique<CheckFixCFCA>(); },
       [] {},
       {},
       5},
  };
}

TEST(PlanFix, ThePreviewIsWhatTheRepairDoesAndUndoPutsEveryPlaceBack) {
  // Held for the whole loop, so every kind's questions get yes.
  const SayingYes yes;
  for (KindCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    // A new emulated computer for each case, made before breakIt so the breakage lands on it.
    Kavrel::Test::TempMachine machine;
    c.breakIt();
    const std::unique_ptr<ICheckFix> kind = c.kind();
    ConfigEntry* entries = c.entries.data();
    // The result of this first check is not asserted; PlanFix and FixAll then work from the
    // checked entries.
    kind->CheckAll(entries, c.entries.size(), false);

    ChangePlan plan;
    ASSERT_EQ(kind->PlanFix(entries, c.entries.size(), plan), kCheckInOrder);
    ASSERT_EQ(plan.size(), c.changes);
    // What each place held before the fix, kept for the restore at the end.
    std::vector<PlaceState> before;
    for (const PlannedChange& change : plan) {
      const std::optional<PlaceState> state = ReadPlace(change);
      ASSERT_TRUE(state) << DescribePlace(change);
      before.push_back(*state);
      EXPECT_FALSE(PlaceMatchesPlan(change)) << DescribeChange(change);  // a change, not a no-op
    }
    // The hosts text is kept separately, so the restore can also be compared as the whole file.
    const std::string hostsBefore = ReadHosts();

    ASSERT_EQ(kind->FixAll(entries, c.entries.size()), kCheckInOrder);
    // After the repair, each place holds what the plan said it would.
    for (const PlannedChange& change : plan) EXPECT_TRUE(PlaceMatchesPlan(change)) << DescribeChange(change);
    // Nothing is left to plan once repaired.
    EXPECT_EQ(kind->CheckAll(entries, c.entries.size(), false), kCheckInOrder);
    ChangePlan again;
    EXPECT_EQ(kind->PlanFix(entries, c.entries.size(), again), kCheckInOrder);
    // The message reads the first leftover change only when the expectation fails, that is when
    // again is not empty.
    EXPECT_TRUE(again.empty()) << DescribeChange(again.front());

    // Newest first, as undo does.
    for (std::size_t i = plan.size(); i-- > 0;) EXPECT_TRUE(RestorePlace(plan[i], before[i])) << DescribePlace(plan[i]);
    // Each place reads exactly as it did before the fix.
    for (std::size_t i = 0; i < plan.size(); ++i) EXPECT_EQ(ReadPlace(plan[i]), before[i]) << DescribePlace(plan[i]);
    EXPECT_EQ(ReadHosts(), hostsBefore);
    // Once the places are back, the kind finds the computer broken again.
    EXPECT_NE(kind->CheckAll(entries, c.entries.size(), false), kCheckInOrder);
  }
}

TEST(PlanFix, DescribesTheChangeInWords) {
  Kavrel::Test::TempMachine machine;
  SetValue(u"Software\\Bank", u"Level", REG_DWORD, std::string("\x03\x00\x00\x00", 4));
  CheckFixRegistry kind;
  ConfigEntry entry = Entry("HKCU\\Software\\Bank", {{"name", "Level"}, {"type", "reg_dword"}, {"value", "0"}});
  kind.CheckAll(&entry, 1, false);
  ChangePlan plan;
  ASSERT_EQ(kind.PlanFix(&entry, 1, plan), kCheckInOrder);
  ASSERT_EQ(plan.size(), 1u);
  // The description names the key and value, then the old type and value in hex and decimal, "->",
  // and the new one.
  EXPECT_EQ(DescribeChange(plan[0]), "registry HKCU\\Software\\Bank \\ Level: REG_DWORD 0x3 (3) -> REG_DWORD 0x0 (0)");
}

}  // namespace
}  // namespace Kavrel::Assistant
