// The second process of the mutex and resource tests.
//   kavrel-platform-child hold-mutex <name>   takes the mutex (initially owned), prints
//                                             "created" or "exists", then waits for
//                                             standard input to close (or a kill) and
//                                             releases it
//   kavrel-platform-child try-mutex <name>    prints "created" or "exists" and ends
//   kavrel-platform-child own-string <id>     prints string <id> of its own resources
#include <iostream>
#include <string>

#include "platform/kernel/Handles.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Text.h"
#include "platform/resources/Resources.h"

using namespace Kavrel::Platform;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const WString arg = Utf8ToUtf16(argv[2]);
  if (mode == "hold-mutex" || mode == "try-mutex") {
    HANDLE h = CreateMutexW(nullptr, mode == "hold-mutex" ? TRUE_ : FALSE_, arg.c_str());
    if (!h) {
      std::cout << "error " << GetLastError() << std::endl;
      return 1;
    }
    std::cout << (GetLastError() == ERROR_ALREADY_EXISTS ? "exists" : "created") << std::endl;
    if (mode == "hold-mutex") {
      std::string line;
      while (std::getline(std::cin, line)) {
      }
      ReleaseMutex(h);
    }
    CloseHandle(h);
    return 0;
  }
  if (mode == "own-string") {
    std::cout << Utf16ToUtf8(LoadStringText(nullptr, static_cast<UINT>(std::stoul(argv[2])))) << std::endl;
    return 0;
  }
  return 2;
}
