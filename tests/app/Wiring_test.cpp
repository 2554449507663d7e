// The wiring step: what it plugs into the engine, and the page records that reach the page.
#include "app/Wiring.h"

#include <gtest/gtest.h>

#include "engine/HandlerTable.h"
#include "engine/ItemInstaller.h"
#include "engine/NamedChecks.h"
#include "engine/ProgressObserver.h"
#include "support/TempMachine.h"
#include "tests/app/AppTestDoubles.h"

namespace Kavrel {
namespace {

TEST(WiringTest, RegistersTheEngineKinds) {
  for (const char* key : {"registry", "clsid", "file", "host", "dns", "trust", "cfca", "url", "iehomepage",
                          "compatibility", "service", "install", "uninstall"}) {
    Assistant::RegisterHandler(key, nullptr);
    EXPECT_EQ(Assistant::FindHandler(key), nullptr) << key;
  }
  Assistant::SetItemInstaller({});
  WireModules();
  for (const char* key : {"registry", "clsid", "file", "host", "dns", "trust", "cfca", "url", "iehomepage",
                          "compatibility", "service", "install", "uninstall"}) {
    EXPECT_NE(Assistant::FindHandler(key), nullptr) << key;
  }
  // Items' repairs and removals reach the installer.
  EXPECT_TRUE(Assistant::GetItemInstaller().install);
  EXPECT_TRUE(Assistant::GetItemInstaller().uninstall);
}

TEST(WiringTest, RegistersTheSecurityLevelCheck) {
  Kavrel::Test::TempMachine machine;
  Assistant::RegisterNamedCheck("level", nullptr);
  EXPECT_FALSE(Assistant::RunNamedCheck("level", true));
  WireModules();
  // A fresh computer's zones have their recommended levels.
  EXPECT_TRUE(Assistant::RunNamedCheck("level", true));
}

TEST(WiringTest, RegistersTheBuiltInCertificateCheck) {
  // A check that always passes is replaced by the real one, which finds none of the
  // built-in certificates on this fresh machine.
  Assistant::RegisterBuiltInCertificateCheck([](bool) { return true; });
  WireModules();
  EXPECT_FALSE(Assistant::RunBuiltInCertificateCheck(true));
}

TEST(WiringTest, RepairProgressReachesThePageAsIntegersAndAFlag) {
  WireModules();
  Kavrel::Test::RecordingHost page;
  UI::PublishDialog(&page);
  Assistant::SetRepairItemIndex(3);
  Network::DownloadProgress record;
  record.percent = 0;  // a first record of a download is always reported
  record.ok = true;
  EXPECT_TRUE(Assistant::RepairProgressObserver(&record));
  UI::PublishDialog(nullptr);

  ASSERT_EQ(page.calls.size(), 1u);
  const Kavrel::Test::ScriptCall& call = page.calls[0];
  EXPECT_EQ(call.name, u"setProgress");
  ASSERT_EQ(call.count, 3u);
  // Last parameter first: ok, index, percent.
  EXPECT_EQ(call.args[0], Variant::Bool(true));
  EXPECT_EQ(call.args[1], Variant::Int(3));
  EXPECT_EQ(call.args[2], Variant::Int(0));
  EXPECT_FALSE(call.wantsResult);
}

}  // namespace
}  // namespace Kavrel
