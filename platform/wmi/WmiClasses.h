// The classes of the emulated WMI, by namespace: each has its property names and makes
// its instances when a query runs (nothing is kept between queries).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/kernel/Text.h"
#include "platform/wmi/Wbem.h"

namespace Kavrel::Platform {

enum class WmiNamespace { kCimV2, kSecurityCenter, kSecurityCenter2 };

// Property name (as the class spells it) to value.
using WmiInstance = std::map<WString, WbemValue>;

struct WmiClass {
  WString name;
  std::vector<WString> properties;
  std::function<std::vector<WmiInstance>()> instances;
};

// The namespace a path names on this computer; nullopt when it has no such namespace.
std::optional<WmiNamespace> ResolveWmiNamespace(WStringView path);

// The class of the namespace (name without case), or null.
const WmiClass* FindWmiClass(WmiNamespace ns, WStringView className);

// The classes themselves.
std::vector<WmiClass> HardwareClasses();
std::vector<WmiClass> SecurityCenterClasses(WmiNamespace ns);

// What the hardware classes read of the real machine, split out for tests: the texts
// of /proc/cpuinfo and of the DMI files, and the processor's CPUID leaf 1.
struct CpuFacts {
  WString vendor;  // "GenuineIntel"
  WString name;    // the brand string, trimmed
  unsigned family = 0, model = 0, stepping = 0;
  std::optional<std::pair<DWORD, DWORD>> leaf1;  // EAX, EDX of CPUID leaf 1
  unsigned packages = 1;
};
CpuFacts ParseCpuInfo(std::string_view cpuinfo);
// "Intel64 Family 6 Model 158 Stepping 10" (AMD64 for AMD on 64-bit Windows, x86 on 32-bit).
WString ProcessorDescription(const CpuFacts& cpu, WORD windowsArchitecture);
// 16 upper-case hexadecimal digits: EDX then EAX of CPUID leaf 1; empty without it.
WString ProcessorId(const CpuFacts& cpu);

}  // namespace Kavrel::Platform
