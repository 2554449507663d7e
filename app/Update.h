// The program's update of itself, from the check list's application record ("appinfo"):
// its detect entries say whether this copy is current, its installer entries bring it up
// to date, and its attribute "imperative" makes the update mandatory. The update runs on
// a detached thread of its own, installs through the engine's install procedure (so the
// package passes the same checks as any other: a configured digest that matched, or an
// https address with a validated certificate; and on a deployment with a signing key the
// list itself only loads when signed), reports its download to the page as the progress
// of index -1, and then restarts the program, whatever the outcome.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/Variant.h"
#include "engine/ConfigDocument.h"
#include "net/Download.h"

namespace Kavrel {

// Whether the record asks for an update: its detect entries, checked in order by the
// kinds their "dtype" names, stopping at the first failure, give anything but 2 (a
// deviation, a kind without handler, or present but outdated). A record without detect
// entries (no check list loaded) is current. *mandatory (when given) is set from
// "imperative": "true" or "1" in any letter case.
bool IsUpdateNeeded(Assistant::ConfigItem& record, bool* mandatory);
bool IsMandatoryUpdate(std::string_view imperative);

// The update routine: installs the record of the process-wide check list with
// UpdateProgressObserver and context 0, then RestartApp. Runs on its own thread.
void RunUpdate();

// The download observer of the update: reports a record's percent to the page's
// setProgress (percent, -1, ok) when it is 0 or differs from the last reported one by 2
// or more, and then keeps it as the last reported one (process-wide, never reset, shared
// by every update run). Never cancels the download.
bool UpdateProgressObserver(const Network::DownloadProgress* progress);
// The last percentage reported (0 at start).
std::int32_t LastUpdatePercent();

// check_update (report when current): see UpdateCommand.cpp.
VARIANT CheckUpdateCommand(const VARIANT& reportWhenCurrent);

}  // namespace Kavrel
