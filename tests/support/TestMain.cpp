// The main of every test program: before any test runs, the process gets a machine
// root of its own in a temporary folder, so that nothing a test forgets to point
// elsewhere can reach the user's real one (~/.local/share/kavrel). Tests that need a
// fresh computer still make a TempMachine of their own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "support/TempMachine.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::filesystem::path root = Kavrel::Test::MakeTempDir("kavrel-safety-machine");
  if (root.empty()) return 2;
  setenv("KAVREL_MACHINE", root.c_str(), 1);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return result;
}
