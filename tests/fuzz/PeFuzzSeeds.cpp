// Writes the seed corpus of pe_fuzz into the folder named on the command line.
#include <cstdio>
#include <string>

#include "support/PeBuilder.h"

using namespace Kavrel::Test;
using Kavrel::Platform::ResourceId;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pe_fuzz_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);

  VersionResourceContent content;
  content.fileVersionMS = VersionMS(1, 2);
  content.fileVersionLS = VersionLS(3, 4);
  content.strings = {{u"FileVersion", u"1.2.3.4"}, {u"ProductName", u"Kavrel"}};
  const std::vector<BYTE> version = BuildVersionResource(content);

  int written = 0;
  auto write = [&](const std::string& name, const std::vector<BYTE>& bytes) {
    if (WriteBytes(folder / name, bytes)) ++written;
  };
  // Each image shape is built once as a 32-bit and once as a 64-bit image. That gives six files
  // plus the block, seven in all, and the exit code is 1 unless all seven were written.
  for (bool is64 : {false, true}) {
    const std::string arch = is64 ? "64" : "32";
    // Type 16 is the version resource type; the block goes in under name 1 and language 0x0804.
    write("version" + arch, PeBuilder(is64).AddResource(WORD{16}, WORD{1}, 0x0804, version).Build().bytes);
    // A version from AddVersion next to string-named, numeric and language-zero resources, with
    // one type and name given under two languages.
    write("mixed" + arch, PeBuilder(is64)
                              .AddVersion(5, 6, 7, 8, 0x0409)
                              .AddResource(ResourceId(u"CSS"), ResourceId(u"MAIN"), 0x0804, {'a', 'b'})
                              .AddResource(WORD{6}, WORD{7}, 0x0804, {0, 0, 1, 0, 'x', 0})
                              .AddResource(WORD{6}, WORD{7}, 0x0409, {0, 0})
                              .AddResource(WORD{14}, ResourceId(u"APP"), 0, {0, 0, 1, 0})
                              .Build()
                              .bytes);
    // An image without any resource section, for the reader's empty path.
    write("bare" + arch, PeBuilder(is64).WithoutResourceSection().Build().bytes);
  }
  write("block", version);
  std::printf("%d seeds in %s\n", written, folder.c_str());
  return written == 7 ? 0 : 1;
}
