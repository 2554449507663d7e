// Fuzzes the PE resource reader and the version-block walker with arbitrary bytes:
// from memory, and from a file through the version API as GetPEVersion uses it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/resources/PeFile.h"
#include "platform/resources/VersionInfo.h"

using namespace Kavrel::Platform;

namespace {

constexpr WORD kRtVersion = 16;
std::filesystem::path g_machine;
std::filesystem::path g_file;
WString g_windowsFile;

void RemoveMachine() {
  std::error_code ec;
  std::filesystem::remove_all(g_machine, ec);
}

void QueryAll(std::span<const BYTE> block) {
  static const char16_t* const kPaths[] = {u"\\", u"\\StringFileInfo\\080404b0\\FileVersion",
                                           u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904B0\\ProductName"};
  for (const char16_t* path : kPaths) {
    std::span<const BYTE> value;
    DWORD len = 0;
    if (QueryVersionValue(block, path, &value, &len)) {
      // Touch every byte of the answer: out-of-range views show up here.
      volatile BYTE sink = 0;
      for (BYTE b : value) sink = sink ^ b;
      (void)sink;
    }
  }
}

void Resources(const PeFile& pe) {
  std::vector<ResourceId> types;
  if (pe.EnumResourceTypes(&types) != ERROR_SUCCESS) return;
  if (types.size() > 8) types.resize(8);
  for (const ResourceId& type : types) {
    std::vector<ResourceId> names;
    if (pe.EnumResourceNames(type, &names) != ERROR_SUCCESS) continue;
    if (names.size() > 8) names.resize(8);
    for (const ResourceId& name : names) {
      std::vector<WORD> languages;
      pe.EnumResourceLanguages(type, name, &languages);
      if (languages.size() > 4) languages.resize(4);
      for (WORD language : languages) {
        PeResource resource;
        std::vector<BYTE> data;
        if (pe.FindResource(type, name, language, &resource) == ERROR_SUCCESS) pe.LoadResource(resource, &data);
      }
    }
  }
  PeResource resource;
  pe.FindResource(ResourceId(u"CSS"), ResourceId(u"#200"), std::nullopt, &resource);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A private emulated computer; the input file is reached through Z:, the host's root.
  char machine[] = "/tmp/pe-fuzz-machine-XXXXXX";
  if (!mkdtemp(machine)) std::abort();
  setenv("KAVREL_MACHINE", machine, 1);
  g_machine = machine;
  std::atexit(RemoveMachine);
  g_file = g_machine / "input.dll";
  g_windowsFile = u"Z:" + Utf8ToUtf16(g_file.string());
  for (char16_t& c : g_windowsFile)
    if (c == u'/') c = u'\\';
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const BYTE> bytes(data, size);

  PeFile pe;
  bool hasVersion = false;
  if (pe.Load(MemoryByteSource(bytes)) == ERROR_SUCCESS) {
    PeResource version;
    std::vector<BYTE> block;
    if (pe.FindResource(kRtVersion, VS_VERSION_INFO, std::nullopt, &version) == ERROR_SUCCESS &&
        pe.LoadResource(version, &block) == ERROR_SUCCESS) {
      hasVersion = true;
      QueryAll(block);
    }
    Resources(pe);
  }
  // The input as a version block of its own.
  QueryAll(bytes);

  // Images with a version resource also go the file way, as GetPEVersion takes it
  // (the emulated file system is slow next to memory, so only these).
  if (!hasVersion) return 0;
  {
    std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  DWORD handle = 0;
  const DWORD infoSize = GetFileVersionInfoSizeW(g_windowsFile, &handle);
  if (infoSize != 0) {
    std::vector<BYTE> info(infoSize);
    if (GetFileVersionInfoW(g_windowsFile, handle, infoSize, info.data())) {
      const void* value = nullptr;
      DWORD len = 0;
      if (VerQueryValueW(info.data(), u"\\", &value, &len) && len >= sizeof(VS_FIXEDFILEINFO)) {
        VS_FIXEDFILEINFO fixed;
        std::memcpy(&fixed, value, sizeof fixed);
      }
    }
  }
  return 0;
}
