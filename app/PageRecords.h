// The page functions that native code calls with records of its own: the wrappers
// marshal the values as the page expects them and go through the published dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// setProgress (percent, index, ok): percent and index as VT_INT, ok as VT_BOOL. Nothing
// happens while no dialog is published.
void ReportRepairProgress(std::int32_t percent, std::int32_t index, bool ok);

}  // namespace Kavrel

namespace Kavrel {

// The page's key records (setKeyInfo / getKeyInfo): the key index goes to the page as
// VT_UI4 and the field name as a string. Nothing happens, and GetKeyInfoText answers 1,
// while no dialog is published.
void SetKeyInfoText(std::uint32_t index, Platform::WStringView field, Platform::WStringView value);
void SetKeyInfoFlag(std::uint32_t index, Platform::WStringView field, bool value);
// Copies a string value (at most kKeyInfoTextSize - 1 characters, the rest cut) and its
// terminator into `buffer` and answers 0; answers 1 and leaves the buffer as it was when
// the call fails or the page answers anything but a string.
inline constexpr size_t kKeyInfoTextSize = 256;
int GetKeyInfoText(std::uint32_t index, Platform::WStringView field, Platform::WCHAR (&buffer)[kKeyInfoTextSize]);

// Reads the key's certificate from the provider and writes sn, issuer, subject,
// usertype and date (in this order) into the key record: the first five ";" pieces of
// the summary, or five empty strings when it has fewer.
void RefreshKeyInfo(Platform::WStringView providerName, std::uint32_t index);

}  // namespace Kavrel
