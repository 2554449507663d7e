// The start-up pieces: process set-up ("AppPath", the single instance), the application's
// Mutex, the language index, the feature switches and the device-change answer.
#include <gtest/gtest.h>

#include "app/DeviceChange.h"
#include "app/Mutex.h"
#include "app/ProcessSetup.h"
#include "common/FeatureSwitches.h"
#include "common/Language.h"
#include "platform/kernel/Environment.h"
#include "platform/kernel/Module.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "support/TempMachine.h"
#include "tests/app/AppTestDoubles.h"

namespace Kavrel {
namespace {

using namespace Platform;

TEST(ProcessSetup, SetsAppPathToTheProgramsFolderForEveryChild) {
  Kavrel::Test::TempMachine machine;
  Mutex instance;
  ASSERT_EQ(SetUpProcess(u"{setup-apppath}", instance), S_OK);
  const WString expected = FromHostPath(HostProgramFolder());
  EXPECT_EQ(ProgramFolder(), expected);
  EXPECT_EQ(GetEnvironmentVariable(u"AppPath"), expected);
  EXPECT_EQ(ExpandEnvironmentStrings(u"%AppPath%\\Log.log"), expected + u"\\Log.log");
  // In the real environment, so processes the program starts inherit it.
  const char* inherited = std::getenv("AppPath");
  ASSERT_NE(inherited, nullptr);
  EXPECT_EQ(Utf8ToUtf16(inherited), expected);
  CleanUpProcess(instance);
}

TEST(ProcessSetup, ASecondInstanceFailsUntilTheFirstIsCleanedUp) {
  Kavrel::Test::TempMachine machine;
  Mutex first;
  Mutex second;
  ASSERT_EQ(SetUpProcess(kSingleInstanceName, first), S_OK);
  EXPECT_FALSE(first.IsEmpty());
  EXPECT_EQ(SetUpProcess(kSingleInstanceName, second), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(second.IsEmpty());  // cleared, so it does not keep the object alive
  CleanUpProcess(first);
  EXPECT_TRUE(first.IsEmpty());
  EXPECT_EQ(SetUpProcess(kSingleInstanceName, second), S_OK);
  CleanUpProcess(second);
}

TEST(ProcessSetup, InstancesOnOtherMachineRootsDoNotMeet) {
  Mutex here;
  Mutex there;
  {
    Kavrel::Test::TempMachine machine;
    ASSERT_EQ(SetUpProcess(kSingleInstanceName, here), S_OK);
  }
  Kavrel::Test::TempMachine other;
  EXPECT_EQ(SetUpProcess(kSingleInstanceName, there), S_OK);
  CleanUpProcess(there);
  CleanUpProcess(here);
}

TEST(AppMutex, CreateTellsNewFromExistingAndReportsErrors) {
  Kavrel::Test::TempMachine machine;
  Mutex a;
  Mutex b;
  EXPECT_EQ(a.Create(u"Local\\kavrel-app-mutex", true), 0);
  EXPECT_EQ(b.Create(u"kavrel-app-mutex", false), 1);  // the same object: Local\ is the session
  EXPECT_FALSE(b.IsEmpty());                           // the handle is kept
  b.Clear();
  b.Clear();  // twice is harmless
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Create(u"bad\\name", true), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Create(nullptr, false), 0);  // unnamed: always new
  a.Clear();
  EXPECT_EQ(a.Create(u"kavrel-app-mutex", true), 0);  // the last handle went: a new object
}

TEST(Language, TheIndexSelectsTheStringSet) {
  const struct {
    int index;
    UINT id;
    UINT localized;
    const WCHAR* text;
  } cases[] = {
      {0, 102, 102, u"凯夫银行网银助手"}, {0, 106, 106, u"发现更新"},
      {2, 106, 126, u"發現更新"},         {3, 106, 146, u"Found update"},
      {3, 108, 148, u"Update later"},     {1, 106, 106, u"发现更新"},  // any other index: the first set
      {-1, 106, 106, u"发现更新"},        {0, 255, 255, u"应用程序为当前最新版本。"},
  };
  for (const auto& c : cases) {
    SetLanguageIndex(c.index);
    EXPECT_EQ(LocalizedStringId(c.id), c.localized) << c.index << " " << c.id;
    EXPECT_EQ(LoadLocalizedString(c.id), c.text) << c.index << " " << c.id;
  }
  SetLanguageIndex(0);
}

TEST(FeatureSwitches, StartUpSetsTheFixedValuesAndUnsetIdsReadZero) {
  SetStartupFeatureSwitches();
  EXPECT_EQ(GetFeatureSwitch(kSwitchDownloadFolder), 1);
  EXPECT_EQ(GetFeatureSwitch(kSwitchConfigCache), 0);
  EXPECT_EQ(GetFeatureSwitch(kSwitchEncryptedConfig), 1);
  EXPECT_EQ(GetFeatureSwitch(kSwitchKeepConfigCopy), 0);
  EXPECT_EQ(GetFeatureSwitch(4242), 0);
}

TEST(DeviceChange, ThePageChecksAgainAndLooksForKeys) {
  OnDeviceChange();  // no dialog published: nothing to call, nothing breaks
  Kavrel::Test::RecordingHost host;
  UI::PublishDialog(&host);
  OnDeviceChange();
  UI::PublishDialog(nullptr);
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].name, u"do_check_all");
  EXPECT_EQ(host.calls[1].name, u"isAnyKeyConnect");
  EXPECT_EQ(host.calls[0].count, 0u);
  EXPECT_EQ(host.calls[1].count, 0u);
}

}  // namespace
}  // namespace Kavrel
