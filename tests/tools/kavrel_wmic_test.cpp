// kavrel-wmic, the emulated computer's WMIC.exe: found by Windows' program search as
// "wmic", its table for "csproduct get", and its errors.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/kernel/File.h"
#include "platform/kernel/Pipe.h"
#include "platform/kernel/Process.h"
#include "support/TempMachine.h"
#include "support/ToolRun.h"

namespace {
using namespace Kavrel::Platform;

Kavrel::Test::ToolResult RunWmic(const std::vector<std::string>& args) {
  return Kavrel::Test::RunTool((Kavrel::Test::BinDir() / "kavrel-wmic").string(), args, "", {});
}

// The machine's product UUID as the WMI class reports it (upper case), empty without DMI.
std::string MachineUuid() {
  std::string uuid;
  // A missing or unreadable DMI file leaves uuid empty, and the table then shows an empty cell.
  std::ifstream("/sys/class/dmi/id/product_uuid") >> uuid;
  // Goes through unsigned char because std::toupper needs a value representable as one, and a
  // plain char may be negative.
  for (char& c : uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return uuid;
}

// Pads text with blanks up to width. Callers pass a width at least as large as the text.
std::string Column(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); }

TEST(KavrelWmic, CsproductGetPrintsWmicsTable) {
  Kavrel::Test::TempMachine machine;
  const std::string uuid = MachineUuid();
  // WMIC makes each column two wider than its longest cell. A 36-character UUID gives 38; an empty
  // one gives max(4, 0) + 2 = 6.
  const std::size_t width = std::max<std::size_t>(4, uuid.size()) + 2;
  const auto r = RunWmic({"csproduct", "get", "UUID"});
  EXPECT_EQ(r.status, 0);
  // Each row ends with "\r\r\n", and a blank row closes the table.
  EXPECT_EQ(r.out, Column("UUID", width) + "\r\r\n" + Column(uuid, width) + "\r\r\n\r\r\n");
  // Names without case, spelled as the class spells them, columns in name order.
  const auto two = RunWmic({"csproduct", "get", "uuid,Vendor"});
  EXPECT_EQ(two.status, 0);
  // The header line, up to its first '\r', begins with UUID. So the lower-case "uuid" came out in
  // the class's spelling and sorted first.
  EXPECT_EQ(two.out.substr(0, two.out.find('\r')).find("UUID"), 0u);
  EXPECT_NE(two.out.find("Vendor"), std::string::npos);
}

TEST(KavrelWmic, OtherQueriesAnswerWmicsErrors) {
  Kavrel::Test::TempMachine machine;
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"bios", "get", "SerialNumber"}, "bios - Alias not found.\r\r\n"},
      {{"csproduct", "list"}, "Invalid GET Expression.\r\r\n"},
      {{"csproduct", "get", "Colour"}, "Description = Invalid query"},
  };
  for (const auto& c : cases) {
    const auto r = RunWmic(c.args);
    EXPECT_NE(r.status, 0) << c.args[0];
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

TEST(KavrelWmic, WindowsFindsItAsWmic) {
  Kavrel::Test::TempMachine machine;
  SECURITY_ATTRIBUTES inherit{};
  // The pipe handles are inheritable and CreateProcessW is told to inherit, so the child writes
  // both output streams into writeEnd.
  inherit.bInheritHandle = TRUE_;
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  STARTUPINFOW startup{};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  std::u16string command = u"wmic csproduct get UUID";
  // With no application name, the first token, "wmic", is what the program search looks for. The
  // command line buffer must be writable, hence the u16string's data().
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE_, 0, nullptr, nullptr, &startup, &process))
      << GetLastError();
  // The parent closes its own write end, so ReadFile stops returning data once the child has
  // exited, which ends the loop below.
  CloseHandle(writeEnd);
  std::string output;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(output.rfind("UUID", 0), 0u) << output;
  CloseHandle(process.hProcess);
  CloseHandle(readEnd);
}

}  // namespace
