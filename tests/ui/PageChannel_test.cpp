// Page calls from worker threads when the page does not answer.
#include "ui/PageChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace Kavrel::UI {
namespace {

using namespace std::chrono_literals;

// A UI thread that is never the caller's: every page call here comes from a worker.
class ElsewhereUi : public IUiThread {
 public:
  bool IsCurrent() const override { return false; }
  bool Post(std::function<void()>) override { return false; }
  void WaitUntil(const std::function<bool()>&) override {}
  void Wake() override {}
};

TEST(PageChannelTest, APageCallWithoutAnAnswerFailsAfterTheTimeout) {
  ElsewhereUi ui;
  auto channel = std::make_shared<PageChannel>(ui, [](const Variant&, const ScriptArgs&) { return Variant{}; });
  channel->SetPageCallTimeout(200ms);
  const std::uint64_t stream = channel->OpenStream("page");
  ASSERT_NE(stream, 0u);

  Variant result = Variant::I4(5);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(channel->CallPage(PageCallKind::Call, "setItemInfo", {}, &result), Platform::E_ABORT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(result.vt, VT_EMPTY);

  // The call went out; its late answer changes nothing, and the next call still works.
  std::vector<std::string> events;
  ASSERT_EQ(channel->ReadStream(stream, 0ms, &events), PageChannel::StreamRead::Events);
  ASSERT_EQ(events.size(), 1u);
  channel->Reply(PageReply{1, Variant::I4(9)});
  std::thread answer([&] {
    std::this_thread::sleep_for(50ms);
    channel->Reply(PageReply{2, Variant::I4(7)});
  });
  EXPECT_EQ(channel->CallPage(PageCallKind::Call, "getKeyInfo", {}, &result), Platform::S_OK);
  answer.join();
  EXPECT_EQ(result, Variant::I4(7));
  channel->Shutdown();
}

}  // namespace
}  // namespace Kavrel::UI
