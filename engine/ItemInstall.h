// The "install" kind: one installer package of an item. The entry text is the package's
// download address (relative addresses against the check list's base); "md5", "sha1"
// and "sm3" are its digests; "command" is the command line that runs it ("%1" for the
// package), else the package itself runs with "parameter". The download reports to
// the entry's downloadObserver with its observerContext.
#pragma once

#include "engine/ICheckFix.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

class ItemInstall : public ICheckFix {
 public:
  // Always 2: whether the item is installed is for its detect entries to say.
  CheckResult CheckEntry(const ConfigEntry& entry) override;
  // Downloads the package into the download folder unless a copy there already passes
  // VerifyPackage, verifies it, runs it and waits for it without a time limit. Only a
  // package from a trusted source runs: one whose configured digests all matched, or
  // one fetched over https (the server's certificate validated). 2 once the installer
  // has run, whatever it did (the item's check after the repair tells); -2 when the
  // source is not trusted, the download fails, the package does not match, or the
  // installer cannot be started. Every failure is written to the log with its reason.
  CheckResult FixEntry(const ConfigEntry& entry) override;
  // Each package downloaded and run (whatever the entries' states: their check is
  // always 2).
  CheckResult PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) override;
};

// 2 when path is an existing file (a folder does not count) whose content matches
// every digest the entry configures ("md5", "sha1", "sm3", in either letter case);
// -2 otherwise.
CheckResult VerifyPackage(const ConfigEntry& entry, Platform::WStringView path);

}  // namespace Kavrel::Assistant
