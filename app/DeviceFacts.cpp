/*
 * Gathers facts about the computer as text. These are the host's IPv4 addresses joined by "|", the
 * hardware addresses of Ethernet, PPP and wireless adapters joined by ";", and the product UUID
 * from wmic's output. They also include the operating system's name and short form, an IE version
 * tag, and the computer name. Where system calls are involved, one function gathers raw data and
 * hands it to a pure formatter (JoinHostAddresses, HardwareAddresses, ProductUuidFromOutput), so
 * the formatting can be exercised on its own. A failed read gives an empty string, except the
 * computer name, which falls back to "Unknown". No state is shared between the functions.
 */
#include "app/DeviceFacts.h"

#include <cstdio>
#include <vector>

#include "platform/kernel/ComputerName.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Pipe.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "platform/user/Window.h"
#include "platform/winsock/HostsFile.h"
#include "platform/winsock/NameResolution.h"
#include "system/OsDisplayName.h"

namespace Kavrel {
namespace {

using namespace Platform;

// At most 200 ms waiting for wmic, 10000 bytes read from it, and 259 characters kept of the UUID.
constexpr DWORD kToolWaitMs = 200;
constexpr DWORD kToolOutputLimit = 10000;
constexpr std::size_t kUuidLimit = 259;

bool KeptAdapterType(UINT type) {
  return type == MIB_IF_TYPE_ETHERNET || type == MIB_IF_TYPE_PPP || type == IF_TYPE_IEEE80211;
}

}  // namespace

std::string JoinHostAddresses(const std::vector<std::string>& dotted) {
  std::string text;
  for (const std::string& address : dotted) text += (text.empty() ? "" : "|") + address;
  return text;
}

std::string HostAddresses() {
  std::string name;
  std::vector<IpAddress> addresses;
  // Failure of either lookup gives "" rather than a partial list.
  if (GetHostName(&name) != 0 || GetHostByName(name, &addresses) != 0) return {};
  std::vector<std::string> dotted;
  for (const IpAddress& address : addresses) dotted.push_back(DottedIpv4(address));
  return JoinHostAddresses(dotted);
}

std::string HardwareAddresses(const IP_ADAPTER_INFO* adapters) {
  std::string joined;
  for (const IP_ADAPTER_INFO* a = adapters; a != nullptr; a = a->Next) {
    if (!KeptAdapterType(a->Type)) continue;
    std::string mac;
    // Only six-byte addresses are formatted. An adapter with another length still adds an empty
    // field to the joined text.
    if (a->AddressLength == 6) {
      char text[18];
      std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", a->Address[0], a->Address[1], a->Address[2],
                    a->Address[3], a->Address[4], a->Address[5]);
      mac = text;
    }
    // An adapter without an address (or any address holding these digits) is left out.
    if (std::string_view(a->IpAddressList.IpAddress.String).find("0.0.0.0") != std::string_view::npos) continue;
    joined += (joined.empty() ? "" : ";") + mac;
  }
  return joined;
}

std::string AdapterHardwareAddresses() {
  std::vector<IP_ADAPTER_INFO> records(1);
  ULONG size = sizeof(IP_ADAPTER_INFO);
  DWORD result = GetAdaptersInfo(records.data(), &size);
  if (result == ERROR_BUFFER_OVERFLOW) {
    // Rounds the reported byte count up to whole records and adds one. 3 records plus 10 bytes
    // gives 5 records, and size is then set to the whole buffer.
    records.resize((size + sizeof(IP_ADAPTER_INFO) - 1) / sizeof(IP_ADAPTER_INFO) + 1);
    size = static_cast<ULONG>(records.size() * sizeof(IP_ADAPTER_INFO));
    result = GetAdaptersInfo(records.data(), &size);
  }
  return result == ERROR_SUCCESS ? HardwareAddresses(records.data()) : std::string();
}

// Keeps everything after the first "UUID", minus spaces and line breaks. "UUID  \r\nAB-12 \r\n"
// gives "AB-12".
std::string ProductUuidFromOutput(std::string_view output) {
  const std::size_t at = output.find("UUID");
  if (at == std::string_view::npos) return {};
  std::string uuid;
  for (const char c : output.substr(at + 4))
    if (c != ' ' && c != '\r' && c != '\n' && uuid.size() < kUuidLimit) uuid.push_back(c);
  return uuid;
}

std::string ProductUuidFromWmic() {
  SECURITY_ATTRIBUTES inherit{};
  inherit.bInheritHandle = TRUE_;
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  // The handles are inheritable so the child can write its output into writeEnd.
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
  STARTUPINFOW startup{};
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  WString command = u"wmic csproduct get UUID";
  std::string output;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE_, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &process)) {
    // Waits at most 200 ms, whether or not wmic has finished, then reads only what has arrived.
    WaitForSingleObject(process.hProcess, kToolWaitMs);
    // One read of what is there: a tool that has written nothing yet gives nothing,
    // rather than a read that waits while this process holds the write end.
    DWORD available = 0;
    if (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      std::vector<char> buffer(kToolOutputLimit);
      DWORD got = 0;
      if (ReadFile(readEnd, buffer.data(), kToolOutputLimit, &got, nullptr)) output.assign(buffer.data(), got);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  // This process keeps its write end until here, which is why a blocking read could never see end
  // of file.
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  return ProductUuidFromOutput(output);
}

std::string OperatingSystemName() {
  HKEY key = nullptr;
  std::string name;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    // 513 WCHARs against a declared 1024 bytes leaves the last WCHAR zero, so the name stays
    // terminated even when the value fills the space.
    WCHAR buffer[513] = {};
    DWORD bytes = 1024;
    if (RegQueryValueExW(key, u"ProductName", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes) ==
        ERROR_SUCCESS)
      name = Utf16ToUtf8(WStringView(buffer));
    RegCloseKey(key);
  }
  // The registry name is kept only when it contains "Windows 10". Any other name is replaced by
  // GetOsDisplayName.
  if (name.find("Windows 10") == std::string::npos) name = Utf16ToUtf8(GetOsDisplayName());
  return name;
}

// "Microsoft Windows 7 Professional (x64)" starts at "Windows", is cut before '(' to "Windows 7
// Professional ", and then becomes "Win7 Professional ". Any name containing "Windows 10" gives
// "Win10".
std::string ShortOperatingSystemName(std::string_view osName) {
  std::size_t start = osName.find("Windows");
  if (start == std::string_view::npos) start = 0;
  std::string_view part = osName.substr(start);
  part = part.substr(0, part.find('('));
  std::string text(part);
  if (osName.find("Windows 10") != std::string_view::npos) text = "Windows 10";
  const std::size_t windows = text.find("Windows ");
  if (windows != std::string::npos) text.replace(windows, 8, "Win");
  return text;
}

// "11.0.9600" gives "IE11". A version without a dot is used whole.
std::string BrowserVersionTag(std::string_view ieVersion) {
  return "IE" + std::string(ieVersion.substr(0, ieVersion.find('.')));
}

std::string ComputerNameOrUnknown() {
  // size is in characters. On success it holds the name's length without the terminator.
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? std::string(name, size) : std::string("Unknown");
}

}  // namespace Kavrel
