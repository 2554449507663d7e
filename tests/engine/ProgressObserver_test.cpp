// The download observer of repairs: which records reach the page, with which percent,
// index and flag. Its last percent is never reset, so every sequence starts with a 0
// record, which is always reported.
#include "engine/ProgressObserver.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "engine/Executor.h"

namespace Kavrel::Assistant {
namespace {

using Report = std::tuple<std::int32_t, std::int32_t, bool>;  // percent, index, ok

// Fixture that records, in order, every report the observer hands to the sink as a (percent,
// index, ok) tuple, so a test compares the whole sequence at once.
class ProgressObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is installed for each test and cleared in TearDown, so no lambda holding this
    // fixture outlives it.
    SetProgressSink([this](std::int32_t percent, std::int32_t index, bool ok) {
      reports_.emplace_back(percent, index, ok);
    });
  }
  void TearDown() override { SetProgressSink(nullptr); }

  // ok defaults to true, so Feed(60) stands for a successful record at 60 percent.
  void Feed(std::int32_t percent, bool ok = true) {
    Network::DownloadProgress record;
    record.percent = percent;
    record.ok = ok;
    // The observer is expected to return true for every record, whether it is reported or skipped.
    EXPECT_TRUE(RepairProgressObserver(&record));
  }

  std::vector<Report> reports_;
};

struct Record {
  std::int32_t percent;
  bool ok;
};

struct SequenceCase {
  const char* name;
  std::vector<Record> records;
  std::vector<std::pair<std::int32_t, bool>> reported;
};

// Worked trace of the first case: 0 is reported, 1 is within a point of 0 and skipped, 2 and 50
// are reported, 99 is shown as 100, and the failing -1 after progress ends the bar as 100 with ok
// false.
TEST_F(ProgressObserverTest, ReportsSteps) {
  const std::vector<SequenceCase> cases = {
      {"a download to its end and a failure record",
       {{0, true}, {1, true}, {2, true}, {50, true}, {99, true}, {-1, false}},
       {{0, true}, {2, true}, {50, true}, {100, true}, {100, false}}},
      {"steps of one point are skipped, measured from the last report",
       {{0, true}, {3, true}, {4, true}, {5, true}, {6, true}},
       {{0, true}, {3, true}, {5, true}}},
      {"99 within a point of the last report is skipped, 100 is not",
       {{0, true}, {98, true}, {99, true}, {100, true}},
       {{0, true}, {98, true}, {100, true}}},
      {"after 99 is shown as 100, the next step is measured from 99",
       {{0, true}, {50, true}, {99, true}, {98, true}},
       {{0, true}, {50, true}, {100, true}}},
      {"a zero record is always reported",
       {{0, true}, {0, false}, {0, true}},
       {{0, true}, {0, false}, {0, true}}},
      {"a negative percent before any progress is passed on",
       {{0, true}, {-5, false}},
       {{0, true}, {-5, false}}},
      {"a negative percent within a point of zero is skipped", {{0, true}, {-1, false}}, {{0, true}}},
      {"a negative percent after progress ends the bar",
       {{0, true}, {40, true}, {-7, false}, {99, true}},
       {{0, true}, {40, true}, {100, false}}},
  };
  // The index is set once, before the loop, so every expected tuple below carries 6.
  SetRepairItemIndex(6);
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the captured reports are cleared between cases, not the observer's last percent, which
    // is why every case opens with a 0 record.
    reports_.clear();
    for (const Record& r : c.records) Feed(r.percent, r.ok);
    std::vector<Report> expected;
    for (const auto& [percent, ok] : c.reported) expected.emplace_back(percent, 6, ok);
    EXPECT_EQ(reports_, expected);
  }
}

// After 60, the 61 is within a point and is dropped, while the next 0 is reported even though the
// last percent is 60.
TEST_F(ProgressObserverTest, TheLastPercentCarriesOverToTheNextDownload) {
  Feed(0);
  Feed(60);
  // The next download starts where this one ended: its 61 is too close to be shown,
  // its 0 is always shown.
  Feed(61);
  Feed(0);
  // This test never sets the index, so it reads the current value rather than assuming one.
  EXPECT_EQ(reports_,
            (std::vector<Report>{
                {0, RepairItemIndex(), true}, {60, RepairItemIndex(), true}, {0, RepairItemIndex(), true}}));
}

// The index is taken when each record is reported: 0 carries 2, and 30 carries 9.
TEST_F(ProgressObserverTest, ReportsCarryTheCurrentRepairIndex) {
  SetRepairItemIndex(2);
  Feed(0);
  SetRepairItemIndex(9);
  Feed(30);
  EXPECT_EQ(reports_, (std::vector<Report>{{0, 2, true}, {30, 9, true}}));
}

// The 50 is fed with no sink, yet the last percent still moves to 50, so 51 is skipped and 53 is
// reported.
TEST_F(ProgressObserverTest, WithoutASinkTheLastPercentStillMoves) {
  Feed(0);
  SetProgressSink(nullptr);
  Feed(50);
  // Calling SetUp again puts the capturing sink back in place.
  SetUp();
  Feed(51);  // within a point of the unseen 50
  Feed(53);
  EXPECT_EQ(reports_, (std::vector<Report>{{0, RepairItemIndex(), true}, {53, RepairItemIndex(), true}}));
  // A null record is also answered with true.
  EXPECT_TRUE(RepairProgressObserver(nullptr));
}

}  // namespace
}  // namespace Kavrel::Assistant
