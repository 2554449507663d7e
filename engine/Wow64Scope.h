// The 64-bit view of an entry. Our program is a 32-bit process: on 64-bit Windows it
// sees System32 as SysWOW64 and HKLM\SOFTWARE as its Wow6432Node unless it asks for the
// real ones. An entry whose attribute "bit" is "64" asks for them.
#pragma once

#include "engine/ConfigEntry.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Assistant {

// True when the program runs on 64-bit Windows and the entry's "bit" is "64".
bool UsesWow64View(const ConfigEntry& entry);

// KEY_WOW64_64KEY for such an entry, else nothing: added to the access rights of every
// key the entry's operation opens.
Platform::REGSAM Wow64RegistryView(const ConfigEntry& entry);

// Switches file-system redirection off for the calling thread while it lives, when
// asked to and the program runs under WOW64, and puts back the previous state when it
// ends, on every path out of the operation. Elsewhere it does nothing. Each scope keeps
// the state it replaced, so nested scopes restore in order.
class Wow64Scope {
 public:
  explicit Wow64Scope(bool wanted);
  explicit Wow64Scope(const ConfigEntry& entry) : Wow64Scope(UsesWow64View(entry)) {}
  ~Wow64Scope();
  Wow64Scope(const Wow64Scope&) = delete;
  Wow64Scope& operator=(const Wow64Scope&) = delete;

  // Whether this scope switched redirection off.
  bool Active() const { return active_; }

 private:
  void* previous_ = nullptr;
  bool active_ = false;
};

}  // namespace Kavrel::Assistant
