#include "support/ToolRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/TempMachine.h"

extern char** environ;

namespace Kavrel::Test {
namespace {
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string NameOf(const std::string& variable) { return variable.substr(0, variable.find('=')); }

// This process's environment with `added` put in, as the child gets it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& added) {
  std::vector<std::string> result;
  for (char** e = environ; *e; ++e) {
    const std::string variable = *e;
    bool replaced = false;
    for (const auto& a : added) replaced = replaced || NameOf(a) == NameOf(variable);
    if (!replaced) result.push_back(variable);
  }
  result.insert(result.end(), added.begin(), added.end());
  return result;
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ToolResult RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                   const std::vector<std::string>& env, std::optional<mode_t> mask) {
  const fs::path dir = MakeTempDir("kavrel-tool-run");
  const fs::path in = dir / "in", out = dir / "out", err = dir / "err";
  std::ofstream(in, std::ios::binary) << input;
  std::vector<std::string> argvStrings = {program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(argvStrings);
  const std::vector<std::string> envStrings = ChildEnvironment(env);
  std::vector<char*> envp = Pointers(envStrings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const mode_t previous = mask ? umask(*mask) : 0;  // inherited by the child
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  if (mask) umask(previous);
  posix_spawn_file_actions_destroy(&actions);

  ToolResult result;
  int status = 0;
  if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = ReadAll(out);
  result.err = ReadAll(err);
  fs::remove_all(dir);
  return result;
}

}  // namespace Kavrel::Test
