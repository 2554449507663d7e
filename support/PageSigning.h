// Signatures as the page makes them for the bank's assistant server, computed here on
// their own (not with the server's code) so that tests check one against the other.
#pragma once

#include <string>
#include <string_view>

namespace Kavrel::Test {

// The time now in milliseconds since 1970, as the page's plain texts carry it.
long long PageTimeMs();

// The HMAC-SHA1 of `plain` with `key`, in lower-case hexadecimal.
std::string PageToken(std::string_view key, std::string_view plain);

}  // namespace Kavrel::Test
