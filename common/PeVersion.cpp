#include "common/PeVersion.h"

#include <cstring>
#include <vector>

#include "platform/kernel/Handles.h"

namespace Kavrel {

using namespace Platform;

bool ReadFixedFileInfo(WStringView path, VS_FIXEDFILEINFO* out, PeVersionStep* failedStep) {
  const auto fail = [&](PeVersionStep step) {
    if (failedStep) *failedStep = step;
    return false;
  };
  if (failedStep) *failedStep = PeVersionStep::kNone;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return fail(PeVersionStep::kInfoSize);
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path, handle, size, block.data())) return fail(PeVersionStep::kInfo);
  const void* value = nullptr;
  DWORD length = 0;
  if (VerQueryValueW(block.data(), u"\\", &value, &length) == FALSE_) return fail(PeVersionStep::kQueryValue);
  // A root value shorter than the structure is not fixed version information; copying
  // 52 bytes from it would read past the value.
  if (length < sizeof(VS_FIXEDFILEINFO)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return fail(PeVersionStep::kQueryValue);
  }
  std::memcpy(out, value, sizeof(VS_FIXEDFILEINFO));
  return true;
}

}  // namespace Kavrel
