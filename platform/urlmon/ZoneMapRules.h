// The pure rules of the zone map: how a URL or a site pattern splits into scheme and
// host, how a host splits into its registrable domain and the labels in front, and how
// the keys of ZoneMap\Domains and ZoneMap\Ranges match a host. No registry access.
#pragma once

#include <optional>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct ZoneUrl {
  WString scheme;             // lower case; "*" in a pattern for every scheme
  WString host;               // lower case, without user, port and path; may hold "*" in a pattern
  bool hierarchical = false;  // "scheme://..."
};

// The scheme and host of a URL or site pattern; nullopt when there is no scheme.
std::optional<ZoneUrl> ParseZoneUrl(WStringView url);

struct DomainSplit {
  WString domain;  // the registrable domain: the last two labels ("example.com"),
                   // three for country domains of the "co.uk" kind
  WString left;    // the labels in front of it, without the dot; empty for none
};
DomainSplit SplitRegistrableDomain(WStringView host);

// A dotted IPv4 address of four decimal parts.
bool IsIPv4Literal(WStringView host);

// Whether the key of Domains\<domainKey> covers host: the host itself, or (when the
// key is a registrable domain, holding a dot) a host that ends in "." + key.
// leftOut receives the labels in front of the domain ("" for the host itself).
bool DomainKeyCovers(WStringView domainKey, WStringView host, WString* leftOut);

// Whether a subkey of a domain key ("www", "*", "*.update") matches the labels in
// front of the domain: exactly, "*" for any, "*.x" for labels ending in ".x" with one
// more label in front.
bool SubkeyMatches(WStringView subkey, WStringView left);

// Whether a ":Range" text ("192.168.1.*", "10.0.0.1-50", "172.16-31.0.0") covers the
// IPv4 host: each of its four parts is a number, "*" or "low-high".
bool RangeCovers(WStringView range, WStringView host);

}  // namespace Kavrel::Platform
