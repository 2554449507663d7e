// kavrel-check: the check list's checks from the command line, for support staff. Loads
// the list as the program does, runs every fixed check and item as the page's check-all
// does, prints one line per check and, on request, writes a JSON report.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CheckRun.h"
#include "ListSource.h"
#include "Report.h"
#include "ReportFile.h"
#include "TerminalQuestions.h"
#include "app/CryptoNames.h"
#include "app/EngineWiring.h"
#include "app/ProcessSetup.h"
#include "common/Deployment.h"
#include "common/FeatureSwitches.h"
#include "engine/RepairJournal.h"
#include "platform/kernel/Environment.h"
#include "platform/kernel/Process.h"
#include "platform/user/Modal.h"

namespace {
using namespace Kavrel::CheckTool;

// Printed only when -h or --help is the first argument; elsewhere those words are unknown options.
const char* const kUsage =
    "kavrel-check: checks this computer against the bank's check list, as the program's\n"
    "check screen does, without changing anything.\n"
    "\n"
    "  kavrel-check [--deployment INI] [--list FILE|URL] [--report FILE|-] [--fix [--yes]]\n"
    "      Loads the check list (--list, else the program's ConfigUrl setting, else the\n"
    "      deployment's server), runs every fixed check and item and prints one line per\n"
    "      check: its name, its status and why it failed. --report writes the JSON report\n"
    "      (docs/report-schema.json; \"-\" is standard output, the summary then goes to\n"
    "      standard error). --fix repairs what failed as the page's repair-all does, then\n"
    "      checks again; the summary and the report are those of the second check.\n"
    "      A repair that needs the user's consent (a new trusted root certificate) asks\n"
    "      on the terminal; --yes consents to every such question; without a terminal\n"
    "      and without --yes it is not made, and the tool says so.\n"
    "      --deployment reads another deployment.ini than the one beside the program.\n"
    "\n"
    "  kavrel-check --fix --dry-run [OPTIONS]\n"
    "      Checks, then prints for every failing check exactly what its repair would\n"
    "      change (registry values with type and old -> new data, the hosts file,\n"
    "      zone mappings, services, replaced files with source and digest, packages\n"
    "      that would be downloaded and run), and changes nothing.\n"
    "\n"
    "  kavrel-check --journal\n"
    "      Lists the repair runs of the journal (the last 20), oldest first.\n"
    "\n"
    "  kavrel-check --undo [RUN]\n"
    "      Puts back what the last run (or RUN) replaced, newest change first, and says\n"
    "      what it could not put back (an installed package: its uninstaller). A place\n"
    "      changed again since the repair is put back all the same, and said so. A run\n"
    "      of another machine root, or whose journal was damaged or edited, is refused\n"
    "      as a whole.\n"
    "\n"
    "Exit status: 0 when every check passed, 1 when one failed, 2 when the check could\n"
    "not run (usage, the list, the report's place); the reason goes to standard error.\n";

// Exit statuses as the usage text describes them.
constexpr int kPassed = 0;
constexpr int kSomethingFailed = 1;
constexpr int kCannotRun = 2;

// Every reason the tool cannot run goes to standard error with the tool's name in front and ends
// with status 2.
int CannotRun(const std::string& message) {
  std::cerr << "kavrel-check: " << message << "\n";
  return kCannotRun;
}

struct Options {
  std::string list;
  std::string report;
  std::string deployment;
  bool fix = false;
  bool dryRun = false;
  bool yes = false;
  bool journal = false;
  bool undo = false;
  std::string undoRun;
};

// Value options need a following argument, so --list as the last word falls to the error branch; a
// repeated option keeps its last value. --undo takes the next word as its run only when it does
// not start with two dashes: "--undo 12" sets run 12, "--undo --deployment x.ini" leaves it empty.
bool ParseOptions(const std::vector<std::string_view>& args, Options& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--list" && hasValue) {
      options.list = std::string(args[++i]);
    } else if (arg == "--deployment" && hasValue) {
      options.deployment = std::string(args[++i]);
    } else if (arg == "--report" && hasValue) {
      options.report = std::string(args[++i]);
    } else if (arg == "--fix") {
      options.fix = true;
    } else if (arg == "--yes") {
      options.yes = true;
    } else if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--journal") {
      options.journal = true;
    } else if (arg == "--undo") {
      options.undo = true;
      if (hasValue && args[i + 1].substr(0, 2) != "--") options.undoRun = std::string(args[++i]);
    } else {
      error = "unknown or incomplete option \"" + std::string(arg) + "\"";
      return false;
    }
  }
  return true;
}

// What the program sets up before its first check, without its single-instance lock:
// the tool may run beside it.
void SetUpLikeTheProgram() {
  // main sets any --deployment file before calling this, in both the journal path and the check
  // path.
  Kavrel::Platform::InitializeProcessRuntime();
  Kavrel::Platform::SetEnvironmentVariable(u"AppPath", Kavrel::Platform::WStringView(Kavrel::ProgramFolder()));
  Kavrel::RegisterCryptoNames();
  Kavrel::SetStartupFeatureSwitches();
  Kavrel::WireEngineModules();
}

// Always ends with status 0, even for an empty journal; a run that cannot be undone is only marked
// with its problem.
int ListJournal() {
  const std::vector<Kavrel::Assistant::JournalRunInfo> runs = Kavrel::Assistant::ListJournalRuns();
  if (runs.empty()) std::cout << "The repair journal is empty.\n";
  for (const auto& run : runs) {
    std::cout << run.id << "  " << run.source << "  " << run.changes << (run.changes == 1 ? " change" : " changes");
    if (run.undone) std::cout << "  (undone)";
    if (!run.problem.empty()) std::cout << "  (cannot be undone: " << run.problem << ")";
    std::cout << "\n";
  }
  return kPassed;
}

// An empty id is passed on when no RUN was given. Refusal ends with status 2; any change not put
// back gives 1.
int Undo(const std::string& id) {
  Kavrel::Assistant::UndoOutcome outcome;
  std::string error;
  if (!Kavrel::Assistant::UndoRepairRun(id, outcome, error)) return CannotRun(error);
  std::cout << "Undoing repair run " << outcome.id << ", newest change first:\n";
  for (const std::string& line : outcome.restored) std::cout << "  restored " << line << "\n";
  for (const std::string& line : outcome.changedSince)
    std::cout << "  restored, although it was changed again after the repair: " << line << "\n";
  for (const std::string& line : outcome.notRestored) std::cout << "  NOT restored: " << line << "\n";
  return outcome.notRestored.empty() ? kPassed : kSomethingFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::cout << kUsage;
    return kPassed;
  }
  Options options;
  std::string error;
  if (!ParseOptions(args, options, error)) return CannotRun(error + "; see kavrel-check --help");
  // --yes is refused with --dry-run too, since a dry run repairs nothing and so asks nothing.
  if (options.dryRun && !options.fix) return CannotRun("--dry-run goes with --fix");
  if (options.yes && (!options.fix || options.dryRun)) return CannotRun("--yes goes with --fix");
  // Together with the two checks above, this leaves --deployment as the only option allowed beside
  // --journal or --undo. With both given, --journal wins.
  if ((options.journal || options.undo) && (options.fix || !options.report.empty() || !options.list.empty()))
    return CannotRun("--journal and --undo take no other options but --deployment");
  if (options.journal || options.undo) {
    // Unlike the check path below, this path does not first test that the file exists.
    if (!options.deployment.empty()) Kavrel::SetDeploymentFileForTesting(options.deployment);
    SetUpLikeTheProgram();
    return options.journal ? ListJournal() : Undo(options.undoRun);
  }

  ReportFile report;
  // Opened before the list is loaded or anything checked, so an unwritable place stops the run
  // while nothing has happened.
  if (!options.report.empty() && !report.Open(options.report, error)) return CannotRun(error + "; nothing was checked");

  if (!options.deployment.empty()) {
    if (!std::filesystem::is_regular_file(options.deployment))
      return CannotRun("no deployment file " + options.deployment);
    Kavrel::SetDeploymentFileForTesting(options.deployment);
  }
  SetUpLikeTheProgram();
  LoadedList list;
  const std::string address = options.list.empty() ? ProgramListAddress() : options.list;
  if (!LoadList(address, list, error)) return CannotRun(error);

  // The first check; with --fix its failures choose what is repaired.
  std::vector<CheckOutcome> outcomes = RunChecks();
  // When the report goes to standard output, everything meant for people goes to standard error so
  // standard output holds only the JSON.
  std::ostream& summary = options.report == "-" ? std::cerr : std::cout;
  // The dry run's report is marked mode "check", since nothing was changed.
  if (options.dryRun) {
    summary << "Check list: " << list.address << "\n";
    PrintSummary(outcomes, summary);
    PreviewRepairs(outcomes, summary);
    if (!options.report.empty() && !report.Write(ReportJson(list, ReadMachineFacts(), "check", outcomes), error))
      return CannotRun(error);
    return AllPassed(outcomes) ? kPassed : kSomethingFailed;
  }
  // When every check passed, --fix repairs nothing, yet the report below is still marked "fix".
  if (options.fix && !AllPassed(outcomes)) {
    std::string runId;
    // No window here: the questions of the repairs are put on the terminal.
    const auto questions = std::make_shared<TerminalQuestions>(ChooseQuestionMode(options.yes), std::cin, std::cerr);
    // The terminal service is in place only while the repairs run and is reset before the second
    // check.
    Kavrel::Platform::SetModalService(questions);
    {
      const Kavrel::Assistant::RepairRun run("kavrel-check");
      RepairFailures(outcomes);
      // The id is read while run still exists; the braces end run before the service is reset and
      // the checks run again.
      runId = Kavrel::Assistant::RepairRun::CurrentId();
    }
    Kavrel::Platform::SetModalService(nullptr);
    // The second check replaces the first, so the summary, report and exit status describe the
    // machine after the repairs.
    outcomes = RunChecks();
    // Declined consent questions are reported here, with the count and singular or plural wording,
    // so the user knows repairs were left unmade.
    if (questions->Unasked())
      std::cerr << "kavrel-check: " << questions->Unasked()
                << (questions->Unasked() == 1 ? " repair needs" : " repairs need")
                << " the user's consent (a new trusted root certificate) and no one could be asked: not made. "
                   "Run kavrel-check --fix on a terminal, or add --yes.\n";
    // Goes to the same stream as the summary; no line is printed when the run left no id.
    if (!runId.empty())
      (options.report == "-" ? std::cerr : std::cout)
          << "Repair journal: run " << runId << " (kavrel-check --undo " << runId << " puts it back)\n";
  }
  summary << "Check list: " << list.address << "\n";
  PrintSummary(outcomes, summary);
  // The report is written last, after the summary, so a failed write still leaves the summary
  // printed and ends with status 2.
  if (!options.report.empty() &&
      !report.Write(ReportJson(list, ReadMachineFacts(), options.fix ? "fix" : "check", outcomes), error))
    return CannotRun(error);
  // Decided by the last set of outcomes: 0 when nothing counted failed, else 1.
  return AllPassed(outcomes) ? kPassed : kSomethingFailed;
}
