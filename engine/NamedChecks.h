// The checks the page runs by name rather than through a category of the check list.
// Each belongs to another module, which registers it at start-up; until it is
// registered a named check answers false, as an unknown name does.
#pragma once

#include <functional>
#include <string_view>

#include "engine/PlannedChange.h"

namespace Kavrel::Assistant {

// Answers whether what the check looks at is in order; with checkOnly false it repairs
// first where a repair exists.
using NamedCheck = std::function<bool(bool checkOnly)>;
// Appends what the check's repair would change, without changing anything; false when
// it cannot say.
using NamedCheckPlan = std::function<bool(ChangePlan& plan)>;

// The fixed names, and what their checks do:
//   "level"      the security level of the Internet, trusted-sites and restricted zones
//                (3, 2, 4): checked, or set when repairing;
//   "cache"      true in both modes; cleaning the browser cache when repairing (the
//                cleaning tells the user itself);
//   "firewall"   the Windows Firewall is on, else an enabled firewall product is
//                registered with the Security Center;
//   "antivirus"  an antivirus product registered with the Security Center is enabled and
//                up to date;
//   "winupdate"  the automatic-update state;
//   "connection" the connection state.
// Apart from "level" and "cache" they answer the same in both modes.
inline constexpr std::string_view kNamedCheckNames[] = {"level",     "cache",     "firewall",
                                                        "antivirus", "winupdate", "connection"};

// Registers the check under one of the fixed names (an empty check removes it). False,
// and nothing registered, for any other name.
bool RegisterNamedCheck(std::string_view name, NamedCheck check);

// The registered check's answer; false for a name that is not fixed or has no check.
// "cache" answers true whatever its check says, and runs it only when repairing.
bool RunNamedCheck(std::string_view name, bool checkOnly);

// Whether a check is registered under this fixed name (tools say "not available" rather
// than "failed" for the others).
bool NamedCheckRegistered(std::string_view name);

// Registers what the repair of the check under this fixed name would change (the repair
// preview); false for any other name.
bool RegisterNamedCheckPlan(std::string_view name, NamedCheckPlan plan);
// The registered plan's answer; false when none is registered or it cannot say.
bool PlanNamedCheck(std::string_view name, ChangePlan& plan);

// The program's built-in authority certificates, used for the check list's "cfca"
// category: checked, or installed when repairing. False while none is registered.
void RegisterBuiltInCertificateCheck(NamedCheck check);
bool RunBuiltInCertificateCheck(bool checkOnly);
void RegisterBuiltInCertificatePlan(NamedCheckPlan plan);
bool PlanBuiltInCertificateCheck(ChangePlan& plan);

}  // namespace Kavrel::Assistant
