/*
 * Releases each page's asynchronous requests in sequence-number order. Accept holds an early
 * request until every earlier number has arrived, and StateOf keeps page states in a
 * most-recently-used list of at most kMaxPages.
 */
#include "ui/AsyncSequencer.h"

namespace Kavrel::UI {

AsyncSequencer::PageState& AsyncSequencer::StateOf(const std::string& page) {
  for (auto it = pages_.begin(); it != pages_.end(); ++it) {
    if (it->page == page) {
      // Moving the found page to the front makes the back the least recently used page.
      pages_.splice(pages_.begin(), pages_, it);
      return pages_.front();
    }
  }
  if (pages_.size() >= kMaxPages) pages_.pop_back();  // an old page load, long gone
  pages_.push_front(PageState{page, 0, {}});
  return pages_.front();
}

AsyncSequencer::Result AsyncSequencer::Accept(AsyncRequest request, std::vector<AsyncRequest>* ready) {
  PageState& state = StateOf(request.page);
  const std::int64_t seq = request.seq;
  // Example: with next 3 and 5 waiting, accepting 3 readies 3 and sets next to 4; accepting 4 then
  // readies 4 and 5, making next 6.
  if (seq < state.next || state.waiting.count(seq)) return Result::Duplicate;
  if (seq - state.next >= kMaxAhead) return Result::TooFar;
  state.waiting.emplace(seq, std::move(request));
  for (auto it = state.waiting.begin(); it != state.waiting.end() && it->first == state.next;
       it = state.waiting.erase(it)) {
    ready->push_back(std::move(it->second));
    ++state.next;
  }
  return Result::Accepted;
}

}  // namespace Kavrel::UI
