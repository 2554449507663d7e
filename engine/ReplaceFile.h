// Putting a downloaded file in place of the file it repairs, even while that file is
// in use: then the old file is moved aside (or the whole replacement waits for the
// next restart of the computer).
//
// The replacement survives a crash at any point: the new content is written beside the
// target under a temporary name and flushed, then renamed over the target in one step,
// so the target always holds either the whole old file or the whole new one.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

// Replaces target by the file at downloadPath (both Windows paths).
//  S_OK (0): the download is the target now;
//  S_FALSE (1): the target is in use and cannot be moved aside; the download replaces
//  it at the next restart;
//  E_FAIL: there is no download;
//  otherwise the HRESULT of the Win32 error of the move (or of scheduling it).
// A download in the target's folder is renamed over it; one elsewhere is first copied
// to target + ".partial" (the copy is deleted on failure, the download on success; with
// S_FALSE the copy is what moves at the restart).
// On failure the download stays where it was.
// A target in use that can be renamed goes to target + ".old" (an older ".old" is
// deleted first) and that file is deleted at the next restart.
Platform::HRESULT ReplaceFileByDownload(Platform::WStringView downloadPath, Platform::WStringView target);

// The points between the steps of a replacement, in the order they are passed.
enum class ReplaceStep {
  kCopying,     // another piece of a download from another folder is in the ".partial" file
  kStaged,      // the new content is complete beside the target
  kFlushed,     // ... and on disk
  kMovedAside,  // a target that could not be replaced in one step is now ".old"
  kReplaced,    // the new content holds the target's name, on disk
  kDone,        // the download copied from another folder is deleted
};
// Tests: called at each point of every replacement (nullptr, the default: nothing).
using ReplaceStepHook = void (*)(ReplaceStep step);
void SetReplaceStepHookForTesting(ReplaceStepHook hook);

}  // namespace Kavrel::Assistant
