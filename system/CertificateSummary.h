// The short text the page shows for a key's certificate: five fields joined by ";",
//     sn;issuer;subject;usertype;date
// sn the serial number's bytes in hexadecimal ("%02x"), most significant first; issuer
// and subject as CryptoAPI's X.500 strings, most specific attribute first ("CN=...,
// O=..., C=CN"); usertype "1" or "2" (UserTypeOf); date "<start>到<end>" with local
// calendar dates "%d年%02d月%02d日" and the end marked ",即将过期..." when at most 90
// days (7,776,000 s) are left and ",已过期!" when none are.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::System {

inline constexpr std::int64_t kExpiryWarningSeconds = 7'776'000;

// The summary of a DER certificate at the time `now`; empty when it does not parse.
Platform::WString SummarizeCertificate(std::span<const std::uint8_t> der, std::time_t now);

// The user type of a subject text: after the first "CN", the text after the next "=";
// as many characters as it has blanks are cut from its start; "2" when the character
// at index 6 of what is left is above "7", else "1" (also when "CN" or "=" is missing
// or fewer than seven characters are left).
Platform::WString UserTypeOf(Platform::WStringView subject);

// The time left until a certificate's end, in seconds: the end read as a local time
// without daylight saving time, minus now.
std::int64_t SecondsLeft(std::time_t notAfter, std::time_t now);

}  // namespace Kavrel::System
