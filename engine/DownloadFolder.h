// Where installer packages are downloaded to and kept.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

// With the feature switch kSwitchDownloadFolder set (start-up sets it): the folder
// "Download" in the program's folder, created when missing; otherwise the user's
// temporary folder. A Windows path without a trailing backslash; empty when the folder
// is missing and cannot be created.
Platform::WString DownloadFolder();

}  // namespace Kavrel::Assistant
