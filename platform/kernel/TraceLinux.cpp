/*
 * Implements the trace channels. The KAVREL_DEBUG setting is parsed into a bit mask and cached,
 * together with the parsed flag, in the shared atomic that TraceOn tests. TraceWrite formats one
 * prefixed line per event to standard error. kNames must follow the TraceChannel order, since a
 * channel's bit index and its name index are the same number.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel/Trace.h"

namespace Kavrel::Platform {
namespace {

constexpr std::string_view kNames[] = {"kernel", "registry", "services", "http", "user",   "shell",  "resources",
                                       "config", "engine",   "bridge",   "app",  "system", "net",
                                       "crypt"};
static_assert(std::size(kNames) == static_cast<std::size_t>(TraceChannel::kCount));

// One bit per channel: with 14 channels this is 0x3FFF, leaving bit 31 free for kParsed.
constexpr std::uint32_t kAll = (1u << static_cast<unsigned>(TraceChannel::kCount)) - 1;

// Items apply left to right, so "all,-http" sets every bit and then clears http's. An unknown name
// or an empty item gives mask 0 and changes nothing. A leading '+' is stripped and means on.
std::uint32_t Parse(std::string_view setting) {
  std::uint32_t bits = 0;
  while (!setting.empty()) {
    const std::size_t comma = setting.find(',');
    std::string_view item = setting.substr(0, comma);
    setting = comma == std::string_view::npos ? std::string_view() : setting.substr(comma + 1);
    const bool off = !item.empty() && item.front() == '-';
    if (off || (!item.empty() && item.front() == '+')) item.remove_prefix(1);
    std::uint32_t mask = 0;
    if (item == "all") {
      mask = kAll;
    } else {
      for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (item == kNames[i]) mask = 1u << i;
    }
    bits = off ? bits & ~mask : bits | mask;
  }
  return bits;
}

}  // namespace

std::string_view TraceChannelName(TraceChannel channel) {
  const auto index = static_cast<std::size_t>(channel);
  return index < std::size(kNames) ? kNames[index] : std::string_view("?");
}

std::uint32_t TraceDetail::ReadChannels() {
  const char* setting = std::getenv("KAVREL_DEBUG");
  // kParsed is set even when the variable is absent, so TraceOn reads the environment only once,
  // until ReloadTraceChannels.
  const std::uint32_t bits = (setting ? Parse(setting) : 0) | kParsed;
  g_channels.store(bits, std::memory_order_relaxed);
  return bits;
}

void ReloadTraceChannels() { TraceDetail::ReadChannels(); }

void TraceWrite(const char* kind, TraceChannel channel, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const std::string_view name = TraceChannelName(channel);
  // One write per line, so lines of concurrent threads never mix.
  std::string line;
  line.reserve(name.size() + 16 + (length > 0 ? static_cast<std::size_t>(length) : 0));
  line.append(kind).append(":").append(name).append(": ");
  // vsnprintf returns the untruncated length, so the copy is capped at the buffer's 1023 usable
  // bytes.
  if (length > 0) line.append(text, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1));
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace Kavrel::Platform
