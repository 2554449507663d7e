/*
 * Checks the Win32 process layer against a host that runs the programs. Each ProcessTest gets its
 * own TempMachine. Install copies the helper program KAVREL_PROCESS_CHILD below the emulated drive
 * C. C and Out turn names into host paths. Run starts a command line through CreateProcessW and
 * waits for it. The command line names a verb for the helper (exit, signal, sleep, args, env, cwd,
 * show, echo, fds). The tests then compare exit codes, Win32 errors, or the files the helper wrote
 * into the "out" folder. A last PipeTest needs InitializeProcessRuntime called before a write to a
 * pipe without a reader, so that the write fails and the test program is not ended.
 */
#include "platform/kernel/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Environment.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Pipe.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/user/Window.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using namespace Kavrel::Platform;

// Reads the whole file as bytes. If the file cannot be opened the stream yields nothing, so the
// result is an empty string. The extra parentheses keep the first argument from being parsed as a
// function declaration.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits on NUL bytes, treating each one as the end of a part. Text after the last NUL is dropped
// and empty parts are kept. For example, "a\0\0b\0c" gives {"a", "", "b"}.
std::vector<std::string> SplitZeros(const std::string& record) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(record.substr(start, end - start));
  }
  return parts;
}

// Every test gets a fresh TempMachine, so installed programs, output files and drive contents do
// not carry over between tests.
class ProcessTest : public ::testing::Test {
 protected:
  // Puts the child program at a host path (below drive C: for emulated programs).
  void Install(const fs::path& hostFile) {
    fs::create_directories(hostFile.parent_path());
    // Overwriting lets a test install the same host file again without failing.
    fs::copy_file(KAVREL_PROCESS_CHILD, hostFile, fs::copy_options::overwrite_existing);
  }
  // The relative part uses '/' separators and names the host file, which may lack the ".exe" of
  // its Windows name.
  fs::path C(const std::string& relative) { return machine_.Machine().DriveC() / relative; }
  // The "out" folder sits under the machine root, outside drive C. Its host path is handed to the
  // helper as an argument, and the test reads the helper's record back from it.
  fs::path Out(const std::string& name) {
    fs::create_directories(machine_.Root() / "out");
    return machine_.Root() / "out" / name;
  }

  // Starts a command line and waits for it; the Win32 error, with the exit code.
  DWORD Run(std::u16string commandLine, DWORD* exitCode, const WCHAR* application = nullptr,
            const STARTUPINFOW* startup = nullptr, const WCHAR* directory = nullptr, DWORD flags = 0,
            const void* environment = nullptr) {
    STARTUPINFOW defaultStartup;
    PROCESS_INFORMATION info;
    // An empty command line is passed as null rather than as an empty buffer. The string is taken
    // by value, so the writable buffer CreateProcessW receives never changes the caller's text.
    if (!CreateProcessW(application, commandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr,
                        FALSE_, flags, environment, directory, startup ? startup : &defaultStartup, &info)) {
      // On failure exitCode is left as the caller set it, and only the Win32 error is returned.
      return GetLastError();
    }
    // Waits without a limit, so a helper that never ends hangs the test. EXPECT rather than ASSERT
    // lets both handles still be closed below.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, exitCode));
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    return ERROR_SUCCESS;
  }

  Kavrel::Test::TempMachine machine_;
};

TEST_F(ProcessTest, FindsProgramsByTheirWindowsNames) {
  // Ostrel and tool are installed without ".exe" and Prog.exe with it. The cases below show that a
  // Windows name resolves either way.
  Install(C("Dir/Ostrel"));
  Install(C("Tools/Prog.exe"));
  Install(C("Program Files/My App/tool"));
  Install(C("Windows/SysWOW64/kvsearch"));  // System32 as a 32-bit process sees it
  // The helper's own host path in its Windows form, which the case comment below calls its Z:
  // path.
  const std::u16string self = FromHostPath(KAVREL_PROCESS_CHILD);
  struct Case {
    std::u16string commandLine;
    const WCHAR* application;
    DWORD exitCode;
  } cases[] = {
      {u"C:\\Dir\\Ostrel.exe exit 3", nullptr, 3},                  // ".exe" dropped on the host
      {u"c:\\dir\\OSTREL.EXE exit 4", nullptr, 4},                  // any case
      {u"\"C:\\Tools\\Prog.exe\" exit 5", nullptr, 5},              // the file itself
      {u"C:\\Dir\\Ostrel exit 6", nullptr, 6},                      // ".exe" added, then dropped
      {u"C:\\Program Files\\My App\\tool.exe exit 7", nullptr, 7},  // unquoted, with blanks
      {u"kvsearch exit 8", nullptr, 8},                             // searched in System32
      {u"\"" + self + u"\" exit 9", nullptr, 9},                    // a host program by its Z: path
      {u"ignored exit 10", u"C:\\Dir\\Ostrel.exe", 10},             // the application name wins
  };
  for (auto& c : cases) {
    // A sentinel that no case expects, so a Run that never sets the code fails the comparison.
    DWORD code = 0xDEAD;
    EXPECT_EQ(Run(c.commandLine, &code, c.application), ERROR_SUCCESS) << Utf16ToUtf8(c.commandLine);
    EXPECT_EQ(code, c.exitCode) << Utf16ToUtf8(c.commandLine);
  }
}

TEST_F(ProcessTest, FailsWithWindowsErrorsAndLeavesTheOutputAlone) {
  Install(C("Dir/Ostrel"));
  // Install has already created Dir; the data files below are written beside Ostrel.
  fs::create_directories(C("Dir"));
  std::ofstream(C("Dir/data.exe")) << "not a program";
  // Readable and writable but never executable, which CreateProcessW reports as
  // ERROR_ACCESS_DENIED.
  fs::permissions(C("Dir/data.exe"), fs::perms::owner_read | fs::perms::owner_write);
  // Executable and starting with "MZ", so it is refused for its format rather than its
  // permissions.
  std::ofstream(C("Dir/setup.exe")) << "MZ\x90 a Windows program the host cannot run";
  fs::permissions(C("Dir/setup.exe"), fs::perms::owner_all);
  struct Case {
    std::u16string commandLine;
    const WCHAR* directory;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {u"C:\\Nowhere\\x.exe", nullptr, 0, ERROR_PATH_NOT_FOUND},
      {u"C:\\Dir\\missing.exe", nullptr, 0, ERROR_FILE_NOT_FOUND},
      {u"no-such-program-anywhere arg", nullptr, 0, ERROR_FILE_NOT_FOUND},
      {u"C:\\Dir\\data.exe", nullptr, 0, ERROR_ACCESS_DENIED},
      {u"C:\\Dir\\setup.exe /S", nullptr, 0, ERROR_BAD_EXE_FORMAT},
      {u"C:\\Dir\\Ostrel.exe exit 0", u"C:\\Dir\\Ostrel", 0, ERROR_DIRECTORY},
      {u"C:\\Dir\\Ostrel.exe exit 0", u"C:\\No\\Such", 0, ERROR_DIRECTORY},
      {u"C:\\Dir\\Ostrel.exe exit 0", nullptr, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED},
      {u"", nullptr, 0, ERROR_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    STARTUPINFOW startup;
    PROCESS_INFORMATION info;
    // Sentinel values let the checks after the call show that a failed CreateProcessW leaves
    // PROCESS_INFORMATION untouched.
    info.hProcess = info.hThread = reinterpret_cast<HANDLE>(0x5EA1);
    info.dwProcessId = info.dwThreadId = 0x5EA1;
    // A copy, because CreateProcessW gets a writable buffer. An empty line goes in as null and
    // gives ERROR_INVALID_PARAMETER.
    std::u16string line = c.commandLine;
    EXPECT_FALSE(CreateProcessW(nullptr, line.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE_,
                                c.flags, nullptr, c.directory, &startup, &info))
        << Utf16ToUtf8(c.commandLine);
    EXPECT_EQ(GetLastError(), c.error) << Utf16ToUtf8(c.commandLine);
    EXPECT_EQ(info.hProcess, reinterpret_cast<HANDLE>(0x5EA1));
    EXPECT_EQ(info.dwProcessId, 0x5EA1u);
  }
}

// What runs is decided by the file's content, never its name: a "#!" script or an ELF
// program. A Windows image or a script without its "#!" line fails with 193, also
// once the file may be executed; a downloaded file runs only after SetProgramRunnable.
TEST_F(ProcessTest, RunsScriptsAndElfProgramsWhateverTheirNameOnceRunnable) {
  fs::create_directories(C("Dl"));
  // No execute bit at all. Group may read but others may not, so the checks after
  // SetProgramRunnable show execute granted to owner and group only.
  const fs::perms readWrite = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const struct {
    const char* name;
    std::string content;  // empty: a copy of the child program (ELF)
    DWORD error;
    DWORD exitCode;
  } cases[] = {
      {"setup.exe", "#!/bin/sh\nexit 5\n", ERROR_SUCCESS, 5},
      {"tool.dat", "", ERROR_SUCCESS, 3},
      {"KaifuSetup.exe", std::string("MZ\x90\0\3\0\0\0 a Windows installer", 25), ERROR_BAD_EXE_FORMAT, 0},
      {"noline.exe", "exit 4\n", ERROR_BAD_EXE_FORMAT, 0},
      {"empty.exe", std::string(), ERROR_BAD_EXE_FORMAT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path host = C(std::string("Dl/") + c.name);
    // An empty content means a copy of the helper, except for empty.exe, which really is an empty
    // file.
    const bool elf = c.content.empty() && std::string(c.name) != "empty.exe";
    if (elf) {
      fs::copy_file(KAVREL_PROCESS_CHILD, host, fs::copy_options::overwrite_existing);
    } else {
      std::ofstream(host, std::ios::binary) << c.content;
    }
    // Set after writing, so every case starts without execute permission whatever its content.
    fs::permissions(host, readWrite);
    const std::u16string program = u"C:\\Dl\\" + Utf8ToUtf16(c.name);
    DWORD code = 0xDEAD;
    // Only the ELF copy needs " exit 3"; the script exits with 5 by itself.
    EXPECT_EQ(Run(program + (elf ? u" exit 3" : u""), &code), ERROR_ACCESS_DENIED) << "not runnable yet";

    ASSERT_EQ(SetProgramRunnable(program), ERROR_SUCCESS);
    const fs::perms granted = fs::status(host).permissions();
    EXPECT_NE(granted & fs::perms::owner_exec, fs::perms::none);
    EXPECT_NE(granted & fs::perms::group_exec, fs::perms::none);
    EXPECT_EQ(granted & fs::perms::others_exec, fs::perms::none) << "only for those who may read it";

    // The content decides the outcome only now that the file may run: a script or ELF starts, a
    // Windows image, a script without "#!", or an empty file gives 193.
    ASSERT_EQ(Run(program + (elf ? u" exit 3" : u""), &code), c.error);
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(code, c.exitCode);
    }
  }
  EXPECT_EQ(SetProgramRunnable(u"C:\\Dl\\missing.exe"), ERROR_FILE_NOT_FOUND);
  // A folder gets the same error as a missing file.
  EXPECT_EQ(SetProgramRunnable(u"C:\\Dl"), ERROR_FILE_NOT_FOUND) << "a folder is no program";
}

TEST_F(ProcessTest, ChildGetsTheArgumentsTheCommandLineSplitsInto) {
  Install(C("Dir/Ostrel"));
  const std::string out = Out("args").string();
  const std::u16string line = u"\"C:\\Dir\\Ostrel.exe\" args " + Utf8ToUtf16(out) +
                              u" \"a b\" \"\" x\\\"y C:\\path\\ \"tail\\\\\" 中文 \"q\"\"z\"";
  DWORD code = 1;
  ASSERT_EQ(Run(line, &code), ERROR_SUCCESS);
  ASSERT_EQ(code, 0u);

  std::vector<std::string> expected;
  const std::vector<std::u16string> split = SplitCommandLine(line);
  // Starting at 3 skips the program path, the "args" verb and the output path, leaving only the
  // arguments under test.
  for (std::size_t k = 3; k < split.size(); ++k) expected.push_back(Utf16ToUtf8(split[k]));
  ASSERT_EQ(expected, (std::vector<std::string>{"a b", "", "x\"y", "C:\\path\\", "tail\\", "中文", "q\"z"}));

  // The helper writes each argument NUL-terminated, then its own command line. That is why the
  // record has one entry more than the arguments.
  std::vector<std::string> record = SplitZeros(ReadAll(out));
  ASSERT_EQ(record.size(), expected.size() + 1);
  const std::string childCommandLine = record.back();
  record.pop_back();
  EXPECT_EQ(record, expected);
  // The child's own command line splits into the same arguments behind its path.
  const std::vector<std::u16string> childSplit = SplitCommandLine(Utf8ToUtf16(childCommandLine));
  ASSERT_EQ(childSplit.size(), split.size());
  EXPECT_TRUE(std::equal(split.begin() + 1, split.end(), childSplit.begin() + 1)) << childCommandLine;
  // The rebuilt program path may come back with or without ".exe" and in any case. Only the
  // arguments after it must match exactly.
  EXPECT_TRUE(EqualsNoCase(childSplit[0], u"C:\\Dir\\Ostrel") ||
              EqualsNoCase(childSplit[0], u"C:\\Dir\\Ostrel.exe"))
      << childCommandLine;
}

TEST_F(ProcessTest, ReportsExitCodes) {
  Install(C("Dir/Ostrel"));
  struct Case {
    std::u16string arguments;
    DWORD exitCode;
  } cases[] = {
      {u"exit 0", 0},     {u"exit 1", 1},
      {u"exit 255", 255}, {u"signal 11", 0xC0000005u},  // a crash reads as an access violation
      {u"signal 6", 3},                                 // abort()
  };
  for (auto& c : cases) {
    DWORD code = 0xDEAD;
    ASSERT_EQ(Run(u"C:\\Dir\\Ostrel.exe " + c.arguments, &code), ERROR_SUCCESS);
    EXPECT_EQ(code, c.exitCode) << Utf16ToUtf8(c.arguments);
  }
}

TEST_F(ProcessTest, StillActiveWhileRunningThenTerminated) {
  Install(C("Dir/Ostrel"));
  // A sleep of a minute keeps the helper running through the checks before TerminateProcess.
  std::u16string line = u"C:\\Dir\\Ostrel.exe sleep 60000";
  STARTUPINFOW startup;
  PROCESS_INFORMATION info;
  ASSERT_TRUE(
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE_, 0, nullptr, nullptr, &startup, &info));
  EXPECT_NE(info.dwProcessId, GetCurrentProcessId());
  EXPECT_EQ(GetProcessId(info.hProcess), info.dwProcessId);

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
  // The thread handle is also unsignalled while the process runs; a 10 ms wait is enough to see
  // that.
  EXPECT_EQ(WaitForSingleObject(info.hThread, 10), WAIT_TIMEOUT);

  ASSERT_TRUE(TerminateProcess(info.hProcess, 77));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  // The thread handle becomes signalled once the terminated process has ended.
  EXPECT_EQ(WaitForSingleObject(info.hThread, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 77u);
  // An ended process cannot be terminated again, and keeps its code.
  EXPECT_FALSE(TerminateProcess(info.hProcess, 5));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 77u);

  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // The closed handle value must now be rejected rather than still reading the old exit code.
  EXPECT_FALSE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTest, NoZombieRemainsWhenHandlesAreClosedEarly) {
  Install(C("Dir/Ostrel"));
  std::u16string line = u"C:\\Dir\\Ostrel.exe exit 0";
  STARTUPINFOW startup;
  PROCESS_INFORMATION info;
  ASSERT_TRUE(
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE_, 0, nullptr, nullptr, &startup, &info));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // The check relies on dwProcessId being the host pid. The /proc entry stays while an ended child
  // is unreaped, so its vanishing shows the child was reaped even though no handle was left to
  // wait on.
  const fs::path entry = "/proc/" + std::to_string(info.dwProcessId);
  // Polls for up to 1000 × 10 ms, that is 10 seconds.
  for (int i = 0; i < 1000 && fs::exists(entry); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(entry)) << "the child was not reaped";
}

TEST_F(ProcessTest, ChildInheritsTheEnvironmentUnlessGivenOne) {
  Install(C("Dir/Ostrel"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"AppPath", u"C:\\Program Files (x86)\\Kavrel"));
  const std::u16string out = Utf8ToUtf16(Out("env").string());
  struct Case {
    const char16_t* variable;
    const void* environment;
    DWORD flags;
    std::string expected;
  };
  // A UTF-16 block with "ONLY=1" and a drive entry that starts with '='. The literal's own
  // terminating NUL supplies the empty string that ends the block.
  static const char16_t block[] = u"ONLY=1\0=C:=C:\\Dir\0";
  const Case cases[] = {
      {u"AppPath", nullptr, 0, "C:\\Program Files (x86)\\Kavrel"},
      {u"SystemRoot", nullptr, 0, "C:\\Windows"},
      {u"ONLY", block, CREATE_UNICODE_ENVIRONMENT, "1"},
      {u"AppPath", block, CREATE_UNICODE_ENVIRONMENT, "<unset>"},
      {u"ONLY", "ONLY=narrow\0", 0, "narrow"},
  };
  for (const Case& c : cases) {
    DWORD code = 1;
    ASSERT_EQ(Run(u"C:\\Dir\\Ostrel.exe env " + out + u" " + c.variable, &code, nullptr, nullptr, nullptr,
                  c.flags, c.environment),
              ERROR_SUCCESS);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ReadAll(Utf16ToUtf8(out)), c.expected) << Utf16ToUtf8(c.variable);
  }
  // Deletes the variable from this process again.
  SetEnvironmentVariableW(u"AppPath", nullptr);
}

TEST_F(ProcessTest, ChildStartsInTheGivenFolderWithTheGivenShowState) {
  Install(C("Dir/Ostrel"));
  const std::u16string cwdOut = Utf8ToUtf16(Out("cwd").string());
  DWORD code = 1;
  // The folder is given in lowercase. The helper reports its host working directory, which is
  // compared after symlinks are resolved.
  ASSERT_EQ(Run(u"C:\\Dir\\Ostrel.exe cwd " + cwdOut, &code, nullptr, nullptr, u"c:\\users"), ERROR_SUCCESS);
  EXPECT_EQ(fs::path(ReadAll(Utf16ToUtf8(cwdOut))), fs::canonical(C("Users")));

  const std::u16string showOut = Utf8ToUtf16(Out("show").string());
  struct Case {
    DWORD flags;
    WORD show;
    std::string expected;
  } cases[] = {{STARTF_USESHOWWINDOW, SW_HIDE, "1 0"},
               {STARTF_USESHOWWINDOW, SW_SHOWNORMAL, "1 1"},
               {0, SW_HIDE, "0 0"}};
  for (auto& c : cases) {
    STARTUPINFOW startup;
    startup.dwFlags = c.flags;
    startup.wShowWindow = c.show;
    ASSERT_EQ(Run(u"C:\\Dir\\Ostrel.exe show " + showOut, &code, nullptr, &startup), ERROR_SUCCESS);
    EXPECT_EQ(ReadAll(Utf16ToUtf8(showOut)), c.expected);
  }
}

TEST_F(ProcessTest, StandardOutputIntoAPipeAndNoOtherHandleInherited) {
  Install(C("Dir/Ostrel"));
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));

  STARTUPINFOW startup;
  // Both output and error go to the write end, and the window is hidden.
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION info;
  std::u16string line = u"C:\\Dir\\Ostrel.exe echo \"UUID 1234\"";
  // TRUE_ is needed for the standard handles to reach the helper.
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE_, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &info));
  CloseHandle(writeEnd);  // the child holds the only write end now
  std::string output;
  char buffer[64];
  DWORD read = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr)) output.append(buffer, read);
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_EQ(output, "UUID 1234");
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);

  // The read end is still open here, yet the next child sees no descriptor of ours.
  const std::u16string fdsOut = Utf8ToUtf16(Out("fds").string());
  DWORD code = 1;
  ASSERT_EQ(Run(u"C:\\Dir\\Ostrel.exe fds " + fdsOut, &code), ERROR_SUCCESS);
  // Run passes FALSE_ for inheritance, so the open read end must not reach this helper.
  EXPECT_EQ(ReadAll(Utf16ToUtf8(fdsOut)), "0");
  CloseHandle(readEnd);

  // A standard handle that is no stream is refused.
  startup.hStdOutput = info.hProcess;
  EXPECT_FALSE(
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE_, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Without the runtime set-up a write to a pipe nobody reads would end the whole test
// program with a signal; with it the write fails as it does on Windows.
TEST(PipeTest, WritingToAPipeWhoseReaderIsGoneFailsInsteadOfEndingTheProcess) {
  // Has to run before the write below, since it provides the runtime set-up described above.
  InitializeProcessRuntime();
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  CloseHandle(readEnd);
  // Preset to 7 and the last error cleared, so the checks show what the failed WriteFile itself
  // left.
  DWORD written = 7;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(writeEnd, "data", 4, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  CloseHandle(writeEnd);
}

}  // namespace
