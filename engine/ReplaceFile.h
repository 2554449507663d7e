// Putting a downloaded file in place of the file it repairs, even while that file is
// in use: then the old file is moved aside (or the whole replacement waits for the
// next restart of the computer).
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

// Replaces target by the file at downloadPath (both Windows paths).
//  S_OK (0): the download is the target now;
//  S_FALSE (1): the target is in use and cannot be moved aside; the download replaces
//  it at the next restart;
//  E_FAIL: there is no download;
//  otherwise the HRESULT of the Win32 error of the move (or of scheduling it).
// A target in use that can be renamed goes to target + ".old" (an older ".old" is
// deleted first) and that file is deleted at the next restart.
Platform::HRESULT ReplaceFileByDownload(Platform::WStringView downloadPath, Platform::WStringView target);

}  // namespace Kavrel::Assistant
