// Reading, describing and putting back the places that repairs change: what the repair
// preview shows, what the repair journal keeps, and what undo writes back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/PlannedChange.h"

namespace Kavrel::Assistant {

// What the place holds now (a missing registry value or file: exists false); nullopt
// when it cannot be read, or for a package.
std::optional<PlaceState> ReadPlace(const PlannedChange& change);

// Puts `state` back: writes or deletes the registry value or file, puts the zone map
// back as it was, starts or stops the service. False when it could not; a package is
// never put back.
bool RestorePlace(const PlannedChange& change, const PlaceState& state);

// "HKCU\...\Zones\2 \ 1201", "C:\Windows\system32\drivers\etc\hosts", "service CryptSvc".
std::string DescribePlace(const PlannedChange& change);
// The state in words: "REG_DWORD 0x3 (3)", "(absent)", "812 bytes, sha256 ...", "zone 3".
std::string DescribeState(const PlannedChange& change, const std::optional<PlaceState>& state);
// "PLACE: BEFORE -> AFTER" with what the place holds now.
std::string DescribeChange(const PlannedChange& change);

// A registry key's state (kRegistryTree, kCertificate) when it holds one value and no
// subkeys.
PlaceState SingleValueKey(std::string_view valueName, std::uint32_t type, std::string_view data);

// Adding the certificate `der` to the user's store: its key, absent before and holding
// its blob after, shown under `shownName`; nullopt for bytes that are no certificate.
std::optional<PlannedChange> CertificateAddition(std::u16string_view store, std::string_view der,
                                                 std::u16string_view shownName);

// Whether the place now holds what the change said it would (for a download: a file
// that matches the digest; a package: always true, nothing to compare).
bool PlaceMatchesPlan(const PlannedChange& change);

}  // namespace Kavrel::Assistant
