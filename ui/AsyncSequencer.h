// Puts the asynchronous calls of a page load back into the order the page issued them.
// Separate requests can overtake each other on the way to the server, so the page
// numbers its calls (seq, from 0, per page load id); a call is released only after all
// calls before it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "ui/BridgeMessages.h"

namespace Kavrel::UI {

class AsyncSequencer {
 public:
  enum class Result {
    Accepted,   // released now or kept until the calls before it arrive
    Duplicate,  // this seq of this page was seen already
    TooFar,     // too far ahead of the next expected seq (refused, nothing kept)
  };

  // Page loads remembered, and how far ahead of the next expected call a page may run.
  static constexpr size_t kMaxPages = 16;
  static constexpr std::int64_t kMaxAhead = 4096;

  // Moves the calls that are now in order into *ready (in seq order).
  Result Accept(AsyncRequest request, std::vector<AsyncRequest>* ready);

 private:
  struct PageState {
    std::string page;
    std::int64_t next = 0;
    std::map<std::int64_t, AsyncRequest> waiting;
  };
  PageState& StateOf(const std::string& page);

  std::list<PageState> pages_;  // most recently used first
};

}  // namespace Kavrel::UI
