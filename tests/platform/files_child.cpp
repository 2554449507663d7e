// A second process for the file and environment tests.
//   hold PATH ACCESS SHARE  opens PATH (OPEN_ALWAYS) with ACCESS and SHARE given as
//                           letters r, w, d (or "-"), prints "open <last error>" and
//                           keeps the handle until its standard input closes.
//   env NAME...             prints NAME=value, or NAME! when the variable is not set.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/kernel/Environment.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Text.h"

using namespace Kavrel::Platform;

namespace {

DWORD Bits(const std::string& letters, DWORD r, DWORD w, DWORD d) {
  DWORD bits = 0;
  if (letters.find('r') != std::string::npos) bits |= r;
  if (letters.find('w') != std::string::npos) bits |= w;
  if (letters.find('d') != std::string::npos) bits |= d;
  return bits;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "hold") {
    const WString path = Utf8ToUtf16(argv[2]);
    HANDLE file = CreateFileW(path.c_str(), Bits(argv[3], GENERIC_READ, GENERIC_WRITE, DELETE),
                              Bits(argv[4], FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE), nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::printf("open %u\n", file == INVALID_HANDLE_VALUE ? GetLastError() : 0u);
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "env") {
    for (int i = 2; i < argc; ++i) {
      auto value = GetEnvironmentVariable(Utf8ToUtf16(argv[i]));
      if (value)
        std::printf("%s=%s\n", argv[i], Utf16ToUtf8(*value).c_str());
      else
        std::printf("%s!\n", argv[i]);
    }
    return 0;
  }
  return 2;
}
