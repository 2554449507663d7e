#include "app/Update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/DispatchCommand.h"
#include "common/FeatureSwitches.h"
#include "common/PeVersion.h"
#include "engine/CheckKinds.h"
#include "engine/ConfigDocument.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"
#include "tests/app/AppTestDoubles.h"

namespace Kavrel {
namespace {

using namespace Platform;

// The page function calls of the published host, as "setProgress(percent,index,ok)".
std::vector<std::string> ProgressCalls(const Kavrel::Test::RecordingHost& host) {
  std::vector<std::string> calls;
  for (const auto& call : host.calls) {
    // Arguments are handed over last first: ok, index, percent.
    calls.push_back(Utf16ToUtf8(call.name) + "(" + std::to_string(call.args[2].lVal) + "," +
                    std::to_string(call.args[1].lVal) + "," + (call.args[0].boolVal ? "true" : "false") +
                    ")");
  }
  return calls;
}

Network::DownloadProgress Record(std::int32_t percent, bool ok = true) {
  Network::DownloadProgress record;
  record.percent = percent;
  record.ok = ok;
  return record;
}

// One test: the last reported percentage belongs to the process and is never reset.
TEST(UpdateProgress, ReportsZeroAndStepsOfTwoOrMoreAndGoesOnFromTheLastRun) {
  Kavrel::Test::RecordingHost host;
  UI::PublishDialog(&host);
  EXPECT_TRUE(UpdateProgressObserver(nullptr));
  for (const std::int32_t percent : {0, 1, 3, 4, 6}) {
    const auto record = Record(percent);
    EXPECT_TRUE(UpdateProgressObserver(&record));
  }
  EXPECT_EQ(ProgressCalls(host), (std::vector<std::string>{"setProgress(0,-1,true)", "setProgress(3,-1,true)",
                                                           "setProgress(6,-1,true)"}));
  // A second run goes on from 6: 7 is too close, 8 is not.
  host.calls.clear();
  for (const std::int32_t percent : {7, 8, 99, 100}) {
    const auto record = Record(percent);
    EXPECT_TRUE(UpdateProgressObserver(&record));
  }
  EXPECT_EQ(ProgressCalls(host),
            (std::vector<std::string>{"setProgress(8,-1,true)", "setProgress(99,-1,true)"}));
  EXPECT_EQ(LastUpdatePercent(), 99);
  // A failed download's record (percent 0) always reaches the page.
  host.calls.clear();
  const auto failure = Record(0, false);
  EXPECT_TRUE(UpdateProgressObserver(&failure));
  EXPECT_EQ(ProgressCalls(host), (std::vector<std::string>{"setProgress(0,-1,false)"}));
  UI::PublishDialog(nullptr);
}

// The program's file says which release it is: the version resource in its own
// resource table, read as a PE file's would be.
TEST(UpdateDetection, TheProgramsFileCarriesItsVersion) {
  Kavrel::Test::TempMachine machine;
  VS_FIXEDFILEINFO info{};
  ASSERT_TRUE(ReadFixedFileInfo(ModuleFileName(), &info));
  EXPECT_EQ(info.dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(info.dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(info.dwFileVersionLS, 0u);
  EXPECT_EQ(info.dwProductVersionMS, 0x00010000u);
}

TEST(UpdateDetection, ImperativeTrueOrOneInAnyCaseIsMandatory) {
  const struct {
    const char* imperative;
    bool mandatory;
  } cases[] = {{"TRUE", true}, {"1", true},      {"true", true},     {"True", true}, {"", false},
               {"0", false},   {"false", false}, {"yes", false},     {" 1", false},  {"1 ", false},
               {"tru", false}, {"11", false},    {"\xff\xfe", false}};
  for (const auto& c : cases) EXPECT_EQ(IsMandatoryUpdate(c.imperative), c.mandatory) << c.imperative;
}

class UpdateTest : public testing::Test {
 protected:
  void SetUp() override {
    SetFeatureSwitch(kSwitchEncryptedConfig, 0);
    Assistant::RegisterCheckKinds();
  }
  void TearDown() override { Assistant::PublishConfigDocument(nullptr); }

  // Loads a check list whose application record has these attributes and children.
  void LoadAppInfo(const std::string& attributes, const std::string& children) {
    auto document = std::make_shared<Assistant::ConfigDocument>();
    ASSERT_TRUE(document->ParseConfiguration("<checkitems><appinfo " + attributes + ">" + children +
                                             "</appinfo></checkitems>"));
    Assistant::PublishConfigDocument(document);
  }
  bool Needed(bool* mandatory) {
    return IsUpdateNeeded(Assistant::TheConfigDocument()->GetApplicationRecord(), mandatory);
  }

  Kavrel::Test::TempMachine machine_;
};

constexpr char kVersionDetect[] =
    R"(<detect dtype="registry" type="reg_sz" name="Version" value="2.0.0.0">HKLM\SOFTWARE\Kavrel\Tarnvik</detect>)";

TEST_F(UpdateTest, DetectionFollowsTheApplicationRecordsDetectEntries) {
  bool mandatory = true;
  // No check list: current.
  EXPECT_FALSE(Needed(&mandatory));
  EXPECT_FALSE(mandatory);

  LoadAppInfo(R"(imperative="garbage")", kVersionDetect);
  EXPECT_TRUE(Needed(&mandatory));  // the value is missing
  EXPECT_FALSE(mandatory);
  ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrel\\Tarnvik", u"Version", u"2.0.0.0",
                           KEY_WOW64_32KEY),
            ERROR_SUCCESS);
  EXPECT_FALSE(Needed(&mandatory));
  EXPECT_TRUE(Needed(nullptr) == false);

  // A kind without a handler, after an entry in order: an update is needed.
  LoadAppInfo(R"(imperative="TRUE")",
              std::string(kVersionDetect) + R"(<detect dtype="nosuchkind">x</detect>)");
  EXPECT_TRUE(Needed(&mandatory));
  EXPECT_TRUE(mandatory);

  // No detect entries and no installers: current.
  LoadAppInfo(R"(imperative="1")", "");
  EXPECT_FALSE(Needed(&mandatory));
}

// A modal service that answers every question as told and records what it was shown.
class AnsweringModal : public IModalService {
 public:
  explicit AnsweringModal(int answer) : answer_(answer) {}
  int Show(const ModalRequest& request) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(Utf16ToUtf8(request.instruction) + "|" + Utf16ToUtf8(request.text) + "|" +
                     std::to_string(request.buttons.size()));
    return answer_;
  }
  std::vector<std::string> Shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  int answer_;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

class CheckUpdateTest : public UpdateTest {
 protected:
  VARIANT CheckUpdate(const Variant& reportWhenCurrent) {
    const Variant command = Variant::Bstr(u"check_update");
    const Variant empty;
    return DispatchCommand(nullptr, &command, &reportWhenCurrent, &empty, &empty, &empty);
  }
  // Answers with `answer`, runs check_update, and tells whether the program restarted
  // (the update routine's end) within a while.
  bool RunsUpdate(int answer, const Variant& reportWhenCurrent, std::vector<std::string>* shown) {
    auto modal = std::make_shared<AnsweringModal>(answer);
    SetModalService(modal);
    auto restarted = std::make_shared<std::promise<WString>>();
    recorders_.shell->onCall = [restarted](const Kavrel::Test::ShellCall& call) {
      restarted->set_value(call.file);
    };
    EXPECT_EQ(CheckUpdate(reportWhenCurrent).vt, VT_EMPTY);
    auto future = restarted->get_future();
    const bool ran = future.wait_for(std::chrono::seconds(ran_wait_)) == std::future_status::ready;
    if (ran) {
      EXPECT_EQ(future.get(), ModuleFileName());
    }
    *shown = modal->Shown();
    SetModalService(nullptr);
    recorders_.shell->onCall = nullptr;
    return ran;
  }

  Kavrel::Test::Recorders recorders_;
  int ran_wait_ = 10;
};

TEST_F(CheckUpdateTest, TheUserIsAskedAsTheUpdateDemands) {
  std::vector<std::string> shown;
  // Current: a notice only when asked for.
  LoadAppInfo("", "");
  ran_wait_ = 1;
  EXPECT_FALSE(RunsUpdate(IDYES, Variant::Bool(false), &shown));
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(RunsUpdate(IDYES, Variant::I4(1), &shown));
  EXPECT_EQ(shown, (std::vector<std::string>{"无需更新|应用程序为当前最新版本。|0"}));

  // Optional: "稍后更新" leaves the program as it is.
  LoadAppInfo(R"(imperative="0")", kVersionDetect);
  EXPECT_FALSE(RunsUpdate(IDNO, Variant::Bool(false), &shown));
  EXPECT_EQ(shown, (std::vector<std::string>{"发现更新|应用程序有更新发布\n是否立即应用|2"}));

  // Optional, "立即更新": installed (the detect entry is repaired here, there being no
  // installer) and restarted.
  ran_wait_ = 10;
  EXPECT_TRUE(RunsUpdate(IDYES, Variant::Bool(false), &shown));
  EXPECT_EQ(shown.size(), 1u);

  // Mandatory: a notice with one button, and the update runs however it was closed.
  LoadAppInfo(R"(imperative="TRUE")", R"(<detect dtype="nosuchkind">x</detect>)");
  EXPECT_TRUE(RunsUpdate(IDCANCEL, Variant::Bool(false), &shown));
  EXPECT_EQ(shown, (std::vector<std::string>{"发现更新|应用程序有重要更新\n需要立即应用|0"}));
}

}  // namespace
}  // namespace Kavrel
