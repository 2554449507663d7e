// The repairs that are no kind of the check list (the zones' security levels, the
// program's built-in certificates), as wired: each says in advance exactly what it will
// change, the repair journal keeps what it replaces, and undo puts the registry back as
// it was, while a certificate that was there before the repair stays.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Wiring.h"
#include "engine/BuiltInCertificates.h"
#include "engine/Certificates.h"
#include "engine/ChangePlaces.h"
#include "engine/NamedChecks.h"
#include "engine/RepairJournal.h"
#include "engine/ZoneOperations.h"
#include "platform/registry/Registry.h"
#include "platform/urlmon/Zones.h"
#include "platform/user/Modal.h"
#include "support/RegistryExport.h"
#include "support/TempMachine.h"

namespace Kavrel {
namespace {

using namespace Kavrel::Assistant;
using namespace Kavrel::Platform;

// The user answers yes to a new trusted root.
class SayYes : public IModalService {
 public:
  // Any confirmation is answered yes, so a new root certificate is accepted.
  int Show(const ModalRequest&) override { return IDYES; }
};

// `breakIt` puts the machine into a state the check rejects, `plan` lists the changes the repair
// would make, `run` checks or repairs depending on its flag, and `changes` is the expected plan
// size.
struct RepairCase {
  const char* what;
  std::function<void()> breakIt;
  std::function<bool(ChangePlan&)> plan;
  std::function<bool(bool checkOnly)> run;
  std::size_t changes;
};

// The certificate case adds one built-in certificate first, so the plan holds every built-in
// certificate but that one.
std::vector<RepairCase> Cases() {
  return {
      {"level: the Internet zone lowered to low, the restricted zone to medium",
       [] {
         ASSERT_TRUE(SUCCEEDED(SetZoneLevel(URLZONE_INTERNET, 1)));
         ASSERT_TRUE(SUCCEEDED(SetZoneLevel(URLZONE_UNTRUSTED, 3)));
       },
       [](ChangePlan& plan) { return PlanNamedCheck("level", plan); },
       [](bool checkOnly) { return RunNamedCheck("level", checkOnly); }, 2},
      {"certificates: all but one, which the user already has",
       [] { ASSERT_EQ(AddCertificate(LoadCertificateResource(u"OPERATIONCA"), u"CA"), S_OK); },
       [](ChangePlan& plan) { return PlanBuiltInCertificateCheck(plan); },
       [](bool checkOnly) { return RunBuiltInCertificateCheck(checkOnly); },
       BuiltInCertificates().size() - 1},
  };
}

// A text snapshot of the current user's Software key, compared before the repair and after undo.
std::string ExportUser() { return Kavrel::Test::ExportRegistryKey(HKEY_CURRENT_USER, u"Software"); }

TEST(NamedRepairPlans, ThePreviewIsTheRepairAndUndoPutsTheRegistryBack) {
  SetModalService(std::make_shared<SayYes>());
  for (RepairCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh machine and fresh wiring, so the first case's repair cannot satisfy
    // the second's check.
    Kavrel::Test::TempMachine machine;
    WireModules();
    c.breakIt();
    ASSERT_FALSE(c.run(true));

    ChangePlan plan;
    ASSERT_TRUE(c.plan(plan));
    ASSERT_EQ(plan.size(), c.changes);
    // Every planned place must be readable and must not already hold its planned value, which
    // makes the plan exactly the set of changes.
    for (const PlannedChange& change : plan) {
      ASSERT_TRUE(ReadPlace(change)) << DescribePlace(change);
      EXPECT_FALSE(PlaceMatchesPlan(change)) << DescribeChange(change);
    }
    // The snapshot is taken after breaking, so undo must return to the broken state, including any
    // pre-existing certificate.
    const std::string before = ExportUser();

    {
      // Scoping the RepairRun to the repair alone keeps the later planning and check-only calls
      // outside it.
      const RepairRun run("test");
      ASSERT_TRUE(c.run(false));
    }
    for (const PlannedChange& change : plan) EXPECT_TRUE(PlaceMatchesPlan(change)) << DescribeChange(change);
    EXPECT_TRUE(c.run(true));
    ChangePlan again;
    ASSERT_TRUE(c.plan(again));
    // The message, and with it front(), is only evaluated when the plan is not empty.
    EXPECT_TRUE(again.empty()) << DescribeChange(again.front());

    UndoOutcome outcome;
    std::string error;
    ASSERT_TRUE(UndoRepairRun("", outcome, error)) << error;
    // Each replaced value comes back, none is reported as changed since, and the check fails again
    // afterwards.
    EXPECT_EQ(outcome.restored.size(), c.changes);
    EXPECT_TRUE(outcome.changedSince.empty());
    EXPECT_TRUE(outcome.notRestored.empty());
    EXPECT_EQ(ExportUser(), before);
    EXPECT_FALSE(c.run(true));
  }
  SetModalService(nullptr);
}

TEST(NamedRepairPlans, ADeclinedRootLeavesNothingForUndoToTakeAway) {
  Kavrel::Test::TempMachine machine;
  WireModules();
  // With no modal service the root prompt is declined, so the repair reports failure.
  SetModalService(nullptr);  // headless: a new root is declined
  const std::string before = ExportUser();
  {
    const RepairRun run("test");
    EXPECT_FALSE(RunBuiltInCertificateCheck(false));
  }
  // The intermediate authorities went in; no root did.
  ChangePlan left;
  ASSERT_TRUE(PlanBuiltInCertificateCheck(left));
  ASSERT_FALSE(left.empty());
  // Every change still planned is under a Root location, which shows only the roots were left out.
  for (const PlannedChange& change : left)
    EXPECT_NE(change.location.find("\\Root\\"), std::string::npos) << change.location;
  UndoOutcome outcome;
  std::string error;
  ASSERT_TRUE(UndoRepairRun("", outcome, error)) << error;
  // Undoing a partial run leaves nothing unrestored and returns the registry to its snapshot.
  EXPECT_TRUE(outcome.notRestored.empty());
  EXPECT_EQ(ExportUser(), before);
}

TEST(NamedRepairPlans, DescribesTheLevelsInWords) {
  Kavrel::Test::TempMachine machine;
  WireModules();
  // Only the Internet zone is moved, so the plan has a single entry. Its text names the zone by
  // number and name and gives both levels in words.
  ASSERT_TRUE(SUCCEEDED(SetZoneLevel(URLZONE_INTERNET, 1)));
  ChangePlan plan;
  ASSERT_TRUE(PlanNamedCheck("level", plan));
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(DescribeChange(plan[0]), "security level of zone 3 (Internet): level low -> level medium-high");
}

}  // namespace
}  // namespace Kavrel
