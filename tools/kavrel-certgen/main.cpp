// kavrel-certgen <folder>
// Writes the stand-in authority certificates (StandIns.h) into the folder, one DER file
// <name>.cer each. Every run makes new keys: only names, issuers, validity and key kinds
// are fixed, never thumbprints.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "StandIns.h"

namespace fs = std::filesystem;

namespace {

// Written beside the target and renamed over it, so an interrupted build leaves no half file.
bool WriteFile(const fs::path& target, const std::string& data) {
  const fs::path tmp = target.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out.write(data.data(), static_cast<std::streamsize>(data.size()))) return false;
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kavrel-certgen <folder>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::map<std::string, Kavrel::Test::MadeCertificate> made;
  for (const auto& standIn : Kavrel::Tools::StandIns()) {
    const Kavrel::Test::MadeCertificate* issuer = nullptr;
    if (!standIn.issuer.empty()) {
      auto it = made.find(standIn.issuer);
      if (it == made.end()) {
        std::cerr << "kavrel-certgen: " << standIn.file << ": issuer " << standIn.issuer << " comes later\n";
        return 1;
      }
      issuer = &it->second;
    }
    std::string error;
    auto certificate = Kavrel::Test::MakeCertificate(standIn.model, issuer, &error);
    if (!certificate) {
      std::cerr << "kavrel-certgen: " << standIn.file << ": " << error << "\n";
      return 1;
    }
    if (!WriteFile(folder / (standIn.file + ".cer"), certificate->der)) {
      std::cerr << "kavrel-certgen: cannot write " << (folder / (standIn.file + ".cer")) << "\n";
      return 1;
    }
    made.emplace(standIn.file, std::move(*certificate));
  }
  return 0;
}
