/*
 * Exercises the security probes and system helpers against the emulated machine. Antivirus and
 * firewall products are registered under the Security Center provider keys in the 64-bit registry
 * view, and the Windows Firewall and automatic-update settings are set through their profile and
 * policy values. Processor and BIOS data come from the host. The fixture gives each test a fresh
 * TempMachine and installs a CountingModal as the modal service, so a probe that reports a bad
 * registry value shows up as a counted dialog instead of blocking. Version presets switch the
 * emulated Windows to check behaviour before Vista and on servers.
 */
#include "system/SecurityProbes.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/kernel/VersionProfile.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "platform/user/Modal.h"
#include "support/TempMachine.h"
#include "system/SystemFunctions.h"

namespace Kavrel {
namespace {

using namespace Platform;

// Ends in a backslash so that a kind such as "Av" or "Fw" can be appended directly.
constexpr WCHAR kProviders[] = u"SOFTWARE\\Microsoft\\Security Center\\Provider\\";
// Provider subkey name reused by the antivirus tests below.
constexpr WCHAR kDefender[] = u"{D68DDC3A-831F-4fae-9E44-DA132C1ACF46}";

// Records each modal request and answers IDOK at once, so probes keep running and tests can check
// how many dialogs were raised and with what text.
class CountingModal final : public IModalService {
 public:
  int Show(const ModalRequest& request) override {
    last = request;
    ++shown;
    return IDOK;
  }
  int shown = 0;
  ModalRequest last;
};

// The products live in the 64-bit view, which our 32-bit process names explicitly.
void DeleteKey(const WString& path) {
  // Opens SOFTWARE in the 64-bit view and deletes the subtree relative to it. The given path must
  // therefore start with the SOFTWARE prefix, whose length is cut off before the delete; the
  // delete result is not checked.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  RegDeleteTreeW(key, path.substr(std::char_traits<WCHAR>::length(u"SOFTWARE\\")).c_str());
  RegCloseKey(key);
}

class SecurityProbes : public ::testing::Test {
 protected:
  // Installing the counter before each test and clearing it afterwards keeps one test's dialogs
  // out of another's count.
  void SetUp() override { SetModalService(modal_); }
  void TearDown() override { SetModalService(nullptr); }

  // Replaces the registered products of a kind ("Av", "Fw") with one product.
  void RegisterOnly(const WCHAR* kind, const WCHAR* guid, const WCHAR* name, DWORD state) {
    // Deleting the whole kind first also drops the seeded products, so the queries see exactly
    // this one.
    DeleteKey(WString(kProviders) + kind);
    const WString key = WString(kProviders) + kind + u"\\" + guid;
    RegWriteString(HKEY_LOCAL_MACHINE, key, u"DISPLAYNAME", name, KEY_WOW64_64KEY);
    RegWriteDword(HKEY_LOCAL_MACHINE, key, u"STATE", state, KEY_WOW64_64KEY);
  }

  Kavrel::Test::TempMachine machine_;
  std::shared_ptr<CountingModal> modal_ = std::make_shared<CountingModal>();
};

// Each state word is written as a DWORD, so no dialog is expected. AntiVirusCheck holds only when
// the single product is both enabled and current.
TEST_F(SecurityProbes, AntivirusStatesFollowTheSecurityCentersStateWord) {
  struct Case {
    DWORD state;
    bool enabled, upToDate;
  } const cases[] = {
      {0x041000, true, true},   // on, signatures current
      {0x041010, true, false},  // on, out of date
      {0x040000, false, true},  // off
      {0x061100, true, true},   // the built-in one, on
      {0x042000, false, true},  // snoozed
  };
  for (const Case& c : cases) {
    RegisterOnly(u"Av", kDefender, u"Guard", c.state);
    std::vector<AntiVirusProductInfo> products;
    ASSERT_GE(QueryAntiVirusProducts(&products), 0);
    ASSERT_EQ(products.size(), 1u) << std::hex << c.state;
    EXPECT_EQ(products[0].displayName, u"Guard");
    EXPECT_EQ(products[0].enabled, c.enabled) << std::hex << c.state;
    EXPECT_EQ(products[0].upToDate, c.upToDate) << std::hex << c.state;
    EXPECT_TRUE(products[0].companyName.empty());  // Security Center 2 has none
    EXPECT_EQ(AntiVirusCheck(), c.enabled && c.upToDate) << std::hex << c.state;
  }
  EXPECT_EQ(modal_->shown, 0);
}

// With no changes, the seeded machine's registered antivirus passes the check.
TEST_F(SecurityProbes, TheSeedsAntivirusIsOnAndCurrent) { EXPECT_TRUE(AntiVirusCheck()); }

// A STATE stored as a string is not converted, even when it holds digits. The probe shows one
// dialog with the texts below and treats the product as off.
TEST_F(SecurityProbes, AStateOfTheWrongTypeIsShownAndCountsAsOff) {
  DeleteKey(WString(kProviders) + u"Av");
  const WString key = WString(kProviders) + u"Av\\" + kDefender;
  RegWriteString(HKEY_LOCAL_MACHINE, key, u"DISPLAYNAME", u"Broken", KEY_WOW64_64KEY);
  RegWriteString(HKEY_LOCAL_MACHINE, key, u"STATE", u"266240", KEY_WOW64_64KEY);
  EXPECT_FALSE(AntiVirusCheck());
  EXPECT_EQ(modal_->shown, 1);
  EXPECT_EQ(modal_->last.text, u"Undesired type found");
  EXPECT_EQ(modal_->last.title, u"Error type");
  // A missing state is VT_NULL: the same message, and off.
  DeleteKey(key);
  RegWriteString(HKEY_LOCAL_MACHINE, key, u"DISPLAYNAME", u"Broken", KEY_WOW64_64KEY);
  EXPECT_FALSE(AntiVirusCheck());
  // Each failing check raises its own dialog, so the count climbs to two.
  EXPECT_EQ(modal_->shown, 2);
}

TEST_F(SecurityProbes, NoProductsIsSuccessWithAnEmptyList) {
  DeleteKey(WString(kProviders) + u"Av");
  // Starting with three entries shows that the query clears the list rather than appending to it.
  std::vector<AntiVirusProductInfo> products(3);
  EXPECT_EQ(QueryAntiVirusProducts(&products), 1);  // WBEM_S_FALSE
  EXPECT_TRUE(products.empty());
  EXPECT_FALSE(AntiVirusCheck());
}

// The Windows Firewall on its own satisfies FirewallCheck. Once its profile is off, a registered
// firewall product decides by its state word, and a policy EnableFirewall of 1 turns the result
// back on over the profile's 0.
TEST_F(SecurityProbes, TheFirewallIsTheWindowsFirewallElseARegisteredOne) {
  constexpr WCHAR kStandard[] =
      u"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile";
  constexpr WCHAR kPolicy[] = u"SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\StandardProfile";
  bool on = false;
  ASSERT_EQ(IsWindowsFirewallEnabled(&on), S_OK);
  EXPECT_TRUE(on);
  EXPECT_TRUE(FirewallCheck());

  RegWriteDword(HKEY_LOCAL_MACHINE, kStandard, u"EnableFirewall", 0, KEY_WOW64_64KEY);
  ASSERT_EQ(IsWindowsFirewallEnabled(&on), S_OK);
  EXPECT_FALSE(on);
  EXPECT_FALSE(FirewallCheck());  // and no firewall product is registered

  RegisterOnly(u"Fw", u"{11111111-2222-3333-4444-555555555555}", u"Wall", 0x011000);
  std::vector<FirewallProductInfo> products;
  ASSERT_GE(QueryFirewallProducts(&products), 0);
  ASSERT_EQ(products.size(), 1u);
  EXPECT_TRUE(products[0].enabled);
  EXPECT_TRUE(FirewallCheck());
  RegisterOnly(u"Fw", u"{11111111-2222-3333-4444-555555555555}", u"Wall", 0x010000);
  EXPECT_FALSE(FirewallCheck());

  // The group policy wins over the profile's own setting.
  RegWriteDword(HKEY_LOCAL_MACHINE, kPolicy, u"EnableFirewall", 1, KEY_WOW64_64KEY);
  EXPECT_TRUE(FirewallCheck());
}

// On the XP preset the seeded product is still found, and its COMPANYNAME and VERSIONNUMBER values
// are filled in. On the server preset the query fails with the code below, empties the list, and
// the check fails.
TEST_F(SecurityProbes, XpHasOnlyTheFirstSecurityCenterAndServersHaveNone) {
  ASSERT_TRUE(ApplyVersionProfile(*FindVersionPreset("xp-home-sp3")));
  const WString key = WString(kProviders) + u"Av\\" + kDefender;
  RegWriteString(HKEY_LOCAL_MACHINE, key, u"COMPANYNAME", u"Maker", KEY_WOW64_64KEY);
  RegWriteString(HKEY_LOCAL_MACHINE, key, u"VERSIONNUMBER", u"1.2", KEY_WOW64_64KEY);
  std::vector<AntiVirusProductInfo> products;
  ASSERT_GE(QueryAntiVirusProducts(&products), 0);
  ASSERT_EQ(products.size(), 1u);
  EXPECT_TRUE(products[0].enabled && products[0].upToDate);
  EXPECT_EQ(products[0].companyName, u"Maker");  // read by the older namespace's names
  EXPECT_EQ(products[0].versionNumber, u"1.2");

  ASSERT_TRUE(ApplyVersionProfile(*FindVersionPreset("server2003-r2")));
  EXPECT_EQ(QueryAntiVirusProducts(&products), static_cast<HRESULT>(0x8004100Eu));
  EXPECT_TRUE(products.empty());
  EXPECT_FALSE(AntiVirusCheck());
}

// AUOptions 2 to 4 count as on and are returned as the level. 1 is returned but counts as off, and
// 0 or an out-of-range 9 give level 0 and off. NoAutoUpdate 1 in the policy key overrides
// AUOptions 4, giving level 1 and off.
TEST_F(SecurityProbes, AutomaticUpdatesCountFromNotifying) {
  constexpr WCHAR kSetting[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update";
  constexpr WCHAR kPolicy[] = u"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
  // Starts at -1 so the test can see that the first call writes the level.
  long level = -1;
  EXPECT_TRUE(GetAutoUpdateState(&level));
  EXPECT_EQ(level, 4);  // the seed: scheduled installation
  struct Case {
    DWORD options;
    long level;
    bool on;
  } const cases[] = {{1, 1, false}, {2, 2, true}, {3, 3, true}, {4, 4, true}, {0, 0, false}, {9, 0, false}};
  for (const Case& c : cases) {
    RegWriteDword(HKEY_LOCAL_MACHINE, kSetting, u"AUOptions", c.options, KEY_WOW64_64KEY);
    EXPECT_EQ(GetAutoUpdateState(&level), c.on) << c.options;
    EXPECT_EQ(level, c.level) << c.options;
  }
  RegWriteDword(HKEY_LOCAL_MACHINE, kSetting, u"AUOptions", 4, KEY_WOW64_64KEY);
  RegWriteDword(HKEY_LOCAL_MACHINE, kPolicy, u"NoAutoUpdate", 1, KEY_WOW64_64KEY);
  EXPECT_FALSE(GetAutoUpdateState(&level));
  EXPECT_EQ(level, 1);
  EXPECT_FALSE(WinUpdateCheck());
}

TEST_F(SecurityProbes, ProcessorAndBiosComeFromThisMachine) {
  // A null output pointer is rejected before any query.
  EXPECT_EQ(QueryProcessorInfo(nullptr), E_POINTER);
  EXPECT_EQ(QueryBiosInfo(nullptr), E_POINTER);
  ProcessorInfo cpu;
  ASSERT_EQ(QueryProcessorInfo(&cpu), S_OK);
  EXPECT_FALSE(cpu.Name.empty());
#if defined(__x86_64__) || defined(__i386__)
  // Only on x86 hosts is the processor id checked as 16 uppercase hex digits and the description
  // prefix chosen by vendor.
  ASSERT_EQ(cpu.ProcessorId.size(), 16u);
  EXPECT_EQ(cpu.ProcessorId.find_first_not_of(u"0123456789ABCDEF"), WString::npos);
  EXPECT_EQ(
      cpu.Description.rfind(cpu.Manufacturer == u"AuthenticAMD" ? u"AMD64 Family " : u"Intel64 Family ", 0),
      0u);
#endif
  // Prefilled with x so the test can see that the query overwrote at least the manufacturer.
  BiosInfo bios{u"x", u"x", u"x"};
  ASSERT_EQ(QueryBiosInfo(&bios), S_OK);  // one instance, empty where the machine has no DMI
  EXPECT_NE(bios.Manufacturer, u"x");
}

// The default preset is Vista or later and 64-bit, so the 32-bit process runs under WoW64 and
// kernel32 exports GetProductInfo. Module names work with or without .dll, and an unknown module
// or export yields null. On the XP presets GetProductInfo disappears while IsWow64Process stays.
TEST_F(SecurityProbes, SystemFunctionsFollowTheEmulatedWindows) {
  EXPECT_TRUE(IsVistaOrLater());
  EXPECT_TRUE(IsWow64());
  EXPECT_NE(GetProcFromModule(u"kernel32.dll", "GetProductInfo"), nullptr);
  EXPECT_EQ(GetProcFromModule(u"kernel32", "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetProcFromModule(u"nosuch.dll", "GetProductInfo"), nullptr);
  EXPECT_NE(GetProcFromModule(u"Schannel.dll", "SslEmptyCacheW"), nullptr);

  // A saved switch: System32 shows the real folder while redirection is off.
  EXPECT_NE(DisableFsRedirection(), 0);
  EXPECT_NE(RevertFsRedirection(), 0);

  ASSERT_TRUE(ApplyVersionProfile(*FindVersionPreset("xp-pro-sp2")));
  EXPECT_FALSE(IsVistaOrLater());
  EXPECT_EQ(GetProcFromModule(u"kernel32", "GetProductInfo"), nullptr);
  EXPECT_NE(GetProcFromModule(u"kernel32", "IsWow64Process"), nullptr);
  ASSERT_TRUE(ApplyVersionProfile(*FindVersionPreset("xp-home-sp3")));
  EXPECT_NE(GetProcFromModule(u"kernel32", "IsWow64Process"), nullptr);
}

// On a 32-bit emulated Windows there is no WoW64, and both redirection calls return 0.
TEST(SystemFunctions, ThirtyTwoBitWindowsHasNoWow64) {
  Kavrel::Test::TempMachine machine(WindowsArch::X86);
  EXPECT_FALSE(IsWow64());
  EXPECT_EQ(DisableFsRedirection(), 0);
  EXPECT_EQ(RevertFsRedirection(), 0);
}

}  // namespace
}  // namespace Kavrel
