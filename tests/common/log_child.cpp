// A program that writes to its own log (Log.log beside it), for the log tests:
//   write TEXT...                  one line per text; exit 1 when a line failed
//   hold TEXT READY RELEASE        one line, then creates READY and keeps the log open
//                                  until RELEASE exists
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/LogFile.h"

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  if (mode == "write") {
    int failed = 0;
    for (int k = 2; k < argc; ++k) {
      if (!Kavrel::WriteLog(argv[k])) failed = 1;
    }
    return failed;
  }
  if (mode == "hold" && argc == 5) {
    if (!Kavrel::WriteLog(argv[2])) return 1;
    std::ofstream(argv[3]) << "ready";
    for (int i = 0; i < 6000 && !std::filesystem::exists(argv[4]); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  return 101;
}
