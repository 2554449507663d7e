/*
 * Builds the table of default registry contents that a new emulated Windows 10 registry is filled
 * from. Rows() assembles Row records from literal data and from the AddServices, AddZones and
 * AddTemplatePolicies helpers, with each value already encoded as raw little-endian bytes by Sz,
 * ExpandSz, Dword or Binary. RegistrySeed turns each Row into a SeedEntry in the same order and
 * replaces "{user}" in string data with the emulated user's name. The whole table is rebuilt on
 * every call, so nothing here depends on the order in which static objects are initialised.
 */
#include "platform/registry/RegistrySeed.h"

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryPath.h"

namespace Kavrel::Platform {
namespace {

// A value's registry type together with its bytes exactly as they will be stored; key-only rows
// carry Data{}, which has type 0 and no bytes.
struct Data {
  DWORD type;
  std::vector<BYTE> bytes;
};

// Each UTF-16 unit is written low byte first (UTF-16LE), and terminate appends one zero unit, so
// u"C:" becomes 43 00 3A 00 00 00 (six bytes). An empty text with terminate gives just 00 00.
std::vector<BYTE> Utf16Bytes(WStringView text, bool terminate) {
  std::vector<BYTE> out;
  for (char16_t c : text) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminate) out.insert(out.end(), {0, 0});
  return out;
}

// String values keep their terminating zero unit, as Windows stores them; RegistrySeed preserves
// it when it rewrites the text.
Data Sz(WStringView text) { return {REG_SZ, Utf16Bytes(text, true)}; }
Data ExpandSz(WStringView text) { return {REG_EXPAND_SZ, Utf16Bytes(text, true)}; }
// The DWORD is stored little-endian, lowest byte first: Dword(0xA80) gives 80 0A 00 00.
Data Dword(DWORD v) {
  return {REG_DWORD,
          {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
           static_cast<BYTE>(v >> 24)}};
}
// The vector is taken by value and moved into the row, so a temporary blob is handed over without
// a second copy.
Data Binary(std::vector<BYTE> bytes) { return {REG_BINARY, std::move(bytes)}; }

// Internet Explorer's LAN settings blob: version 0x46, change counter, flags, then the
// lengths of the (empty) proxy, bypass list and script URL, and the trailing zeros.
Data DirectConnection() {
  // These first twelve bytes are three little-endian 32-bit fields holding 0x46, 2 and 1.
  std::vector<BYTE> blob = {0x46, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0, 0, 0};
  // This appends three zero 32-bit length fields (12 bytes) and 32 trailing zero bytes, so the
  // blob totals 12 + 12 + 32 = 56 bytes.
  blob.resize(blob.size() + 3 * 4 + 32, 0);
  return Binary(std::move(blob));
}

// "{user}" in a seeded text stands for the emulated user's name.
WString WithUser(WStringView text, WStringView user) {
  WString out(text);
  const WStringView token = u"{user}";
  // The next search starts just past the inserted name, so a user name that itself contains
  // "{user}" is not expanded again. "{user}\\{user}" with user "x" becomes "x\\x", and an empty
  // user name simply deletes each token.
  for (size_t at = out.find(token); at != WString::npos; at = out.find(token, at + user.size()))
    out.replace(at, token.size(), user);
  return out;
}

// Short aliases that keep each row of the tables below compact.
constexpr SeedArch Any = SeedArch::Any;
constexpr SeedArch X64 = SeedArch::X64;
constexpr SeedArch X86 = SeedArch::X86;
constexpr SeedView Both = SeedView::Both;
constexpr SeedView Native = SeedView::Native;
constexpr SeedView Wow32 = SeedView::Wow32;

// One table row before it becomes a SeedEntry. A nullopt name means the row only ensures the key
// exists, and its data is then Data{}.
struct Row {
  SeedArch arch;
  SeedView view;
  WString key;
  std::optional<WString> name;
  Data data;
};

// Builds a key-only row: the name is nullopt and the data is empty.
Row Key(SeedArch arch, SeedView view, WString key) { return {arch, view, std::move(key), std::nullopt, {}}; }

// The security zones, as Internet Explorer 11 installs them.
struct Zone {
  // Zone number 0 to 4. AddZones turns it into a one-character subkey name, so it has to stay
  // below 10.
  int number;
  const char16_t* displayName;
  const char16_t* description;
  const char16_t* icon;
  DWORD currentLevel;
  DWORD minLevel;  // 0: none (zone 0 has no template levels)
  DWORD recommendedLevel;
  DWORD flags;
};
// One entry per zone, in zone order. Only zone 0 has minLevel 0, which is what makes AddZones skip
// its template levels.
const Zone kZones[] = {
    {0, u"Computer", u"Your computer", u"explorer.exe#0100", 0, 0, 0, 0x21},
    {1, u"Local intranet", u"This zone contains all Web sites that are on your organization's intranet.",
     u"shell32.dll#0018", 0x10500, 0x10000, 0x10500, 0xDB},
    {2, u"Trusted sites", u"This zone contains Web sites that you trust not to damage your computer or data.",
     u"inetcpl.cpl#00004480", 0x11000, 0x10000, 0x11000, 0x47},
    {3, u"Internet", u"This zone contains all Web sites you haven't placed in other zones",
     u"inetcpl.cpl#001313", 0x11500, 0x11000, 0x11500, 0x01},
    {4, u"Restricted sites",
     u"This zone contains Web sites that could potentially damage your computer or data.",
     u"inetcpl.cpl#00004481", 0x12000, 0x12000, 0x12000, 0x03},
};

// Writes, under internetSettings, one Zones\<n> key per kZones entry, followed by the ZoneMap
// flags, empty Domains, EscDomains and Ranges keys, and ProtocolDefaults. Every row gets arch Any
// and the given view.
void AddZones(std::vector<Row>& rows, const WString& internetSettings, SeedView view) {
  for (const Zone& z : kZones) {
    // The zone digit is computed as u'0' + number, so zone 3 gives "...\\Zones\\3".
    const WString key = internetSettings + u"\\Zones\\" + WString(1, static_cast<char16_t>(u'0' + z.number));
    rows.push_back({Any, view, key, u"DisplayName", Sz(z.displayName)});
    rows.push_back({Any, view, key, u"Description", Sz(z.description)});
    rows.push_back({Any, view, key, u"Icon", Sz(z.icon)});
    rows.push_back({Any, view, key, u"CurrentLevel", Dword(z.currentLevel)});
    // Zone 0 gets neither MinLevel nor RecommendedLevel, while zones 1 to 4 get both values.
    if (z.minLevel) {
      rows.push_back({Any, view, key, u"MinLevel", Dword(z.minLevel)});
      rows.push_back({Any, view, key, u"RecommendedLevel", Dword(z.recommendedLevel)});
    }
    rows.push_back({Any, view, key, u"Flags", Dword(z.flags)});
  }
  const WString zoneMap = internetSettings + u"\\ZoneMap";
  rows.push_back({Any, view, zoneMap, u"ProxyBypass", Dword(1)});
  rows.push_back({Any, view, zoneMap, u"IntranetName", Dword(1)});
  rows.push_back({Any, view, zoneMap, u"UNCAsIntranet", Dword(1)});
  rows.push_back({Any, view, zoneMap, u"AutoDetect", Dword(0)});
  // Key-only rows, so these subkeys exist even though they hold nothing.
  rows.push_back(Key(Any, view, zoneMap + u"\\Domains"));
  rows.push_back(Key(Any, view, zoneMap + u"\\EscDomains"));
  rows.push_back(Key(Any, view, zoneMap + u"\\Ranges"));
  const WString defaults = zoneMap + u"\\ProtocolDefaults";
  // Each pair maps a URL scheme to the zone number stored as that scheme's DWORD under
  // ProtocolDefaults; for example "http" gets 3 and "shell" gets 0.
  for (auto [scheme, zone] : {std::pair<const char16_t*, DWORD>{u"@ivt", 1},
                              {u"file", 3},
                              {u"ftp", 3},
                              {u"http", 3},
                              {u"https", 3},
                              {u"knownfolder", 0},
                              {u"shell", 0}})
    rows.push_back({Any, view, defaults, scheme, Dword(zone)});
}

// The security-level templates the zone settings copy their URL-action policies from
// (a subset of the actions: downloads and runs of signed and unsigned ActiveX controls,
// controls not marked safe, scripting, data sources across domains, forms, file
// downloads and the automatic prompt; 0 allow, 1 prompt, 3 disallow).
void AddTemplatePolicies(std::vector<Row>& rows, const WString& internetSettings) {
  // kActions and each template's policies form parallel arrays: policies[i] is written as the
  // value named kActions[i].
  static const char16_t* const kActions[] = {u"1001", u"1004", u"1200", u"1201", u"1400", u"1402",
                                             u"1405", u"1406", u"1601", u"1803", u"2201"};
  struct Template {
    const char16_t* key;
    const char16_t* displayName;
    // The array is sized from kActions. A template listing fewer numbers would have the rest
    // zero-filled by aggregate initialisation, which reads as "allow", so each row below lists all
    // eleven.
    DWORD policies[std::size(kActions)];
  };
  static const Template kTemplates[] = {
      {u"Low", u"Low", {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {u"MedLow", u"Medium-low", {1, 3, 0, 3, 0, 0, 0, 1, 0, 0, 0}},
      {u"Medium", u"Medium", {1, 3, 0, 3, 0, 0, 0, 3, 0, 0, 3}},
      {u"MedHigh", u"Medium-high", {1, 3, 0, 3, 0, 0, 0, 3, 0, 0, 3}},
      {u"High", u"High", {3, 3, 3, 3, 3, 3, 3, 3, 1, 3, 3}},
  };
  // Each template gets one key under TemplatePolicies, holding a "Display Name" string (spelled
  // with a space) and eleven DWORD policies, always in both views.
  for (const Template& t : kTemplates) {
    const WString key = internetSettings + u"\\TemplatePolicies\\" + t.key;
    rows.push_back({Any, Both, key, u"Display Name", Sz(t.displayName)});
    for (size_t i = 0; i < std::size(kActions); ++i)
      rows.push_back({Any, Both, key, kActions[i], Dword(t.policies[i])});
  }
}

// Services that checks look for, as Windows 10 defines them. Their programs are not on
// the emulated drive, so starting one fails as a missing image does.
struct Service {
  const char16_t* name;
  const char16_t* displayName;
  DWORD start;
  const char16_t* imagePath;
  const char16_t* objectName;
};

// Writes each listed service under HKLM\SYSTEM\CurrentControlSet\Services with the same Type and
// ErrorControl, plus its own Start, ImagePath, DisplayName and ObjectName, visible in both views.
void AddServices(std::vector<Row>& rows) {
  const Service services[] = {
      {u"CryptSvc", u"Cryptographic Services", 2, u"%SystemRoot%\\system32\\svchost.exe -k NetworkService -p",
       u"NT Authority\\NetworkService"},
      {u"MpsSvc", u"Windows Defender Firewall", 2,
       u"%SystemRoot%\\system32\\svchost.exe -k LocalServiceNoNetworkFirewall -p",
       u"NT Authority\\LocalService"},
      {u"Schedule", u"Task Scheduler", 2, u"%systemroot%\\system32\\svchost.exe -k netsvcs -p",
       u"LocalSystem"},
      {u"Winmgmt", u"Windows Management Instrumentation", 2,
       u"%systemroot%\\system32\\svchost.exe -k netsvcs -p", u"localSystem"},
      {u"wscsvc", u"Security Center", 2,
       u"%SystemRoot%\\System32\\svchost.exe -k LocalServiceNetworkRestricted -p",
       u"NT AUTHORITY\\LocalService"},
      {u"wuauserv", u"Windows Update", 3, u"%systemroot%\\system32\\svchost.exe -k netsvcs -p",
       u"LocalSystem"},
  };
  for (const Service& s : services) {
    const WString key = WString(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + s.name;
    rows.push_back({Any, Both, key, u"Type", Dword(0x20)});
    rows.push_back({Any, Both, key, u"Start", Dword(s.start)});
    rows.push_back({Any, Both, key, u"ErrorControl", Dword(1)});
    // ImagePath is REG_EXPAND_SZ, so %SystemRoot% is stored unexpanded, as written.
    rows.push_back({Any, Both, key, u"ImagePath", ExpandSz(s.imagePath)});
    rows.push_back({Any, Both, key, u"DisplayName", Sz(s.displayName)});
    rows.push_back({Any, Both, key, u"ObjectName", Sz(s.objectName)});
  }
}

// The literal table comes first, then services, then the user's zones, the machine's zones and the
// machine's templates. RegistrySeed keeps this order, and it is the order in which rows are
// written.
std::vector<Row> Rows() {
  // Made here, not as globals: a registry may be opened (and seeded) while the program's
  // static objects are still being made, and a global string made later would be empty.
  const WString kNt = u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const WString kWindows = u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  const WString kIe = u"HKLM\\SOFTWARE\\Microsoft\\Internet Explorer";
  const WString kIeUser = u"HKCU\\Software\\Microsoft\\Internet Explorer";
  // kAppPathsIe and kInternetMachine are built from kWindows, so changing kWindows moves them as
  // well.
  const WString kAppPathsIe = kWindows + u"\\App Paths\\IEXPLORE.EXE";
  const WString kEnvironment = u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  const WString kInternetMachine = kWindows + u"\\Internet Settings";
  const WString kInternetUser = u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  const WString kExplorerUser = u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
  const WString kFirewallPolicy =
      u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";
  const WString kSecurityCenterAv =
      u"HKLM\\SOFTWARE\\Microsoft\\Security Center\\Provider\\Av\\{D68DDC3A-831F-4fae-9E44-DA132C1ACF46}";
  // Rows that share a key and name differ only in view or arch. Native/Wow32 pairs such as
  // ProgramFilesDir give each registry view its own value, and X64/X86 pairs such as BuildLabEx or
  // PROCESSOR_ARCHITECTURE give each architecture its own. The name u"" sets a key's default
  // value, which is different from a key-only row, whose name is nullopt.
  std::vector<Row> rows = {
      // Windows version (Windows 10 Pro 22H2).
      {Any, Both, kNt, u"ProductName", Sz(u"Windows 10 Pro")},
      {Any, Both, kNt, u"EditionID", Sz(u"Professional")},
      {Any, Both, kNt, u"InstallationType", Sz(u"Client")},
      {Any, Both, kNt, u"CurrentVersion", Sz(u"6.3")},
      {Any, Both, kNt, u"CurrentMajorVersionNumber", Dword(10)},
      {Any, Both, kNt, u"CurrentMinorVersionNumber", Dword(0)},
      {Any, Both, kNt, u"CurrentBuild", Sz(u"19045")},
      {Any, Both, kNt, u"CurrentBuildNumber", Sz(u"19045")},
      {Any, Both, kNt, u"UBR", Dword(3803)},
      {Any, Both, kNt, u"ReleaseId", Sz(u"2009")},
      {Any, Both, kNt, u"DisplayVersion", Sz(u"22H2")},
      {Any, Both, kNt, u"CurrentType", Sz(u"Multiprocessor Free")},
      {Any, Both, kNt, u"BuildLab", Sz(u"19041.vb_release.191206-1406")},
      {X64, Both, kNt, u"BuildLabEx", Sz(u"19041.1.amd64fre.vb_release.191206-1406")},
      {X86, Both, kNt, u"BuildLabEx", Sz(u"19041.1.x86fre.vb_release.191206-1406")},
      {Any, Both, kNt, u"ProductId", Sz(u"00330-80000-00000-AA123")},
      {Any, Both, kNt, u"RegisteredOwner", Sz(u"{user}")},
      {Any, Both, kNt, u"RegisteredOrganization", Sz(u"")},
      {Any, Both, kNt, u"SystemRoot", Sz(u"C:\\Windows")},
      {Any, Both, kNt, u"PathName", Sz(u"C:\\Windows")},
      {Any, Both, kNt, u"InstallDate", Dword(1672531200)},
      {Any, Both, kNt + u"\\ProfileList\\" + WString(RegistryPath::kUserSid), u"ProfileImagePath",
       ExpandSz(u"C:\\Users\\{user}")},
      {Any, Both, u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions", u"ProductType", Sz(u"WinNT")},

      {Any, Both, u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Windows", u"CSDVersion", Dword(0)},

      // Protection: the firewall on in every profile, updates installed on a schedule,
      // and the built-in antivirus registered with the Security Center (on, up to date).
      {Any, Native, kFirewallPolicy + u"\\DomainProfile", u"EnableFirewall", Dword(1)},
      {Any, Native, kFirewallPolicy + u"\\StandardProfile", u"EnableFirewall", Dword(1)},
      {Any, Native, kFirewallPolicy + u"\\PublicProfile", u"EnableFirewall", Dword(1)},
      {Any, Native, kWindows + u"\\WindowsUpdate\\Auto Update", u"AUOptions", Dword(4)},
      {Any, Native, kSecurityCenterAv, u"DISPLAYNAME", Sz(u"Windows Defender")},
      {Any, Native, kSecurityCenterAv, u"STATE", Dword(0x61100)},
      {Any, Native, kSecurityCenterAv, u"PRODUCTEXE", Sz(u"windowsdefender://")},
      {Any, Native, kSecurityCenterAv, u"REPORTINGEXE", ExpandSz(u"%ProgramFiles%\\Windows Defender\\MsMpeng.exe")},

      // Program folders: each view names its own.
      {Any, Native, kWindows, u"ProgramFilesDir", Sz(u"C:\\Program Files")},
      {Any, Wow32, kWindows, u"ProgramFilesDir", Sz(u"C:\\Program Files (x86)")},
      {Any, Native, kWindows, u"CommonFilesDir", Sz(u"C:\\Program Files\\Common Files")},
      {Any, Wow32, kWindows, u"CommonFilesDir", Sz(u"C:\\Program Files (x86)\\Common Files")},
      {X64, Both, kWindows, u"ProgramFilesDir (x86)", Sz(u"C:\\Program Files (x86)")},
      {X64, Both, kWindows, u"CommonFilesDir (x86)", Sz(u"C:\\Program Files (x86)\\Common Files")},
      {X64, Both, kWindows, u"ProgramW6432Dir", Sz(u"C:\\Program Files")},
      {X64, Both, kWindows, u"CommonW6432Dir", Sz(u"C:\\Program Files\\Common Files")},
      {Any, Both, kWindows, u"ProgramFilesPath", ExpandSz(u"%ProgramFiles%")},
      {Any, Both, kWindows, u"DevicePath", ExpandSz(u"%SystemRoot%\\inf")},
      {Any, Both, kWindows, u"MediaPathUnexpanded", ExpandSz(u"%SystemRoot%\\Media")},
      Key(Any, Both, kWindows + u"\\Uninstall"),
      Key(Any, Both, kWindows + u"\\Run"),
      Key(Any, Both, kWindows + u"\\RunOnce"),
      Key(Any, Both, kWindows + u"\\Policies"),
      Key(Any, Both, u"HKLM\\SOFTWARE\\Policies"),
      Key(Any, Both, u"HKLM\\SOFTWARE\\Classes\\CLSID"),
      Key(Any, Both, u"HKLM\\SOFTWARE\\Classes\\Interface"),
      Key(Any, Both, u"HKLM\\SYSTEM\\CurrentControlSet\\Services"),
      Key(Any, Both, u"HKLM\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software"),
      Key(Any, Both, u"HKLM\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System"),

      // Internet Explorer 11.
      {Any, Both, kIe, u"Version", Sz(u"9.11.19041.0")},
      {Any, Both, kIe, u"svcVersion", Sz(u"11.1.19041.0")},
      {Any, Both, kIe, u"svcUpdateVersion", Sz(u"11.0.205")},
      {Any, Both, kIe, u"svcKBNumber", Sz(u"KB5016618")},
      {Any, Both, kIe, u"Build", Sz(u"919041")},
      {Any, Both, kIe, u"W2kVersion", Sz(u"9.11.19041.0")},
      {Any, Both, kIe, u"IntegratedBrowser", Dword(1)},
      {Any, Both, kIe, u"MkEnabled", Sz(u"Yes")},
      {Any, Both, kIe + u"\\Main", u"Start Page", Sz(u"http://go.microsoft.com/fwlink/p/?LinkId=255141")},
      {Any, Both, kIe + u"\\Main", u"Default_Page_URL",
       Sz(u"http://go.microsoft.com/fwlink/p/?LinkId=255141")},
      {Any, Both, kIe + u"\\Main", u"Search Page", Sz(u"http://go.microsoft.com/fwlink/?LinkId=54896")},
      {Any, Both, kIe + u"\\Main", u"Default_Search_URL",
       Sz(u"http://go.microsoft.com/fwlink/?LinkId=54896")},
      {Any, Native, kAppPathsIe, u"", Sz(u"C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE")},
      {Any, Native, kAppPathsIe, u"Path", Sz(u"C:\\Program Files\\Internet Explorer;")},
      {Any, Wow32, kAppPathsIe, u"", Sz(u"C:\\Program Files (x86)\\Internet Explorer\\IEXPLORE.EXE")},
      {Any, Wow32, kAppPathsIe, u"Path", Sz(u"C:\\Program Files (x86)\\Internet Explorer;")},
      {Any, Both, kIeUser + u"\\Main", u"Start Page", Sz(u"http://go.microsoft.com/fwlink/p/?LinkId=255141")},
      {Any, Both, kIeUser + u"\\Main", u"Search Page", Sz(u"http://go.microsoft.com/fwlink/?LinkId=54896")},
      Key(Any, Both, kIeUser + u"\\BrowserEmulation"),

      // Internet settings of the user: no proxy.
      {Any, Both, kInternetUser, u"ProxyEnable", Dword(0)},
      {Any, Both, kInternetUser, u"MigrateProxy", Dword(1)},
      {Any, Both, kInternetUser, u"CertificateRevocation", Dword(1)},
      {Any, Both, kInternetUser, u"SecureProtocols", Dword(0xA80)},
      {Any, Both, kInternetUser, u"WarnonZoneCrossing", Dword(0)},
      {Any, Both, kInternetUser, u"EnableNegotiate", Dword(1)},
      {Any, Both, kInternetUser, u"PrivacyAdvanced", Dword(1)},
      {Any, Both, kInternetUser, u"DisableCachingOfSSLPages", Dword(0)},
      {Any, Both, kInternetUser + u"\\Connections", u"DefaultConnectionSettings", DirectConnection()},
      {Any, Both, kInternetUser + u"\\Connections", u"SavedLegacySettings", DirectConnection()},
      Key(Any, Both, kInternetMachine),

      // System environment.
      {Any, Both, kEnvironment, u"ComSpec", ExpandSz(u"%SystemRoot%\\system32\\cmd.exe")},
      {Any, Both, kEnvironment, u"DriverData", Sz(u"C:\\Windows\\System32\\Drivers\\DriverData")},
      {Any, Both, kEnvironment, u"NUMBER_OF_PROCESSORS", Sz(u"2")},
      {Any, Both, kEnvironment, u"OS", Sz(u"Windows_NT")},
      {Any, Both, kEnvironment, u"Path",
       ExpandSz(u"%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem;"
                u"%SYSTEMROOT%\\System32\\WindowsPowerShell\\v1.0\\;%SYSTEMROOT%\\System32\\OpenSSH\\")},
      {Any, Both, kEnvironment, u"PATHEXT", Sz(u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC")},
      {X64, Both, kEnvironment, u"PROCESSOR_ARCHITECTURE", Sz(u"AMD64")},
      {X86, Both, kEnvironment, u"PROCESSOR_ARCHITECTURE", Sz(u"x86")},
      {Any, Both, kEnvironment, u"PSModulePath",
       ExpandSz(u"%ProgramFiles%\\WindowsPowerShell\\Modules;%SystemRoot%\\system32\\WindowsPowerShell\\v1."
                u"0\\Modules")},
      {Any, Both, kEnvironment, u"TEMP", ExpandSz(u"%SystemRoot%\\TEMP")},
      {Any, Both, kEnvironment, u"TMP", ExpandSz(u"%SystemRoot%\\TEMP")},
      {Any, Both, kEnvironment, u"USERNAME", Sz(u"SYSTEM")},
      {Any, Both, kEnvironment, u"windir", ExpandSz(u"%SystemRoot%")},

      // The user's profile.
      {Any, Both, u"HKCU\\Environment", u"TEMP", ExpandSz(u"%USERPROFILE%\\AppData\\Local\\Temp")},
      {Any, Both, u"HKCU\\Environment", u"TMP", ExpandSz(u"%USERPROFILE%\\AppData\\Local\\Temp")},
      {Any, Both, kExplorerUser + u"\\User Shell Folders", u"AppData",
       ExpandSz(u"%USERPROFILE%\\AppData\\Roaming")},
      {Any, Both, kExplorerUser + u"\\User Shell Folders", u"Local AppData",
       ExpandSz(u"%USERPROFILE%\\AppData\\Local")},
      {Any, Both, kExplorerUser + u"\\User Shell Folders", u"Cache",
       ExpandSz(u"%USERPROFILE%\\AppData\\Local\\Microsoft\\Windows\\INetCache")},
      {Any, Both, kExplorerUser + u"\\User Shell Folders", u"Cookies",
       ExpandSz(u"%USERPROFILE%\\AppData\\Local\\Microsoft\\Windows\\INetCookies")},
      {Any, Both, kExplorerUser + u"\\User Shell Folders", u"History",
       ExpandSz(u"%USERPROFILE%\\AppData\\Local\\Microsoft\\Windows\\History")},
      {Any, Both, kExplorerUser + u"\\User Shell Folders", u"Desktop", ExpandSz(u"%USERPROFILE%\\Desktop")},
      {Any, Both, kExplorerUser + u"\\User Shell Folders", u"Personal",
       ExpandSz(u"%USERPROFILE%\\Documents")},
      {Any, Both, kExplorerUser + u"\\Shell Folders", u"AppData", Sz(u"C:\\Users\\{user}\\AppData\\Roaming")},
      {Any, Both, kExplorerUser + u"\\Shell Folders", u"Local AppData",
       Sz(u"C:\\Users\\{user}\\AppData\\Local")},
      {Any, Both, kExplorerUser + u"\\Shell Folders", u"Desktop", Sz(u"C:\\Users\\{user}\\Desktop")},
      {Any, Both, kExplorerUser + u"\\Shell Folders", u"Personal", Sz(u"C:\\Users\\{user}\\Documents")},
      Key(Any, Both, u"HKCU\\Software\\Classes"),
      Key(Any, Both, u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
      Key(Any, Both, u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"),
      Key(Any, Both, u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies"),
      Key(Any, Both, u"HKCU\\Software\\Policies"),
      Key(Any, Both, u"HKU\\.DEFAULT\\Software"),
  };
  // Services are appended after the literal table, so they are written after the keys above.
  AddServices(rows);
  // Zones: the user's copy is the one Internet Explorer reads first; the machine's is
  // the default it falls back to.
  AddZones(rows, kInternetUser, Both);
  // The machine copy uses the same layout and view as the user copy written just before it.
  AddZones(rows, kInternetMachine, Both);
  // Templates are written only under the machine's Internet Settings.
  AddTemplatePolicies(rows, kInternetMachine);
  return rows;
}

}  // namespace

// The vector returned by Rows() lives until the loop ends, so moving key, name and bytes out of
// each row is allowed. Each row yields exactly one SeedEntry, in table order.
std::vector<SeedEntry> RegistrySeed(WStringView userName) {
  std::vector<SeedEntry> entries;
  for (Row& row : Rows()) {
    SeedEntry e{row.arch,           row.view,
                std::move(row.key), std::move(row.name),
                row.data.type,      std::move(row.data.bytes)};
    // Only string types are rewritten; DWORD and binary data pass through unchanged.
    if (e.type == REG_SZ || e.type == REG_EXPAND_SZ) {
      // Decodes the stored little-endian bytes back into text. The terminating zero unit becomes a
      // u'\0' character, so Sz(u"C:") gives six bytes and a three-unit text.
      WString text(e.data.size() / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(e.data[2 * i] | (e.data[2 * i + 1] << 8));
      // No terminator is added here, because the decoded text already ends with its zero unit. For
      // example, "C:\\Users\\{user}" with user "x" becomes ten units plus the zero unit, which is
      // 22 bytes.
      e.data = Utf16Bytes(WithUser(text, userName), false);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace Kavrel::Platform
