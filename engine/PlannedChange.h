// A change that a repair would make to one place of the computer, described before it is
// made. The kinds describe their repairs with these (ICheckFix::PlanFix); the repair
// preview prints them and the repair journal keeps what each place held before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Kavrel::Assistant {

enum class ChangePlace : std::uint8_t {
  kRegistryValue,  // location: root and key ("HKCU\\Software\\..."), valueName, registryView
  kFile,           // location: the file's Windows path (hosts file, a replaced file)
  kZoneMapping,    // location: the site; the state is the whole zone map of the user
  kService,        // location: the service's name; the state's type is its current state
  kPackage,        // location: the package's address; downloaded and run, never undone
  kRegistryTree,   // location: root and key, registryView; the state is the key with all below it
  kZoneLevel,      // location: the zone's number; the state's type is the level's index (0-5),
                   // its data the user's key of the zone with all below it
  kCertificate,    // location: the certificate's key in the user's store, valueName: its
                   // common name; the state is that key with all below it
};
inline constexpr ChangePlace kLastChangePlace = ChangePlace::kCertificate;

// What one place holds.
struct PlaceState {
  bool exists = false;
  // The registry value's type; the zone of a site; a service's state; a zone's level.
  // For a registry value or key that is absent: how many keys at the end of its path
  // are absent too.
  std::uint32_t type = 0;
  std::string data;  // registry data, file content, a snapshot of a registry key
  bool operator==(const PlaceState&) const = default;
};

struct PlannedChange {
  ChangePlace place = ChangePlace::kRegistryValue;
  std::string location;
  std::string valueName;
  std::uint32_t registryView = 0;  // KEY_WOW64_64KEY or 0
  bool nativeFiles = false;        // a file of the real System32 (no WOW64 redirection)
  // What the place holds after the repair, when it can be said byte for byte.
  std::optional<PlaceState> after;
  // Otherwise what the repair makes of it, in words ("downloaded from ..., sha1 ...").
  std::string afterText;
  // For a file whose new content is a download: the configured digest it must match,
  // as "md5:", "sha1:" or "sm3:" and the hexadecimal digest.
  std::string afterDigest;
  // What undo cannot do itself and the user can (a package's uninstaller).
  std::string note;
};

using ChangePlan = std::vector<PlannedChange>;

}  // namespace Kavrel::Assistant
