/*
 * Builds the root\cimv2 hardware classes from the host machine. HardwareClasses pairs each class
 * name and property list with a function that rereads /proc/cpuinfo, CPUID leaf 1, the DMI files
 * and the ACPI FACP table every time a query runs, so nothing is cached between queries.
 * ParseCpuInfo, ProcessorDescription and ProcessorId take no host input and only work on text or
 * CpuFacts already gathered. Every value the classes make is a text except Win32_Processor's
 * Architecture.
 */
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/kernel/HostFiles.h"
#include "platform/kernel/VersionProfile.h"
#include "platform/wmi/WmiClasses.h"

namespace Kavrel::Platform {
namespace {

// A DMI fact, empty when the machine has no DMI or the file is not readable.
WString Dmi(const char* name) {
  // The path is the fixed DMI directory joined with `name`, so "bios_vendor" reads
  // /sys/class/dmi/id/bios_vendor; its text goes through TrimBlanks and then from UTF-8 to UTF-16.
  return Utf8ToUtf16(TrimBlanks(ReadHostFile(std::string("/sys/class/dmi/id/") + name)));
}

// Win32_BIOS.Version: the ACPI tables' OEM id and revision ("DELL   - 1072009"), else
// the BIOS's version text.
WString BiosVersion() {
  const std::string facp = ReadHostFile("/sys/firmware/acpi/tables/FACP");
  // 28 bytes cover the six-byte OEM id at offset 10 and the four revision bytes at 24 to 27; a
  // shorter or unreadable table falls back to the DMI version.
  if (facp.size() >= 28) {
    const std::string oem = facp.substr(10, 6);
    const auto* bytes = reinterpret_cast<const unsigned char*>(facp.data());
    // The revision is assembled little-endian, and byte 27 is widened to unsigned before its
    // 24-bit shift so it never lands in an int's sign bit; bytes 01 00 00 00 give 1, printed as
    // "1".
    const unsigned revision = bytes[24] | (bytes[25] << 8) | (bytes[26] << 16) | (unsigned{bytes[27]} << 24);
    char text[32];
    // The six OEM bytes are printed as they are, trailing spaces included, then " - " and the
    // revision in upper-case hexadecimal; 32 bytes hold the id, the separator and eight digits.
    std::snprintf(text, sizeof text, "%s - %X", oem.c_str(), revision);
    return Utf8ToUtf16(text);
  }
  return Dmi("bios_version");
}

CpuFacts MachineCpu() {
  // Only leaf1 comes from CPUID. On non-x86 builds, or when __get_cpuid reports leaf 1
  // unsupported, leaf1 stays empty and ProcessorId yields empty text.
  CpuFacts cpu = ParseCpuInfo(ReadHostFile("/proc/cpuinfo"));
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) cpu.leaf1 = std::make_pair(DWORD{eax}, DWORD{edx});
#endif
  return cpu;
}

// Makes one instance per physical package: CPU0, CPU1 and so on. All of them carry the same name,
// vendor and description. Architecture is the version profile's value typed kUI2, with AMD64
// reported as 9 and every other value passed through unchanged.
std::vector<WmiInstance> Processors() {
  const CpuFacts cpu = MachineCpu();
  const WORD arch = CurrentVersionProfile().processorArchitecture;
  std::vector<WmiInstance> out;
  for (unsigned i = 0; i < cpu.packages; ++i) {
    const WString description = ProcessorDescription(cpu, arch);
    out.push_back({{u"DeviceID", WbemValue::Text(u"CPU" + Utf8ToUtf16(std::to_string(i)))},
                   {u"Name", WbemValue::Text(cpu.name)},
                   {u"Manufacturer", WbemValue::Text(cpu.vendor)},
                   {u"Description", WbemValue::Text(description)},
                   {u"Caption", WbemValue::Text(description)},
                   {u"ProcessorId", WbemValue::Text(ProcessorId(cpu))},
                   {u"Architecture", {WbemType::kUI2, arch == PROCESSOR_ARCHITECTURE_AMD64 ? 9 : arch, {}}}});
  }
  return out;
}

std::vector<WmiInstance> Bios() {
  // Version comes from the FACP table when present, while SMBIOSBIOSVersion and Name both carry
  // DMI's bios_version. There is always exactly one instance, with empty texts on a machine
  // without DMI.
  const WString version = Dmi("bios_version");
  return {{{u"Manufacturer", WbemValue::Text(Dmi("bios_vendor"))},
           {u"SerialNumber", WbemValue::Text(Dmi("product_serial"))},
           {u"Version", WbemValue::Text(BiosVersion())},
           {u"SMBIOSBIOSVersion", WbemValue::Text(version)},
           {u"Name", WbemValue::Text(version)},
           {u"ReleaseDate", WbemValue::Text(Dmi("bios_date"))}}};
}

std::vector<WmiInstance> ComputerSystemProduct() {
  // DMI spells the UUID in lower case. The loop raises only a to f, so "4c4c4544" becomes
  // "4C4C4544" and digits and dashes stay as they are.
  WString uuid = Dmi("product_uuid");
  for (WCHAR& c : uuid)
    if (c >= u'a' && c <= u'f') c = static_cast<WCHAR>(c - u'a' + u'A');
  return {{{u"UUID", WbemValue::Text(uuid)},
           {u"IdentifyingNumber", WbemValue::Text(Dmi("product_serial"))},
           {u"Name", WbemValue::Text(Dmi("product_name"))},
           {u"Vendor", WbemValue::Text(Dmi("sys_vendor"))},
           {u"Version", WbemValue::Text(Dmi("product_version"))}}};
}

}  // namespace

// Reads "key : value" lines. A line without a colon, such as the blank line between processor
// blocks, stops field reading once a vendor is known, so only the first block sets vendor, name,
// family, model and stepping. Every block's "physical id" still counts: ids 0, 0, 1, 1 give 2
// packages, and no such line gives 1. A number strtoul cannot read becomes 0.
CpuFacts ParseCpuInfo(std::string_view text) {
  CpuFacts cpu;
  std::set<std::string> packages;
  std::istringstream in{std::string(text)};
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      if (!cpu.vendor.empty()) first = false;  // the first processor's block is enough
      continue;
    }
    const std::string key = TrimBlanks(line.substr(0, colon));
    const std::string value = TrimBlanks(line.substr(colon + 1));
    if (key == "physical id") packages.insert(value);
    if (!first) continue;
    if (key == "vendor_id")
      cpu.vendor = Utf8ToUtf16(value);
    else if (key == "model name")
      cpu.name = Utf8ToUtf16(value);
    else if (key == "cpu family")
      cpu.family = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    else if (key == "model")
      cpu.model = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    else if (key == "stepping")
      cpu.stepping = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
  }
  cpu.packages = packages.empty() ? 1 : static_cast<unsigned>(packages.size());
  return cpu;
}

// Family 6, model 158, stepping 10 from a GenuineIntel vendor on AMD64 gives "Intel64 Family 6
// Model 158 Stepping 10". Any vendor other than exactly "AuthenticAMD" counts as Intel64, and
// architectures other than AMD64 and IA64 give "x86".
WString ProcessorDescription(const CpuFacts& cpu, WORD windowsArchitecture) {
  const char* prefix = "x86";
  if (windowsArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
    prefix = cpu.vendor == u"AuthenticAMD" ? "AMD64" : "Intel64";
  else if (windowsArchitecture == PROCESSOR_ARCHITECTURE_IA64)
    prefix = "IA64";
  char text[96];
  std::snprintf(text, sizeof text, "%s Family %u Model %u Stepping %u", prefix, cpu.family, cpu.model,
                cpu.stepping);
  return Utf8ToUtf16(text);
}

WString ProcessorId(const CpuFacts& cpu) {
  if (!cpu.leaf1) return {};
  char text[24];
  // EDX is printed before EAX, each as eight upper-case hex digits with leading zeros: EAX 0x906EA
  // and EDX 0x1F give "0000001F000906EA".
  std::snprintf(text, sizeof text, "%08X%08X", unsigned{cpu.leaf1->second}, unsigned{cpu.leaf1->first});
  return Utf8ToUtf16(text);
}

// Each property list must name the keys its function fills. ExecQuery checks selected and WHERE
// names against the list, and a listed name that is missing from an instance reads as null.
std::vector<WmiClass> HardwareClasses() {
  return {
      {u"Win32_Processor",
       {u"DeviceID", u"Name", u"Manufacturer", u"Description", u"Caption", u"ProcessorId", u"Architecture"},
       &Processors},
      {u"Win32_BIOS",
       {u"Manufacturer", u"SerialNumber", u"Version", u"SMBIOSBIOSVersion", u"Name", u"ReleaseDate"},
       &Bios},
      {u"Win32_ComputerSystemProduct",
       {u"UUID", u"IdentifyingNumber", u"Name", u"Vendor", u"Version"},
       &ComputerSystemProduct},
  };
}

}  // namespace Kavrel::Platform
