// The language index that selects one of the three string sets of the string table:
// 0 (Simplified Chinese, +0), 2 (Traditional Chinese, +20), 3 (English, +40); any other
// value adds 0. Start-up sets it to 0.
#pragma once

#include "platform/user/Messages.h"

namespace Kavrel {

int LanguageIndex();
void SetLanguageIndex(int index);

// `id` plus the offset of the language index's string set.
Platform::UINT LocalizedStringId(Platform::UINT id);
// Localized string `id` of the program's resources; empty when missing.
Platform::WString LoadLocalizedString(Platform::UINT id);

}  // namespace Kavrel
