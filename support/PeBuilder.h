// Builds small but well-formed PE32 and PE32+ images for tests: headers, a code section
// and a resource section holding any resources, including a version resource. Tests make
// their fixtures with it (and patch its bytes for hostile cases) instead of checking in
// binaries.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/WinTypes.h"
#include "platform/resources/PeFile.h"

namespace Kavrel::Test {

using Platform::BYTE;
using Platform::DWORD;
using Platform::WORD;

// What goes into a VS_VERSIONINFO resource.
struct VersionResourceContent {
  DWORD fileVersionMS = 0;
  DWORD fileVersionLS = 0;
  DWORD productVersionMS = 0;
  DWORD productVersionLS = 0;
  WORD language = 0x0804;  // StringFileInfo table and Translation: language ...
  WORD codePage = 1200;    // ... and code page (Unicode)
  std::vector<std::pair<std::u16string, std::u16string>> strings;  // e.g. {u"FileVersion", u"1.2.3.4"}
};

// The VS_VERSIONINFO bytes: fixed information, StringFileInfo and VarFileInfo.
std::vector<BYTE> BuildVersionResource(const VersionResourceContent& content);

// A version a.b.c.d as the two words of VS_FIXEDFILEINFO.
constexpr DWORD VersionMS(WORD a, WORD b) { return (DWORD{a} << 16) | b; }
constexpr DWORD VersionLS(WORD c, WORD d) { return (DWORD{c} << 16) | d; }

// A built image and where its parts lie, for tests that damage it on purpose.
struct PeImage {
  std::vector<BYTE> bytes;
  std::size_t peHeaderOffset = 0;    // "PE\0\0"
  std::size_t optionalHeaderOffset = 0;
  std::size_t sectionTableOffset = 0;
  std::size_t resourceFileOffset = 0;  // start of the resource section's data in the file
  DWORD resourceRva = 0;
  std::size_t resourceSize = 0;
  // File offsets of the IMAGE_RESOURCE_DATA_ENTRY records, in the order the resources
  // were added.
  std::vector<std::size_t> dataEntryOffsets;
};

class PeBuilder {
 public:
  explicit PeBuilder(bool is64Bit) : is64Bit_(is64Bit) {}

  PeBuilder& AddResource(const Platform::ResourceId& type, const Platform::ResourceId& name, WORD language,
                         std::vector<BYTE> data);
  // A version resource (RT_VERSION, id 1) with file and product version a.b.c.d.
  PeBuilder& AddVersion(WORD a, WORD b, WORD c, WORD d, WORD language = 0x0804);
  // Without a resource table at all (no data directory entry, no section).
  PeBuilder& WithoutResourceSection() {
    resourceSection_ = false;
    return *this;
  }

  PeImage Build() const;

 private:
  struct Resource {
    Platform::ResourceId type;
    Platform::ResourceId name;
    WORD language;
    std::vector<BYTE> data;
  };
  bool is64Bit_;
  bool resourceSection_ = true;
  std::vector<Resource> resources_;
};

// Little-endian patching of built images.
void PutLe16(std::vector<BYTE>& bytes, std::size_t offset, WORD value);
void PutLe32(std::vector<BYTE>& bytes, std::size_t offset, DWORD value);
DWORD GetLe32(const std::vector<BYTE>& bytes, std::size_t offset);

// Writes bytes to a host file (replacing it); false on failure.
bool WriteBytes(const std::filesystem::path& path, const std::vector<BYTE>& bytes);

}  // namespace Kavrel::Test
