/*
 * Maps an item's check result to the status code the check screen shows. For a "safe" or "sign"
 * item that checks as not installed, it also looks for the older product that item replaces, by
 * building a throwaway item of two file detects and checking it like any configured item.
 */
#include "engine/PageStatus.h"

#include <string>

#include "engine/CheckResult.h"
#include "engine/Executor.h"

namespace Kavrel::Assistant {
namespace {

struct OlderProductFile {
  const char* path;
  const char* version;
};

// The files of the products that "safe" and "sign" items replace. Both files of one
// product present, whatever their versions, means it is installed in an older form.
constexpr OlderProductFile kOlderSafeProduct[] = {
    {"%SystemRoot%\\system32\\Kavrel-Drelt\\npPavrikX-Drelt.dll", "1.0.0.2"},
    {"%SystemRoot%\\system32\\Kavrel-Drelt\\PavrikX-Drelt.dll", "1.0.0.2"},
};
constexpr OlderProductFile kOlderSignProduct[] = {
    {"%SystemRoot%\\system32\\Kavrelsign-Drelt\\npTessmor-Drelt.dll", "1.0.0.3"},
    {"%SystemRoot%\\system32\\Kavrelsign-DreltNew\\netVelmora-Drelt.exe", "1.0.0.2"},
};

bool OlderProductPresent(const OlderProductFile (&files)[2]) {
  ConfigItem older;
  for (const OlderProductFile& file : files) {
    ConfigEntry detect;
    detect.text = file.path;
    detect.SetAttribute("dtype", "file");
    detect.SetAttribute("version", file.version);
    older.detects.push_back(std::move(detect));
  }
  const std::int32_t code = CheckItemEntries(older, false);
  // Both "in order" and "outdated" count as present, so a file below the listed version still
  // marks the older product as installed.
  return code == kCheckInOrder || code == kCheckOutdated;
}

}  // namespace

std::int32_t PageStatusFromCheck(CheckResult itemCheck) {
  switch (itemCheck) {
    case kCheckInOrder:
      return kStatusInstalled;
    case kCheckAddOnDisabled:
      return kStatusDisabled;
    case kCheckOutdated:
      return kStatusUpgradeAvailable;
    default:
      return kStatusNotInstalled;
  }
}

std::int32_t ItemPageStatus(ConfigItem& item) {
  const std::int32_t status = PageStatusFromCheck(CheckItem(item));
  // Only a not-installed result is worth the extra file checks; the flag is compared exactly.
  if (status != kStatusNotInstalled) return status;

  const std::string& flag = item.GetAttribute("flag");
  if (flag == "safe" && OlderProductPresent(kOlderSafeProduct)) return kStatusUpgradeAvailable;
  if (flag == "sign" && OlderProductPresent(kOlderSignProduct)) return kStatusUpgradeAvailable;
  return status;
}

}  // namespace Kavrel::Assistant
