// The "cfca" kind: the five CFCA authority certificates (engine/CfcaCertificates.h) in
// the current user's stores, each identified by its exact organization. It works on the
// whole set at the start of a check or repair; single entries it cannot check or repair.
#pragma once

#include "engine/ICheckFix.h"

namespace Kavrel::Assistant {

class CheckFixCFCA : public ICheckFix {
 public:
  // 2 when all five are present, else -2 (at the first missing one).
  CheckResult BeginCheck() override;
  // Adds the missing ones in order, stopping at the first failure: -4 when the user
  // declined the root certificate, -2 for any other failure; 2 when all are there.
  CheckResult BeginFix() override;
  // Each missing certificate's key in the user's store, up to the first that cannot be
  // added.
  CheckResult PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) override;
  CheckResult CheckEntry(const ConfigEntry& entry) override { return CannotCheckOrFix(entry); }
  CheckResult FixEntry(const ConfigEntry& entry) override { return CannotCheckOrFix(entry); }
};

}  // namespace Kavrel::Assistant
