// A small PE image whose only content is a version resource: how the emulated computer
// gets system files (kernel32.dll) that answer the file-version API with the version of
// the Windows it emulates. Made by our own code, never copied from Windows.
#pragma once

#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct VersionImageContent {
  WORD major = 0, minor = 0, build = 0, revision = 0;  // file and product version
  bool is64Bit = false;                                // PE32+ for AMD64, else PE32
  WString fileDescription;                             // "Windows NT 基本 API 客户端 DLL", ...
  WString originalFilename;                            // "kernel32"
};

// The image's bytes: headers, and one .rsrc section with RT_VERSION 1 in language 0x0409.
std::vector<BYTE> BuildVersionImage(const VersionImageContent& content);

}  // namespace Kavrel::Platform
