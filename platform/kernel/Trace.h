// Trace channels for support, in Wine's manner. KAVREL_DEBUG names the channels to
// show, separated by commas ("registry,http", "all", "all,-http"); each traced event of
// a shown channel is one line on standard error:
//     trace:registry: RegOpenKeyExW HKEY_CURRENT_USER\Software\Kavrel -> 0
//     fixme:usb: is_key_connect is not built yet
// Off by default, and then a trace costs one load and one test. A `fixme:` line says
// that a path is not built yet; each call site prints it once. Never trace secrets
// (keys, tokens, PINs, the check list's plain text).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace Kavrel::Platform {

enum class TraceChannel : std::uint8_t {
  kernel,    // files, paths, processes, environment, mutexes
  registry,  // registry calls
  services,  // the service control manager
  http,      // WinHTTP and the simple URL transfers
  user,      // messages, windows, modal dialogs
  shell,     // ShellExecute and the shell's folders
  resources,  // resource and version look-ups
  config,    // the check list: download, decryption, parsing (never its contents)
  engine,    // check kinds and the executor
  bridge,    // the page's script bridge
  app,       // start-up, commands, settings
  system,    // system information, USB keys, boot start, add-ons
  net,       // the program's HTTP agent and downloads
  crypt,     // certificate stores
  kCount
};

// The channel's name as KAVREL_DEBUG spells it.
std::string_view TraceChannelName(TraceChannel channel);

namespace TraceDetail {
// Bit 31: the setting has been read; bit n: channel n is shown.
inline std::atomic<std::uint32_t> g_channels{0};
constexpr std::uint32_t kParsed = 1u << 31;
std::uint32_t ReadChannels();
}  // namespace TraceDetail

// Whether the channel is shown. Reads KAVREL_DEBUG on first use.
inline bool TraceOn(TraceChannel channel) {
  std::uint32_t bits = TraceDetail::g_channels.load(std::memory_order_relaxed);
  if (!(bits & TraceDetail::kParsed)) bits = TraceDetail::ReadChannels();
  return (bits >> static_cast<unsigned>(channel)) & 1u;
}

// Writes one line "<kind>:<channel>: <printf-formatted text>" to standard error.
void TraceWrite(const char* kind, TraceChannel channel, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Reads KAVREL_DEBUG again (tests that change it).
void ReloadTraceChannels();

}  // namespace Kavrel::Platform

#define KAVREL_TRACE(channel, ...)                                                        \
  do {                                                                                    \
    if (::Kavrel::Platform::TraceOn(::Kavrel::Platform::TraceChannel::channel))           \
      ::Kavrel::Platform::TraceWrite("trace", ::Kavrel::Platform::TraceChannel::channel,  \
                                     __VA_ARGS__);                                        \
  } while (0)

// Once per call site and process, whether or not the channel is shown later.
#define KAVREL_FIXME(channel, ...)                                                        \
  do {                                                                                    \
    static std::atomic<bool> kavrelFixmeShown{false};                                     \
    if (::Kavrel::Platform::TraceOn(::Kavrel::Platform::TraceChannel::channel) &&         \
        !kavrelFixmeShown.exchange(true))                                                 \
      ::Kavrel::Platform::TraceWrite("fixme", ::Kavrel::Platform::TraceChannel::channel,  \
                                     __VA_ARGS__);                                        \
  } while (0)
