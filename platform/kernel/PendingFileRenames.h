// Moves and deletes delayed until the next restart of the emulated computer, recorded
// where Windows records them: the REG_MULTI_SZ value PendingFileRenameOperations of
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager, as pairs of NT paths
// ("\??\C:\source", then "\??\C:\target", "!\??\C:\target" when the target may be
// replaced, or "" for a delete). ApplyPendingFileRenames (File.h) carries them out.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct PendingFileRename {
  WString source;  // as recorded ("\??\C:\...")
  WString target;  // as recorded; empty for a delete
};

// Appends one operation (newName empty: delete `existing`). ERROR_SUCCESS or the error of
// the path or the registry.
DWORD RecordPendingFileRename(WStringView existing, WStringView newName, bool replaceExisting);

// The recorded operations, in order (empty when there are none).
std::vector<PendingFileRename> ReadPendingFileRenames();

// The value's data <-> its pairs. Empty targets sit inside the list, so the data is
// read pair by pair up to the terminating empty source, not up to the first empty string.
std::vector<PendingFileRename> ParsePendingFileRenames(WStringView multiSz);
WString FormatPendingFileRenames(const std::vector<PendingFileRename>& operations);

// Tests: called by ApplyPendingFileRenames after the index-th operation (from 0) is
// carried out (removed false) and again once it has left the recorded list (removed
// true). nullptr, the default: nothing.
using PendingRenameStepHook = void (*)(std::size_t index, bool removed);
void SetPendingRenameStepHookForTesting(PendingRenameStepHook hook);

}  // namespace Kavrel::Platform
