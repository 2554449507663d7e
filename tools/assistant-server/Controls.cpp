/*
 * Turns the test-control query parameters into a Controls value, checking each parameter that is
 * present and stopping at the first unusable one; absent parameters keep their defaults.
 */
#include "Controls.h"

#include <charconv>

namespace AssistantServer {
namespace {

// Accepts only a whole unsigned decimal: "", "12a", "-1" and values past 2^64-1 are refused.
bool ParseNumber(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool ParseControls(const HttpRequest& request, Controls& controls, std::string& error) {
  // Resetting first means only parameters present in this query take effect.
  controls = {};
  uint64_t n = 0;
  if (const std::string* v = request.Query("status")) {
    if (!ParseNumber(*v, n) || n < 200 || n > 599) {
      error = "status must be a code from 200 to 599";
      return false;
    }
    controls.status = static_cast<int>(n);
  }
  if (const std::string* v = request.Query("announce")) {
    if (*v == "none") {
      controls.announce = Controls::Announce::None;
    } else if (ParseNumber(*v, n)) {
      controls.announce = Controls::Announce::Length;
      controls.announcedLength = n;
    } else {
      error = "announce must be a length or none";
      return false;
    }
  }
  if (const std::string* v = request.Query("chunked")) {
    if (*v != "1" && *v != "0") {
      error = "chunked must be 1 or 0";
      return false;
    }
    controls.chunked = *v == "1";
  }
  if (const std::string* v = request.Query("rate")) {
    // Zero is refused for rate only; drop=0 and stall=0 are accepted.
    if (!ParseNumber(*v, n) || n == 0) {
      error = "rate must be a positive number of bytes per second";
      return false;
    }
    controls.rate = n;
  }
  if (const std::string* v = request.Query("drop")) {
    if (!ParseNumber(*v, n)) {
      error = "drop must be a number of bytes";
      return false;
    }
    controls.drop = n;
  }
  if (const std::string* v = request.Query("stall")) {
    if (!ParseNumber(*v, n)) {
      error = "stall must be a number of milliseconds";
      return false;
    }
    controls.stallMs = n;
  }
  return true;
}

}  // namespace AssistantServer
