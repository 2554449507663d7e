// The signature of the page's requests: plain is an identifier followed by the
// sender's time in milliseconds since 1970; token is HMAC-SHA1(plain, key) in 40
// lower-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace AssistantServer {

enum class SignatureCheck {
  Valid,
  NoKey,            // the server has no token key: nothing is accepted
  Missing,          // no token or no plain
  WrongIdentifier,  // plain does not start with the endpoint's identifier
  BadTime,          // no time digits after the identifier
  Stale,            // the time is more than kMaxClockSkewMs away from ours
  BadToken,         // the token is not the HMAC of plain
};

constexpr int64_t kMaxClockSkewMs = 5 * 60 * 1000;

SignatureCheck CheckSignature(std::string_view key, std::string_view identifier, std::string_view token,
                              std::string_view plain, int64_t nowMs);

const char* SignatureCheckName(SignatureCheck check);

}  // namespace AssistantServer
