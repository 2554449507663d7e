/*
 * Checks the emulated WMI layer at three levels: the WQL parser on its own, whole queries run
 * against a temporary machine, and processor strings built from cpuinfo-style text. Each query
 * goes through a locator, a connected service and a result enumerator in that order. The fixture's
 * helper walks that chain and collects every object the enumerator yields. The hardware test needs
 * no machine, because it hands its text straight to the parser.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/kernel/VersionProfile.h"
#include "platform/registry/RegistryValues.h"
#include "platform/wmi/Wbem.h"
#include "platform/wmi/WmiClasses.h"
#include "platform/wmi/Wql.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

// The accepted cases cover both quote styles, TRUE, NULL, a negative integer, and the <> and !=
// operators. The refused ones cover a missing list or FROM, '*' mixed with names, a trailing
// comma, an empty WHERE, an unclosed string, the '>' operator, trailing text, two class names, and
// an integer beyond 64 bits.
TEST(Wql, ParsesTheQueriesWindowsTakesAndRefusesTheRest) {
  struct Case {
    const char16_t* text;
    bool ok;
  } const cases[] = {
      {u"SELECT * FROM Win32_BIOS", true},
      {u"select Name, ProcessorId from Win32_Processor", true},
      {u"SELECT * FROM AntiVirusProduct WHERE displayName = 'A b' AND productState <> 266240", true},
      {u"SELECT * FROM X WHERE a != \"t\" AND b = TRUE AND c = NULL AND d = -5", true},
      {u"", false},
      {u"SELECT FROM Win32_BIOS", false},
      {u"SELECT * Win32_BIOS", false},
      {u"SELECT *, Name FROM Win32_BIOS", false},
      {u"SELECT Name, FROM Win32_BIOS", false},
      {u"SELECT * FROM Win32_BIOS WHERE", false},
      {u"SELECT * FROM Win32_BIOS WHERE Name = 'open", false},
      {u"SELECT * FROM Win32_BIOS WHERE Name > 3", false},
      {u"SELECT * FROM Win32_BIOS; DROP", false},
      {u"SELECT * FROM A B", false},
      {u"SELECT * FROM X WHERE a = 99999999999999999999999", false},
  };
  // Streaming the text names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(ParseWql(c.text).has_value(), c.ok) << Utf16ToUtf8(c.text);
  // Conditions keep their written order, so index 1 is Architecture = 9; no space is needed after
  // the comma.
  const auto q =
      ParseWql(u"SELECT Name,ProcessorId FROM Win32_Processor WHERE Name = 'x' AND Architecture = 9");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->properties, (std::vector<WString>{u"Name", u"ProcessorId"}));
  EXPECT_EQ(q->className, u"Win32_Processor");
  ASSERT_EQ(q->conditions.size(), 2u);
  EXPECT_EQ(q->conditions[1].integer, 9);
}

// Each test gets a fresh TempMachine for the fixture's lifetime, and the queries read that
// machine's seeded data.
class WmiQueries : public ::testing::Test {
 protected:
  // The result of one query: the objects, or the failure.
  HRESULT Run(const WCHAR* ns, const WCHAR* query, std::vector<std::shared_ptr<IWbemClassObject>>* objects,
              const WCHAR* language = u"WQL") {
    std::shared_ptr<IWbemLocator> locator;
    EXPECT_EQ(CreateWbemLocator(&locator), S_OK);
    std::shared_ptr<IWbemServices> services;
    HRESULT hr = locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    // A failure to connect or to execute returns before anything is appended, which is why objects
    // stays empty through every bad query below.
    if (hr < 0) return hr;
    std::shared_ptr<IEnumWbemClassObject> results;
    hr = services->ExecQuery(language, query, 0, nullptr, &results);
    if (hr < 0) return hr;
    for (;;) {
      std::shared_ptr<IWbemClassObject> object;
      ULONG returned = 0;
      // The loop ends on the first call that yields no object, not on hr. So Run returns the
      // HRESULT of that last Next call, which the test expects to be WBEM_S_FALSE for an empty
      // result.
      hr = results->Next(WBEM_INFINITE, 1, &object, &returned);
      if (returned == 0) break;
      objects->push_back(object);
    }
    return hr;
  }
  Kavrel::Test::TempMachine machine_;
};

TEST_F(WmiQueries, BadQueriesFailAsWindowsFailsThem) {
  std::vector<std::shared_ptr<IWbemClassObject>> objects;
  EXPECT_EQ(Run(u"root\\cimv2", u"SELECT * FROM Win32_NoSuchClass", &objects), WBEM_E_INVALID_CLASS);
  EXPECT_EQ(Run(u"root\\cimv2", u"SELECT NoSuchProperty FROM Win32_BIOS", &objects), WBEM_E_INVALID_QUERY);
  EXPECT_EQ(Run(u"root\\cimv2", u"SELECT * FROM Win32_BIOS WHERE Nope = 1", &objects), WBEM_E_INVALID_QUERY);
  EXPECT_EQ(Run(u"root\\cimv2", u"SELECT * FROM", &objects), WBEM_E_INVALID_QUERY);
  EXPECT_EQ(Run(u"root\\cimv2", u"SELECT * FROM Win32_BIOS", &objects, u"SQL"), WBEM_E_INVALID_QUERY_TYPE);
  EXPECT_EQ(Run(u"root\\nowhere", u"SELECT * FROM Win32_BIOS", &objects), WBEM_E_INVALID_NAMESPACE);
  EXPECT_TRUE(objects.empty());
}

TEST_F(WmiQueries, SelectedPropertiesWhereAndCaseOfNames) {
  std::vector<std::shared_ptr<IWbemClassObject>> objects;
  ASSERT_GE(Run(u"\\\\.\\ROOT\\CIMV2", u"select name from WIN32_PROCESSOR", &objects), 0);
  ASSERT_FALSE(objects.empty());
  WbemValue value;
  EXPECT_EQ(objects[0]->Get(u"NAME", 0, &value), WBEM_S_NO_ERROR);
  EXPECT_EQ(value.vt, WbemType::kBstr);
  EXPECT_EQ(objects[0]->Get(u"ProcessorId", 0, &value), WBEM_E_NOT_FOUND);  // not selected
  EXPECT_EQ(objects[0]->Get(u"Nothing", 0, &value), WBEM_E_NOT_FOUND);

  objects.clear();
  ASSERT_GE(
      Run(u"root\\SecurityCenter2", u"SELECT * FROM AntiVirusProduct WHERE productState = 397568", &objects),
      0);
  ASSERT_EQ(objects.size(), 1u);  // the seed's built-in antivirus
  ASSERT_EQ(objects[0]->Get(u"displayName", 0, &value), WBEM_S_NO_ERROR);
  EXPECT_EQ(value.text, u"Windows Defender");
  objects.clear();
  // A filter that matches nothing still succeeds; the final Next reports WBEM_S_FALSE and Run
  // passes it back.
  EXPECT_EQ(
      Run(u"root\\SecurityCenter2", u"SELECT * FROM AntiVirusProduct WHERE productState <> 397568", &objects),
      WBEM_S_FALSE);
  EXPECT_TRUE(objects.empty());
}

// Both blocks carry physical id 0, so packages is 1. Vendor, name, family, model and stepping come
// from the first block, and the second block's "other" name is not taken. The prefix is Intel64
// for AMD64 with an Intel vendor, x86 for INTEL, and AMD64 for an AMD vendor.
TEST(WmiHardware, ProcessorFactsAreFormedAsWindowsFormsThem) {
  const CpuFacts cpu = ParseCpuInfo(
      "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
      "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\nstepping\t: 10\nphysical id\t: 0\n\n"
      "processor\t: 1\nvendor_id\t: GenuineIntel\nmodel name\t: other\nphysical id\t: 0\n\n");
  EXPECT_EQ(cpu.vendor, u"GenuineIntel");
  EXPECT_EQ(cpu.name, u"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  EXPECT_EQ(cpu.packages, 1u);
  EXPECT_EQ(ProcessorDescription(cpu, PROCESSOR_ARCHITECTURE_AMD64),
            u"Intel64 Family 6 Model 158 Stepping 10");
  EXPECT_EQ(ProcessorDescription(cpu, PROCESSOR_ARCHITECTURE_INTEL), u"x86 Family 6 Model 158 Stepping 10");
  CpuFacts amd = cpu;
  amd.vendor = u"AuthenticAMD";
  EXPECT_EQ(ProcessorDescription(amd, PROCESSOR_ARCHITECTURE_AMD64).substr(0, 6), u"AMD64 ");
  // Without leaf1 the id is empty. With leaf1, EDX comes first and then EAX, each as eight
  // upper-case hex digits: BFEBFBFF followed by 000306A9.
  EXPECT_EQ(ProcessorId(cpu), u"");
  CpuFacts withId = cpu;
  withId.leaf1 = std::make_pair(DWORD{0x000306A9}, DWORD{0xBFEBFBFF});  // EAX, EDX
  EXPECT_EQ(ProcessorId(withId), u"BFEBFBFF000306A9");
  // Even empty text reports one package.
  EXPECT_EQ(ParseCpuInfo("").packages, 1u);
}

}  // namespace
}  // namespace Kavrel::Platform
