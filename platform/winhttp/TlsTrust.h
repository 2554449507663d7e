// The authorities trusted for TLS: the system's, plus an optional PEM file of extra
// ones (the deployment's ca_bundle). Both HTTP transports verify servers this way
// (CurlTrustLinux.h applies it to their transfers).
#pragma once

#include <filesystem>

namespace Kavrel::Platform {

// Extra authorities for every TLS connection from now on; an empty path: none.
// A file that cannot be read adds nothing (the system's authorities still apply).
void SetExtraTrustedAuthorities(const std::filesystem::path& pemFile);
std::filesystem::path ExtraTrustedAuthorities();

}  // namespace Kavrel::Platform
