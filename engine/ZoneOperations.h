// The browser-zone operations of the check kinds and of the named check "level": the
// zone of a site, mapping a site to a zone, and the security levels of the zones, as
// indices into the templates custom, low, medium-low, medium, medium-high, high (0-5).
#pragma once

#include <cstdint>

#include "engine/PlannedChange.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

// The zone of the site (0-4), or -1 when it cannot be determined. The machine-wide
// site lists (HKLM ...\ZoneMap\Domains and EscDomains) are deleted first when this
// process may change them, so that only the user's lists count.
std::int32_t ZoneOfUrl(Platform::WStringView site);

// Maps the site to the zone (flags 0, or 1 to remove it); flags other than 0 and 1
// fail at once. A site already in another zone is moved; a zone that requires
// https for its sites takes an http site too (the requirement is lifted while it is
// added).
bool MapSiteToZone(Platform::WStringView site, std::uint32_t zone, std::uint32_t flags);

// The zone's current and recommended levels. E_POINTER when both are null; a zone
// outside 0-4 counts as 3. A template that is not one of the six leaves its output as
// it was.
Platform::HRESULT GetZoneLevels(std::uint32_t zone, std::int32_t* current, std::int32_t* recommended);
// Sets the zone's level (an index outside 0-5 keeps the template) and copies the
// template's policies into the zone; the result of the last step done.
Platform::HRESULT SetZoneLevel(std::uint32_t zone, std::int32_t index);

// The named check "level": the Internet, Trusted sites and Restricted sites zones (3,
// 2, 4) have their recommended levels; when repairing, each that has not is set to it.
// A zone that cannot be read is passed over. Each zone's records are journaled before
// it is set.
bool CheckSecurityLevels(bool checkOnly);
// What repairing "level" would change: each of those zones not at its recommended level,
// the user's records of the zone and the level it is set to. True (always: a zone that
// cannot be read is left alone by the repair too).
bool PlanSecurityLevels(ChangePlan& plan);

}  // namespace Kavrel::Assistant
