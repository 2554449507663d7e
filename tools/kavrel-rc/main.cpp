// kavrel-rc --manifest <file> --output <table> [--depfile <file>] [-DVAR=value ...]
// Compiles a resource manifest (see ResourceCompiler.h) into a resource table.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "ResourceCompiler.h"

namespace fs = std::filesystem;

namespace {

// Status 2 sets bad arguments apart from compile or write failures, which return 1.
int Usage() {
  std::cerr << "usage: kavrel-rc --manifest <file> --output <table> [--depfile <file>] [-DVAR=value ...]\n";
  return 2;
}

// Escapes a path for a Make-style depfile by putting a backslash before each space and # and
// doubling each $.
std::string Escaped(const fs::path& p) {
  std::string out;
  for (char c : p.string()) {
    if (c == ' ' || c == '#') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

// Written next to the output and renamed over it, so a failed run leaves no half file.
bool WriteAtomically(const fs::path& target, const std::string& data) {
  const fs::path tmp = target.string() + ".tmp";
  {
    // The stream closes at the end of this scope, so all data is flushed before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out.write(data.data(), static_cast<std::streamsize>(data.size()))) return false;
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path manifest, output, depfile;
  std::map<std::string, std::string> vars;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option whose following argument is missing falls through to the usage error.
    if (a == "--manifest" && i + 1 < argc) {
      manifest = argv[++i];
    } else if (a == "--output" && i + 1 < argc) {
      output = argv[++i];
    } else if (a == "--depfile" && i + 1 < argc) {
      depfile = argv[++i];
    } else if (a.rfind("-D", 0) == 0 && a.find('=') != std::string::npos) {
      const size_t eq = a.find('=');
      vars[a.substr(2, eq - 2)] = a.substr(eq + 1);
    } else {
      return Usage();
    }
  }
  if (manifest.empty() || output.empty()) return Usage();

  Kavrel::Platform::ResourceTableWriter writer;
  const auto result = Kavrel::Tools::CompileManifest(manifest, vars, &writer);
  if (!result.ok) {
    std::cerr << "kavrel-rc: " << result.error << "\n";
    return 1;
  }
  std::error_code ec;
  // A failure to create the directory is not reported here; it shows up as the write failing.
  if (output.has_parent_path()) fs::create_directories(output.parent_path(), ec);
  if (!WriteAtomically(output, writer.Serialize())) {
    std::cerr << "kavrel-rc: cannot write " << output << "\n";
    return 1;
  }
  if (!depfile.empty()) {
    // Writes one rule with the output as target and each dependency, made absolute, on its own
    // continued line.
    std::string deps = Escaped(output) + ":";
    for (const auto& d : result.dependencies) deps += " \\\n  " + Escaped(fs::absolute(d));
    deps += "\n";
    if (!WriteAtomically(depfile, deps)) {
      std::cerr << "kavrel-rc: cannot write " << depfile << "\n";
      return 1;
    }
  }
  return 0;
}
