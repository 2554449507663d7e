#include "platform/kernel/Trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace Kavrel::Platform {
namespace {

class TraceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("KAVREL_DEBUG");
    ReloadTraceChannels();
  }
  // nullptr unsets the variable, so the unset row differs from the empty-string row; both turn
  // every channel off.
  static void Use(const char* setting) {
    if (setting) {
      setenv("KAVREL_DEBUG", setting, 1);
    } else {
      unsetenv("KAVREL_DEBUG");
    }
    ReloadTraceChannels();
  }
};

TEST_F(TraceTest, TheSettingNamesTheChannelsShown) {
  const struct {
    const char* setting;
    bool registry, http, engine;
  } cases[] = {
      {nullptr, false, false, false},
      {"", false, false, false},
      {"registry,http", true, true, false},
      {"all", true, true, true},
      {"all,-http", true, false, true},
      {"+engine", false, false, true},
      {"Registry,nosuch,,", false, false, false},  // names are exact; unknown ones are ignored
      {"http,-all,engine", false, false, true},
  };
  // The list is applied left to right: "all,-http" drops one channel, while "http,-all,engine"
  // leaves only engine because -all clears what came before it.
  for (const auto& c : cases) {
    Use(c.setting);
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    EXPECT_EQ(TraceOn(TraceChannel::registry), c.registry);
    EXPECT_EQ(TraceOn(TraceChannel::http), c.http);
    EXPECT_EQ(TraceOn(TraceChannel::engine), c.engine);
  }
}

// Counts its calls, so the test can tell whether a trace line's arguments were evaluated.
int Counted(int* calls) {
  ++*calls;
  return 7;
}

TEST_F(TraceTest, ALineNamesItsChannelAndCostsNothingWhenOff) {
  int calls = 0;
  Use("http");
  testing::internal::CaptureStderr();
  KAVREL_TRACE(registry, "value %d", Counted(&calls));
  KAVREL_TRACE(http, "GET %s -> %d", "/x", Counted(&calls));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "trace:http: GET /x -> 7\n");
  // The arguments of a hidden line are never evaluated.
  EXPECT_EQ(calls, 1);
}

void NotBuiltYet() { KAVREL_FIXME(engine, "the thing is not built yet"); }

TEST_F(TraceTest, AFixmeLineIsShownOncePerPlace) {
  Use("engine");
  testing::internal::CaptureStderr();
  // The second call from the same place prints nothing, so the captured text holds one line.
  NotBuiltYet();
  NotBuiltYet();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "fixme:engine: the thing is not built yet\n");
}

TEST_F(TraceTest, ALongLineIsCutNotOverrun) {
  Use("all");
  const std::string longText(5000, 'x');
  testing::internal::CaptureStderr();
  KAVREL_TRACE(app, "%s", longText.c_str());
  const std::string line = testing::internal::GetCapturedStderr();
  // The line keeps its prefix, still ends in a newline, and stays under 1100 bytes, although the
  // text alone is 5000.
  EXPECT_EQ(line.rfind("trace:app: xxx", 0), 0u);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_LT(line.size(), 1100u);
}

}  // namespace
}  // namespace Kavrel::Platform
