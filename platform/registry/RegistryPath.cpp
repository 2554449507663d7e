/*
 * Splits backslash-separated registry paths into key names, folds names into case-insensitive byte
 * keys, and classifies paths for 32-bit view redirection. ChildNode steps one name at a time from
 * a root node through SOFTWARE or the user SID, Software and Classes, and any other name yields
 * Other. RedirectsBefore takes a node plus the names after it; RedirectsAtEnd takes a node with no
 * names after it.
 */
#include "platform/registry/RegistryPath.h"

#include <initializer_list>

#include "platform/kernel/Text.h"

namespace Kavrel::Platform::RegistryPath {
namespace {

// Subkeys of HKLM\SOFTWARE that both views share (Windows 7 and later).
const std::initializer_list<std::initializer_list<WStringView>> kSharedUnderSoftware = {
    {u"Classes"},
    {u"Policies"},
    {u"RegisteredApplications"},
    {u"Microsoft", u"Windows", u"CurrentVersion", u"Policies"},
    {u"Microsoft", u"Windows", u"CurrentVersion", u"Group Policy"},
    {u"Microsoft", u"Windows", u"CurrentVersion", u"Setup"},
    {u"Microsoft", u"Windows", u"CurrentVersion", u"Telephony", u"Locations"},
    {u"Microsoft", u"Windows NT", u"CurrentVersion", u"Fonts"},
    {u"Microsoft", u"Windows NT", u"CurrentVersion", u"FontSubstitutes"},
    {u"Microsoft", u"Windows NT", u"CurrentVersion", u"ProfileList"},
    {u"Microsoft", u"Windows NT", u"CurrentVersion", u"Time Zones"},
    {u"Microsoft", u"Windows NT", u"CurrentVersion", u"Print"},
    {u"Microsoft", u"Windows NT", u"CurrentVersion", u"Ports"},
    {u"Microsoft", u"Windows NT", u"CurrentVersion", u"Perflib"},
    {u"Microsoft", u"Windows NT", u"CurrentVersion", u"NetworkCards"},
    {u"Microsoft", u"Windows NT", u"CurrentVersion", u"Console"},
    {u"Microsoft", u"SystemCertificates"},
    {u"Microsoft", u"Cryptography", u"Services"},
    {u"Microsoft", u"OLE"},
    {u"Microsoft", u"RPC"},
};

// Subkeys of the Classes keys that each view keeps apart.
const std::initializer_list<WStringView> kRedirectedClasses = {u"CLSID", u"DirectShow", u"Interface",
                                                               u"Media Type", u"MediaFoundation"};

// Case-insensitive prefix match: rest may be longer than an entry, so {Classes, .txt} matches
// {Classes}.
bool IsSharedUnderSoftware(std::span<const WString> rest) {
  for (const auto& shared : kSharedUnderSoftware) {
    // Skipping shorter rests keeps rest[i++] inside its bounds.
    if (rest.size() < shared.size()) continue;
    size_t i = 0;
    bool match = true;
    for (WStringView name : shared) {
      if (!EqualsNoCase(WStringView(rest[i++]), name)) {
        match = false;
        break;
      }
    }
    if (match) return true;
  }
  return false;
}

}  // namespace

// Empty segments from doubled or trailing backslashes are dropped, so "A\\B\" gives {A, B}, and an
// empty path succeeds with no names. On failure, names keeps the names parsed before the bad one.
LSTATUS Split(WStringView path, std::vector<WString>* names) {
  names->clear();
  if (!path.empty() && path.front() == u'\\') return ERROR_BAD_PATHNAME;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == WStringView::npos) end = path.size();
    if (end > start) {
      if (end - start > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
      names->emplace_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// Each uppercased UTF-16 unit is stored as two bytes, high byte first, so u"a" gives 0x00 0x41.
// Names equal without case fold to equal strings, and byte order follows code unit order.
std::string Fold(WStringView name) {
  std::string out;
  out.resize(name.size() * 2);
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = ToUpperChar(name[i]);
    out[2 * i] = static_cast<char>(c >> 8);
    out[2 * i + 1] = static_cast<char>(c & 0xFF);
  }
  return out;
}

// Other has no case of its own, so every name below it stays Other.
Node ChildNode(Node parent, WStringView name) {
  switch (parent) {
    case Node::MachineRoot:
      return EqualsNoCase(name, u"SOFTWARE") ? Node::MachineSoftware : Node::Other;
    case Node::UsersRoot:
      return EqualsNoCase(name, kUserSid) ? Node::UserRoot : Node::Other;
    case Node::UserRoot:
      return EqualsNoCase(name, u"Software") ? Node::UserSoftware : Node::Other;
    case Node::MachineSoftware:
      return EqualsNoCase(name, u"Classes") ? Node::MachineClasses : Node::Other;
    case Node::UserSoftware:
      return EqualsNoCase(name, u"Classes") ? Node::UserClasses : Node::Other;
    default:
      return Node::Other;
  }
}

bool RedirectsBefore(Node node, std::span<const WString> rest) {
  // Paths that already name kWow6432Node, or end at the node, are never redirected here.
  if (rest.empty() || EqualsNoCase(WStringView(rest.front()), kWow6432Node)) return false;
  switch (node) {
    case Node::MachineSoftware:
      // Everything under SOFTWARE is redirected unless it starts with a shared subkey.
      return !IsSharedUnderSoftware(rest);
    case Node::MachineClasses:
    case Node::UserClasses:
      // Only the first name below Classes is tested.
      for (WStringView name : kRedirectedClasses)
        if (EqualsNoCase(WStringView(rest.front()), name)) return true;
      return false;
    default:
      return false;
  }
}

// Only SOFTWARE itself is redirected when the path ends there; the Classes nodes are not.
bool RedirectsAtEnd(Node node) { return node == Node::MachineSoftware; }

}  // namespace Kavrel::Platform::RegistryPath
