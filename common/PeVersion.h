// The fixed version information of a program file (the root value of its version
// resource), as several layers read it: file checks, the system's version, updates.
#pragma once

#include "platform/kernel/WinTypes.h"
#include "platform/resources/VersionInfo.h"

namespace Kavrel {

// Which call of the version API failed.
enum class PeVersionStep { kNone, kInfoSize, kInfo, kQueryValue };

// GetFileVersionInfoSizeW, GetFileVersionInfoW, then VerQueryValueW("\") into *out.
// False with the last error set and the failing step in *failedStep (when given); a
// root value shorter than the structure counts as missing (ERROR_RESOURCE_DATA_NOT_FOUND).
bool ReadFixedFileInfo(Platform::WStringView path, Platform::VS_FIXEDFILEINFO* out,
                       PeVersionStep* failedStep = nullptr);

}  // namespace Kavrel
