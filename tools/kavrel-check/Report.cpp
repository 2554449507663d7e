/*
 * Turns check outcomes into the tool's two outputs: a one-line-per-check summary for people and a
 * hand-built JSON report. Both take the overall result from AllPassed, so only kFailed outcomes
 * make a run fail, while not-judged and not-available checks are shown but never counted.
 * ReadMachineFacts fills the report's machine block from the Windows version key and the
 * platform's machine root.
 */
#include "Report.h"

#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"

namespace Kavrel::CheckTool {
namespace {

using namespace Kavrel::Platform;

// Reads one REG_SZ value of the Windows NT CurrentVersion key. A missing key, another type or a
// value over 256 characters gives an empty string; trailing NULs counted in the byte size are
// trimmed.
std::string ReadNtString(const WCHAR* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return {};
  WString value(256, u'\0');
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(WCHAR));
  const bool read =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) == ERROR_SUCCESS &&
      type == REG_SZ;
  RegCloseKey(key);
  if (!read) return {};
  value.resize(bytes / sizeof(WCHAR));
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  return Utf16ToUtf8(value);
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPassed: return "passed";
    case Verdict::kFailed: return "failed";
    case Verdict::kNotJudged: return "not judged";
    case Verdict::kNotAvailable: return "not available";
  }
  // Reached only for a value outside the enumeration, which is then reported as failed.
  return "failed";
}

// Writes the quoted name, a colon and the value escaped by AppendJsonString, with no separator;
// callers add the commas.
void Field(std::string& out, const char* name, const std::string& value) {
  out += '"';
  out += name;
  out += "\": ";
  AppendJsonString(out, value);
}

}  // namespace

MachineFacts ReadMachineFacts() {
  MachineFacts facts;
  facts.windows = ReadNtString(u"ProductName");
  const std::string build = ReadNtString(u"CurrentBuild");
  // Without CurrentBuild the product name stands alone; a build of 19045 appends " (build 19045)".
  if (!build.empty()) facts.windows += " (build " + build + ")";
  facts.architecture = Machine()->Is64BitWindows() ? "x64" : "x86";
  return facts;
}

// An empty list of outcomes counts as passed.
bool AllPassed(const std::vector<CheckOutcome>& outcomes) {
  for (const CheckOutcome& outcome : outcomes)
    if (outcome.verdict == Verdict::kFailed) return false;
  return true;
}

void PrintSummary(const std::vector<CheckOutcome>& outcomes, std::ostream& out) {
  for (const CheckOutcome& outcome : outcomes) {
    // Failed checks are marked FAIL, passed ones ok, not-judged and not-available ones with
    // dashes, each padded so names line up. Example: a failed check named Proxy with no status
    // text and why "off" prints "FAIL Proxy: failed - off".
    out << (outcome.verdict == Verdict::kFailed ? "FAIL " : outcome.verdict == Verdict::kPassed ? "ok   " : "--   ")
        << outcome.name << ": " << (outcome.statusText.empty() ? VerdictName(outcome.verdict) : outcome.statusText);
    if (!outcome.why.empty()) out << " - " << outcome.why;
    out << "\n";
  }
  out << (AllPassed(outcomes) ? "All checks passed.\n" : "Some checks failed.\n");
}

std::string ReportJson(const LoadedList& list, const MachineFacts& machine, const std::string& mode,
                       const std::vector<CheckOutcome>& outcomes) {
  std::string out = "{\n  \"schemaVersion\": " + std::to_string(kReportSchemaVersion) + ",\n  \"program\": {";
  Field(out, "name", "kavrel-check");
  out += ", ";
  Field(out, "version", KAVREL_CHECK_VERSION);
  out += "},\n  \"machine\": {";
  Field(out, "windows", machine.windows);
  out += ", ";
  Field(out, "architecture", machine.architecture);
  out += "},\n  \"list\": {";
  Field(out, "address", list.address);
  out += ", ";
  Field(out, "sha256", list.sha256);
  out += "},\n  ";
  Field(out, "mode", mode);
  out += ",\n  ";
  Field(out, "result", AllPassed(outcomes) ? "passed" : "failed");
  out += ",\n  \"checks\": [";
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const CheckOutcome& check = outcomes[i];
    // Only later elements get a leading comma, keeping the array valid JSON; the entries below do
    // the same.
    out += i ? ",\n    {" : "\n    {";
    Field(out, "name", check.name);
    out += ", ";
    Field(out, "kind", check.kind);
    out += ", ";
    Field(out, "type", check.type);
    // A negative itemIndex is written as null; an index of 3 as the number 3.
    out += ", \"item\": " + (check.itemIndex >= 0 ? std::to_string(check.itemIndex) : std::string("null"));
    out += ", \"status\": " + std::to_string(check.code) + ", ";
    Field(out, "statusText", check.statusText);
    out += ", ";
    Field(out, "verdict", VerdictName(check.verdict));
    out += ", ";
    Field(out, "why", check.why);
    out += ", \"entries\": [";
    for (std::size_t j = 0; j < check.entries.size(); ++j) {
      const EntryOutcome& entry = check.entries[j];
      out += j ? ", {" : "{";
      Field(out, "subject", entry.subject);
      out += ", ";
      Field(out, "expected", entry.expected);
      out += ", \"found\": ";
      // An absent found value becomes JSON null, distinct from an empty string.
      if (entry.found) {
        AppendJsonString(out, *entry.found);
      } else {
        out += "null";
      }
      out += ", \"status\": " + std::to_string(entry.code) + "}";
    }
    out += "]}";
  }
  out += "\n  ]\n}\n";
  return out;
}

}  // namespace Kavrel::CheckTool
