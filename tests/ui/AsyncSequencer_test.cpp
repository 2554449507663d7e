/*
 * Checks AsyncSequencer, which takes AsyncRequests numbered per page by seq and, through Accept,
 * appends to the ready vector every call that can now go out in issue order, holding those that
 * arrive early. A call for a different page starts a new numbering at 0. A seq already released or
 * already held is refused as Duplicate, and one kMaxAhead past the next expected is refused as
 * TooFar; the last test shows neither refusal is kept.
 */
#include "ui/AsyncSequencer.h"

#include <gtest/gtest.h>

#include <vector>

namespace Kavrel::UI {
namespace {

// The name is taken from seq so each test call differs; args are left at their defaults.
AsyncRequest Call(const std::string& page, std::int64_t seq) {
  AsyncRequest r;
  r.page = page;
  r.seq = seq;
  r.name = Variant::I4(static_cast<std::int32_t>(seq));
  return r;
}

std::vector<std::int64_t> Seqs(const std::vector<AsyncRequest>& calls) {
  std::vector<std::int64_t> out;
  for (const auto& c : calls) out.push_back(c.seq);
  return out;
}

TEST(AsyncSequencer, ReleasesCallsInIssueOrderWhateverTheArrivalOrder) {
  AsyncSequencer sequencer;
  std::vector<AsyncRequest> ready;
  // 2, 3 and 1 all come before 0, so each is held and nothing is released.
  for (std::int64_t seq : {2, 3, 1}) {
    ASSERT_EQ(sequencer.Accept(Call("p", seq), &ready), AsyncSequencer::Result::Accepted);
    EXPECT_TRUE(ready.empty()) << "released before seq 0 arrived";
  }
  ASSERT_EQ(sequencer.Accept(Call("p", 0), &ready), AsyncSequencer::Result::Accepted);
  // The arrival of 0 releases the whole run held behind it at once.
  EXPECT_EQ(Seqs(ready), (std::vector<std::int64_t>{0, 1, 2, 3}));
  ready.clear();
  ASSERT_EQ(sequencer.Accept(Call("p", 4), &ready), AsyncSequencer::Result::Accepted);
  // With 0 to 3 gone, 4 is next and goes straight out.
  EXPECT_EQ(Seqs(ready), (std::vector<std::int64_t>{4}));
}

TEST(AsyncSequencer, PageLoadsAreNumberedSeparately) {
  AsyncSequencer sequencer;
  std::vector<AsyncRequest> ready;
  sequencer.Accept(Call("old", 0), &ready);
  sequencer.Accept(Call("old", 1), &ready);
  ready.clear();
  // A reloaded page starts again at 0.
  ASSERT_EQ(sequencer.Accept(Call("new", 0), &ready), AsyncSequencer::Result::Accepted);
  EXPECT_EQ(Seqs(ready), (std::vector<std::int64_t>{0}));
  // The released call is the new page's own, not one left from "old".
  EXPECT_EQ(ready[0].page, "new");
}

TEST(AsyncSequencer, RefusesRepeatsAndRunawayNumbersWithoutKeepingThem) {
  AsyncSequencer sequencer;
  std::vector<AsyncRequest> ready;
  sequencer.Accept(Call("p", 0), &ready);
  sequencer.Accept(Call("p", 2), &ready);
  // 0 was released and 2 is held; both count as repeats.
  EXPECT_EQ(sequencer.Accept(Call("p", 0), &ready), AsyncSequencer::Result::Duplicate);
  EXPECT_EQ(sequencer.Accept(Call("p", 2), &ready), AsyncSequencer::Result::Duplicate);
  // The next expected seq is 1, so 1 + kMaxAhead is exactly kMaxAhead beyond it.
  EXPECT_EQ(sequencer.Accept(Call("p", 1 + AsyncSequencer::kMaxAhead), &ready),
            AsyncSequencer::Result::TooFar);
  ready.clear();
  sequencer.Accept(Call("p", 1), &ready);
  // Only 1 and the held 2 come out, which shows the refused calls were not stored.
  EXPECT_EQ(Seqs(ready), (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace Kavrel::UI
