/*
 * Chooses, stores and applies the Windows version the emulated computer reports. A profile starts
 * from the defaults or a named preset, and version.ini in the machine's directory layers key=value
 * lines over it; FormatVersionProfile writes that file and ParseVersionProfile reads it back.
 * ApplyVersionProfile saves the file, mirrors the profile into registry values under both views,
 * and rebuilds kernel32.dll's version resource. Files are first written under a ".new" name and
 * then renamed over the target.
 */
#include "platform/kernel/VersionProfile.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "platform/resources/VersionImage.h"

namespace Kavrel::Platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kProfileFile = "version.ini";

// platformId, servicePackMinor and serverR2 are not parameters and keep WindowsVersionProfile's
// defaults.
WindowsVersionProfile Profile(DWORD major, DWORD minor, DWORD build, DWORD revision, WString servicePack,
                              WORD spMajor, WORD suite, BYTE type, WORD arch, DWORD productInfo, WString name,
                              WString edition) {
  WindowsVersionProfile p;
  p.major = major;
  p.minor = minor;
  p.build = build;
  p.revision = revision;
  p.servicePack = std::move(servicePack);
  p.servicePackMajor = spMajor;
  p.suiteMask = suite;
  p.productType = type;
  p.processorArchitecture = arch;
  p.productInfoType = productInfo;
  p.productName = std::move(name);
  p.editionId = std::move(edition);
  return p;
}

// Accepts decimal, or hexadecimal after "0x"/"0X": "0x1F" gives 31. The whole text must be
// consumed, so "12a" and " 12" fail. A bare "0x" is read as decimal and fails on the 'x'. Values
// beyond DWORD fail as out of range.
bool ParseNumber(std::string_view text, DWORD* out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  DWORD value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  *out = value;
  return true;
}

// Any type other than workstation or domain controller, unknown values included, is reported as
// ServerNT.
const char* ProductTypeText(BYTE type) {
  return type == VER_NT_WORKSTATION ? "WinNT" : type == VER_NT_DOMAIN_CONTROLLER ? "LanmanNT" : "ServerNT";
}

// Anything other than AMD64 or IA64, including unknown values, is named x86.
const WCHAR* ArchitectureText(WORD arch) {
  return arch == PROCESSOR_ARCHITECTURE_AMD64  ? u"AMD64"
         : arch == PROCESSOR_ARCHITECTURE_IA64 ? u"IA64"
                                               : u"x86";
}

// Writes a value into both registry views, as Windows shares these keys.
bool WriteBothViews(WStringView key, WStringView name, const WString* text, const DWORD* number) {
  bool ok = true;
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    LSTATUS status = ERROR_SUCCESS;
    // Text writes a string and number writes a DWORD; with neither, the value is deleted. Text
    // wins if both are given.
    if (text)
      status = RegWriteString(HKEY_LOCAL_MACHINE, key, name, *text, view);
    else if (number)
      status = RegWriteDword(HKEY_LOCAL_MACHINE, key, name, *number, view);
    else {
      // An unopenable key or an absent value (ERROR_FILE_NOT_FOUND) counts as success, so clearing
      // a value that is not there is not an error.
      HKEY handle = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WString(key).c_str(), 0, KEY_SET_VALUE | view, &handle) ==
          ERROR_SUCCESS) {
        const LSTATUS deleted = RegDeleteValueW(handle, WString(name).c_str());
        if (deleted != ERROR_FILE_NOT_FOUND) status = deleted;
        RegCloseKey(handle);
      }
    }
    // Both views are always attempted; a failure in the first still lets the second run but makes
    // the result false.
    ok = ok && status == ERROR_SUCCESS;
  }
  return ok;
}

bool WriteRegistry(const WindowsVersionProfile& p) {
  const WString nt = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // Major 10 and above report "6.3"; older profiles get "major.minor", e.g. 6 and 1 give "6.1".
  const WString current = Utf8ToUtf16(
      p.major >= 10 ? std::string("6.3") : std::to_string(p.major) + "." + std::to_string(p.minor));
  const WString build = Utf8ToUtf16(std::to_string(p.build));
  const WString type = Utf8ToUtf16(ProductTypeText(p.productType));
  const WString arch = ArchitectureText(p.processorArchitecture);
  const DWORD major = p.major, minor = p.minor;
  // Service pack major in the high byte, minor in the low: SP 2.0 gives 0x200.
  const DWORD csd = (DWORD{p.servicePackMajor} << 8) | p.servicePackMinor;
  const bool modern = p.major >= 10;
  bool ok = WriteBothViews(nt, u"ProductName", &p.productName, nullptr);
  // The write comes before && so that an earlier failure never skips it; ok ends true only if
  // every write succeeded.
  ok = WriteBothViews(nt, u"EditionID", &p.editionId, nullptr) && ok;
  ok = WriteBothViews(nt, u"CurrentVersion", &current, nullptr) && ok;
  ok = WriteBothViews(nt, u"CurrentBuild", &build, nullptr) && ok;
  ok = WriteBothViews(nt, u"CurrentBuildNumber", &build, nullptr) && ok;
  // An empty service pack deletes CSDVersion instead of writing an empty string.
  ok = WriteBothViews(nt, u"CSDVersion", p.servicePack.empty() ? nullptr : &p.servicePack, nullptr) && ok;
  // These numbers exist only for version 10 and up; older profiles delete them, so switching down
  // leaves none behind.
  ok = WriteBothViews(nt, u"CurrentMajorVersionNumber", nullptr, modern ? &major : nullptr) && ok;
  ok = WriteBothViews(nt, u"CurrentMinorVersionNumber", nullptr, modern ? &minor : nullptr) && ok;
  ok = WriteBothViews(u"SYSTEM\\CurrentControlSet\\Control\\Windows", u"CSDVersion", nullptr, &csd) && ok;
  ok =
      WriteBothViews(u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", u"ProductType", &type, nullptr) &&
      ok;
  ok = WriteBothViews(u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                      u"PROCESSOR_ARCHITECTURE", &arch, nullptr) &&
       ok;
  return ok;
}

// A failed write returns before the rename, leaving any existing target in place. Directory
// creation errors are ignored here and show up as the stream failing.
bool WriteImage(const fs::path& path, const VersionImageContent& content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const std::vector<BYTE> bytes = BuildVersionImage(content);
  const fs::path staged = path.string() + ".new";
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  fs::rename(staged, path, ec);
  return !ec;
}

}  // namespace

// Only the architecture is chosen; every other field keeps the struct's defaults, which the first
// preset names Windows 10 Pro 22H2.
WindowsVersionProfile DefaultVersionProfile(bool is64BitWindows) {
  WindowsVersionProfile p;
  p.processorArchitecture = is64BitWindows ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL;
  return p;
}

const std::vector<NamedVersionProfile>& VersionPresets() {
  constexpr BYTE kWorkstation = VER_NT_WORKSTATION, kServer = VER_NT_SERVER;
  constexpr WORD kAmd64 = PROCESSOR_ARCHITECTURE_AMD64, kX86 = PROCESSOR_ARCHITECTURE_INTEL,
                 kIa64 = PROCESSOR_ARCHITECTURE_IA64;
  // Built once on first call and kept for the program's lifetime. FindVersionPreset scans it in
  // order, so the first matching name wins.
  static const std::vector<NamedVersionProfile> presets = {
      {"win10", "Windows 10 Pro 22H2, 64-bit (the seed)", DefaultVersionProfile(true)},
      {"win10-x86", "Windows 10 Pro 22H2, 32-bit", DefaultVersionProfile(false)},
      {"win81-x64", "Windows 8.1 Pro, 64-bit",
       Profile(6, 3, 9600, 17415, u"", 0, 0x100, kWorkstation, kAmd64, 0x30, u"Windows 8.1 Pro",
               u"Professional")},
      {"win7-sp1-ultimate-x64", "Windows 7 Ultimate SP1, 64-bit",
       Profile(6, 1, 7601, 17514, u"Service Pack 1", 1, 0x100, kWorkstation, kAmd64, 1, u"Windows 7 Ultimate",
               u"Ultimate")},
      {"win7-sp1-professional-x86", "Windows 7 Professional SP1, 32-bit",
       Profile(6, 1, 7601, 17514, u"Service Pack 1", 1, 0x100, kWorkstation, kX86, 0x30,
               u"Windows 7 Professional", u"Professional")},
      {"vista-sp2-home-premium-x86", "Windows Vista Home Premium SP2, 32-bit",
       Profile(6, 0, 6002, 18005, u"Service Pack 2", 2, 0x300, kWorkstation, kX86, 3,
               u"Windows Vista (TM) Home Premium", u"HomePremium")},
      {"server2008r2-enterprise", "Windows Server 2008 R2 Enterprise SP1, 64-bit",
       Profile(6, 1, 7601, 17514, u"Service Pack 1", 1, 0x112, kServer, kAmd64, 10,
               u"Windows Server 2008 R2 Enterprise", u"ServerEnterprise")},
      {"server2003-r2", "Windows Server 2003 R2 Standard Edition SP2, 32-bit",
       [&] {
         // serverR2 is not a Profile parameter, so this preset sets it after construction.
         WindowsVersionProfile p = Profile(5, 2, 3790, 3959, u"Service Pack 2", 2, 0x110, kServer, kX86, 0,
                                           u"Microsoft Windows Server 2003 R2", u"");
         p.serverR2 = true;
         return p;
       }()},
      {"server2003-ia64-enterprise", "Windows Server 2003 Enterprise Edition SP2 for Itanium",
       Profile(5, 2, 3790, 3959, u"Service Pack 2", 2, 0x112, kServer, kIa64, 0,
               u"Microsoft Windows Server 2003", u"")},
      {"xp-pro-x64", "Windows XP Professional x64 Edition SP2",
       Profile(5, 2, 3790, 3959, u"Service Pack 2", 2, 0x100, kWorkstation, kAmd64, 0,
               u"Microsoft Windows XP", u"")},
      {"xp-home-sp3", "Windows XP Home Edition SP3",
       Profile(5, 1, 2600, 5512, u"Service Pack 3", 3, 0x300, kWorkstation, kX86, 0, u"Microsoft Windows XP",
               u"")},
      {"xp-pro-sp2", "Windows XP Professional SP2",
       Profile(5, 1, 2600, 2180, u"Service Pack 2", 2, 0x100, kWorkstation, kX86, 0, u"Microsoft Windows XP",
               u"")},
      {"win2000-server", "Windows 2000 Advanced Server SP4",
       Profile(5, 0, 2195, 6717, u"Service Pack 4", 4, 0x2, kServer, kX86, 0, u"Microsoft Windows 2000",
               u"")},
  };
  return presets;
}

// Exact, case-sensitive match; an unknown name gives nullopt.
std::optional<WindowsVersionProfile> FindVersionPreset(std::string_view name) {
  for (const NamedVersionProfile& preset : VersionPresets())
    if (preset.name == name) return preset.profile;
  return std::nullopt;
}

std::string FormatVersionProfile(const WindowsVersionProfile& p) {
  std::ostringstream out;
  // The suite mask is written as four hex digits like 0x0100, which ParseNumber reads back.
  char suite[16], arch[8];
  std::snprintf(suite, sizeof suite, "0x%04X", unsigned{p.suiteMask});
  std::snprintf(arch, sizeof arch, "%u", unsigned{p.processorArchitecture});
  // Every key ParseVersionProfile knows is written, so parsing this output restores the profile.
  // BYTE and WORD fields are widened so the stream prints numbers, not characters.
  out << "[version]\n"
      << "major=" << p.major << "\nminor=" << p.minor << "\nbuild=" << p.build << "\nrevision=" << p.revision
      << "\nplatform=" << p.platformId << "\nservice_pack=" << Utf16ToUtf8(p.servicePack)
      << "\nservice_pack_major=" << p.servicePackMajor << "\nservice_pack_minor=" << p.servicePackMinor
      << "\nsuite_mask=" << suite << "\nproduct_type=" << unsigned{p.productType} << "\nprocessor=" << arch
      << "\nproduct_info=" << p.productInfoType << "\nserver_r2=" << (p.serverR2 ? 1 : 0)
      << "\nproduct_name=" << Utf16ToUtf8(p.productName) << "\nedition_id=" << Utf16ToUtf8(p.editionId)
      << "\n";
  return out.str();
}

// Starts from the given profile and overrides only the keys found. Lines without '=', the section
// header and unknown keys are skipped. Keys are case-sensitive and untrimmed, so " major = 6" is
// ignored.
WindowsVersionProfile ParseVersionProfile(std::string_view text, WindowsVersionProfile p) {
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    // Drops a trailing CR so files with CRLF line ends parse.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    DWORD n = 0;
    // The three string keys take the value raw. A numeric key whose value fails to parse keeps its
    // earlier value. Narrower fields keep only the low bits, e.g. service_pack_major=65537 stores
    // 1.
    const bool number = ParseNumber(value, &n);
    if (key == "service_pack")
      p.servicePack = Utf8ToUtf16(value);
    else if (key == "product_name")
      p.productName = Utf8ToUtf16(value);
    else if (key == "edition_id")
      p.editionId = Utf8ToUtf16(value);
    else if (!number)
      continue;
    else if (key == "major")
      p.major = n;
    else if (key == "minor")
      p.minor = n;
    else if (key == "build")
      p.build = n;
    else if (key == "revision")
      p.revision = n;
    else if (key == "platform")
      p.platformId = n;
    else if (key == "service_pack_major")
      p.servicePackMajor = static_cast<WORD>(n);
    else if (key == "service_pack_minor")
      p.servicePackMinor = static_cast<WORD>(n);
    else if (key == "suite_mask")
      p.suiteMask = static_cast<WORD>(n);
    else if (key == "product_type")
      p.productType = static_cast<BYTE>(n);
    else if (key == "processor")
      p.processorArchitecture = static_cast<WORD>(n);
    else if (key == "product_info")
      p.productInfoType = n;
    else if (key == "server_r2")
      p.serverR2 = n != 0;
  }
  return p;
}

// A missing version.ini yields the default for the machine's bitness. A present file is layered
// over that default, so keys absent from it keep default values.
WindowsVersionProfile ReadVersionProfile(const MachineRoot& machine) {
  const WindowsVersionProfile base = DefaultVersionProfile(machine.Is64BitWindows());
  std::ifstream in(machine.Path() / kProfileFile, std::ios::binary);
  if (!in) return base;
  std::ostringstream text;
  text << in.rdbuf();
  return ParseVersionProfile(text.str(), base);
}

// Reads the file anew on every call; nothing is cached.
WindowsVersionProfile CurrentVersionProfile() { return ReadVersionProfile(*Machine()); }

// Version numbers are cast to WORD, so a build above 65535 keeps only its low 16 bits in the
// image.
bool WriteKernel32Image(const MachineRoot& machine, const WindowsVersionProfile& p) {
  VersionImageContent content;
  content.major = static_cast<WORD>(p.major);
  content.minor = static_cast<WORD>(p.minor);
  content.build = static_cast<WORD>(p.build);
  content.revision = static_cast<WORD>(p.revision);
  content.fileDescription = u"Windows NT BASE API Client DLL";
  content.originalFilename = u"kernel32";
  const fs::path windows = machine.DriveC() / "Windows";
  content.is64Bit = machine.Is64BitWindows();
  bool ok = WriteImage(windows / "System32" / "kernel32.dll", content);
  if (machine.Is64BitWindows()) {
    content.is64Bit = false;  // SysWOW64 holds the 32-bit copy that our programs see
    ok = WriteImage(windows / "SysWOW64" / "kernel32.dll", content) && ok;
  }
  return ok;
}

// A failed staging write returns before the registry and image are touched. A failed rename does
// not stop them, but makes the result false. Once the rename succeeds, CurrentVersionProfile sees
// the new profile even if the later writes fail.
bool ApplyVersionProfile(const WindowsVersionProfile& profile) {
  const std::shared_ptr<MachineRoot> machine = Machine();
  const fs::path file = machine->Path() / kProfileFile;
  const fs::path staged = file.string() + ".new";
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << FormatVersionProfile(profile);
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(staged, file, ec);
  const bool registry = WriteRegistry(profile);
  const bool image = WriteKernel32Image(*machine, profile);
  KAVREL_TRACE(kernel, "version profile %u.%u.%u applied: file %d, registry %d, kernel32 %d",
               unsigned{profile.major}, unsigned{profile.minor}, unsigned{profile.build}, !ec, registry,
               image);
  // The trace line above records which of the three parts failed.
  return !ec && registry && image;
}

}  // namespace Kavrel::Platform
