// ShowMessageBox and AskYesNo on the headless modal service: titles, texts from the
// string table, icons by kind, and the answers.
#include "common/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/user/Modal.h"

using namespace Kavrel;
using namespace Kavrel::Platform;

namespace {

// Collects the requests and answers as the headless service would.
class RecordingService : public IModalService {
 public:
  // Show keeps each request twice, as the struct and as its JSON line, so tests can check single
  // fields or the whole rendering. It then returns HeadlessAnswer's result for the scripted
  // `answer` string.
  int Show(const ModalRequest& r) override {
    requests.push_back(r);
    lines.push_back(ModalJson(r));
    return HeadlessAnswer(r, answer);
  }
  std::vector<ModalRequest> requests;
  std::vector<std::string> lines;
  std::string answer;
};

class MessageBoxTest : public ::testing::Test {
 protected:
  // Installing the recorder before each test and removing it after keeps one test's requests out
  // of the next. The fixture and the service share the same recorder through `service_`.
  void SetUp() override { SetModalService(service_); }
  void TearDown() override { SetModalService(nullptr); }
  std::shared_ptr<RecordingService> service_ = std::make_shared<RecordingService>();
};

}  // namespace

TEST_F(MessageBoxTest, MessageIsTitledWithTheProductNameAndIconByKind) {
  struct Case {
    int kind;
    const char* icon;
  };
  // Kinds 1 to 5 each pick an icon. Kind 3, and kinds 0 and 9 outside that range, all give "none".
  // The title comes from kProductNameStringId through the string table, and the single OK button
  // makes the call return IDOK.
  for (const Case& c : {Case{1, "information"}, Case{2, "warning"}, Case{3, "none"}, Case{4, "shield"},
                        Case{5, "error"}, Case{0, "none"}, Case{9, "none"}}) {
    // Cleared for each kind so that `lines[0]` is the line from this case.
    service_->lines.clear();
    EXPECT_EQ(ShowMessageBox(u"获取配置失败，请检查您的网络。", u"错误", kProductNameStringId, c.kind), IDOK);
    ASSERT_EQ(service_->lines.size(), 1u);
    EXPECT_EQ(service_->lines[0],
              std::string("{\"kind\":\"message\",\"icon\":\"") + c.icon +
                  "\",\"title\":\"凯夫银行网银助手\",\"instruction\":\"错误\",\"text\":\"获取配置失败，请检查您的网络。\","
                  "\"buttons\":[{\"id\":\"ok\",\"text\":\"确定\"}]}")
        << c.kind;
  }
}

TEST_F(MessageBoxTest, TextsMayBeStringIds) {
  // MAKEINTRESOURCEW passes string IDs 255 and 256 in place of text pointers, and both resolve
  // through the table. Title ID 142 gives the English name, so the title is looked up too.
  ShowMessageBox(MAKEINTRESOURCEW(255), MAKEINTRESOURCEW(256), 142, 1);
  ASSERT_EQ(service_->requests.size(), 1u);
  const ModalRequest& r = service_->requests[0];
  EXPECT_EQ(r.text, u"应用程序为当前最新版本。");
  EXPECT_EQ(r.instruction, u"无需更新");
  EXPECT_EQ(r.title, u"Kaifu Bank Online Banking Assistant");
  // A null instruction becomes an empty instruction.
  ShowMessageBox(u"text", nullptr);
  EXPECT_EQ(service_->requests[1].instruction, u"");
}

TEST_F(MessageBoxTest, AskYesNoOffersTwoCommandLinksAndDefaultsToNo) {
  struct Case {
    const char* answer;
    int expected;
  };
  // Only "yes" yields IDYES. An empty answer, "no" and "cancel" all yield IDNO, so a dismissed
  // question counts as declined.
  for (const Case& c : {Case{"", IDNO}, Case{"yes", IDYES}, Case{"no", IDNO}, Case{"cancel", IDNO}}) {
    service_->answer = c.answer;
    EXPECT_EQ(AskYesNo(104, 106, 102, 107, 108), c.expected) << c.answer;
  }
  // The request does not depend on the answer, so the first one, made with an empty answer, is
  // enough to inspect.
  const ModalRequest& r = service_->requests[0];
  EXPECT_EQ(r.kind, ModalKind::Question);
  EXPECT_EQ(r.title, u"凯夫银行网银助手");
  EXPECT_EQ(r.instruction, u"发现更新");
  EXPECT_EQ(r.text, u"应用程序有更新发布\n是否立即应用");
  ASSERT_EQ(r.buttons.size(), 2u);
  EXPECT_EQ(r.buttons[0].id, IDYES);
  EXPECT_EQ(r.buttons[0].text, u"立即更新");
  EXPECT_EQ(r.buttons[1].id, IDNO);
  EXPECT_EQ(r.buttons[1].text, u"稍后更新");
  // The Traditional Chinese and English sets sit at +20 and +40.
  AskYesNo(124, 126, 122, 127, 128);
  // The yes-button text is the same in the Traditional set, but the instruction differs.
  EXPECT_EQ(service_->requests.back().buttons[0].text, u"立即更新");
  EXPECT_EQ(service_->requests.back().instruction, u"發現更新");
  AskYesNo(144, 146, 142, 147, 148);
  EXPECT_EQ(service_->requests.back().text, u"Found update\nDo you want to apply?");
  EXPECT_EQ(service_->requests.back().buttons[0].text, u"Download update and restart application");
}
