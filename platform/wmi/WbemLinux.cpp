/*
 * Serves WMI queries in process. Locator::ConnectServer resolves a namespace path against the
 * version profile and returns a Services bound to that namespace. ExecQuery parses the WQL, finds
 * the class and maps each selected and WHERE name to the class's own spelling. It then makes the
 * class's instances afresh, keeps those that match every condition, and wraps each as a
 * ClassObject exposing only the selected properties. An Enumerator hands them out in order through
 * one cursor, and the class tables are built once, on the first FindWmiClass call.
 */
#include <atomic>
#include <memory>
#include <utility>

#include "platform/kernel/Trace.h"
#include "platform/kernel/VersionProfile.h"
#include "platform/wmi/WmiClasses.h"
#include "platform/wmi/Wql.h"

namespace Kavrel::Platform {
namespace {

// The property name as the class spells it, or empty.
WString ClassProperty(const WmiClass& cls, WStringView name) {
  // Returns the class's spelling rather than the caller's because WmiInstance is a std::map keyed
  // by exact text: "uuid" would miss the key "UUID".
  for (const WString& p : cls.properties)
    if (EqualsNoCase(WStringView(p), name)) return p;
  return {};
}

// A property missing from the instance compares as null, and text matches without case. Integer
// and boolean literals compare the integer field of any value that is neither null nor text, so
// TRUE (-1) also matches an integer -1. With <> the result flips: "productState <> 0" keeps an
// instance whose productState is null.
bool Matches(const WmiInstance& instance, const WString& property, const WqlCondition& c) {
  const auto it = instance.find(property);
  const WbemValue value = it == instance.end() ? WbemValue{} : it->second;
  bool same = false;
  switch (c.kind) {
    case WqlCondition::Kind::kNull:
      same = value.vt == WbemType::kNull;
      break;
    case WqlCondition::Kind::kText:
      same = value.vt == WbemType::kBstr && EqualsNoCase(WStringView(value.text), c.text);
      break;
    case WqlCondition::Kind::kInteger:
    case WqlCondition::Kind::kBool:
      same = value.vt != WbemType::kNull && value.vt != WbemType::kBstr && value.integer == c.integer;
      break;
  }
  return same == c.equal;
}

class ClassObject final : public IWbemClassObject {
 public:
  ClassObject(WmiInstance values, std::vector<WString> visible)
      : values_(std::move(values)), visible_(std::move(visible)) {}
  // A visible name absent from the values reads as success with a null value. A name the query did
  // not select is WBEM_E_NOT_FOUND, even when values_ holds it.
  HRESULT Get(const WCHAR* name, long, WbemValue* value) override {
    if (!name || !value) return WBEM_E_INVALID_PARAMETER;
    for (const WString& property : visible_) {
      if (!EqualsNoCase(WStringView(property), WStringView(name))) continue;
      const auto it = values_.find(property);
      *value = it == values_.end() ? WbemValue{} : it->second;
      return WBEM_S_NO_ERROR;
    }
    return WBEM_E_NOT_FOUND;
  }

 private:
  WmiInstance values_;
  std::vector<WString> visible_;
};

class Enumerator final : public IEnumWbemClassObject {
 public:
  explicit Enumerator(std::vector<std::shared_ptr<IWbemClassObject>> objects)
      : objects_(std::move(objects)) {}
  // The timeout is ignored and next_ only moves forward. With three objects, Next(2) returns two
  // with WBEM_S_NO_ERROR, the following Next(2) returns one with WBEM_S_FALSE, and later calls
  // return zero with WBEM_S_FALSE.
  HRESULT Next(long, ULONG count, std::shared_ptr<IWbemClassObject>* objects, ULONG* returned) override {
    if (!objects || !returned) return WBEM_E_INVALID_PARAMETER;
    *returned = 0;
    while (*returned < count && next_ < objects_.size()) objects[(*returned)++] = objects_[next_++];
    return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::vector<std::shared_ptr<IWbemClassObject>> objects_;
  std::size_t next_ = 0;
};

class Services final : public IWbemServices {
 public:
  explicit Services(WmiNamespace ns) : ns_(ns) {}
  HRESULT ExecQuery(const WCHAR* language, const WCHAR* query, long, void*,
                    std::shared_ptr<IEnumWbemClassObject>* result) override {
    if (!result || !query) return WBEM_E_INVALID_PARAMETER;
    // Cleared first, so every failure after this point leaves the caller with no enumerator.
    result->reset();
    if (!language || !EqualsNoCase(WStringView(language), u"WQL")) return WBEM_E_INVALID_QUERY_TYPE;
    const std::optional<WqlQuery> parsed = ParseWql(query);
    if (!parsed) return WBEM_E_INVALID_QUERY;
    const WmiClass* cls = FindWmiClass(ns_, parsed->className);
    if (!cls) return WBEM_E_INVALID_CLASS;
    std::vector<WString> visible;
    // Every name is checked before any instance is made, so one unknown property fails the whole
    // query with WBEM_E_INVALID_QUERY.
    for (const WString& name : parsed->properties) {
      const WString property = ClassProperty(*cls, name);
      if (property.empty()) return WBEM_E_INVALID_QUERY;
      visible.push_back(property);
    }
    // An empty selection is SELECT *, which shows all of the class's properties in the class's
    // order.
    if (visible.empty()) visible = cls->properties;
    std::vector<std::pair<WString, WqlCondition>> conditions;
    for (const WqlCondition& c : parsed->conditions) {
      const WString property = ClassProperty(*cls, c.property);
      if (property.empty()) return WBEM_E_INVALID_QUERY;
      conditions.emplace_back(property, c);
    }
    std::vector<std::shared_ptr<IWbemClassObject>> objects;
    // instances() returns a new vector on each call, so moving each instance into its ClassObject
    // takes nothing from the class table.
    for (WmiInstance& instance : cls->instances()) {
      bool keep = true;
      // Conditions are joined by AND; once one fails, && skips the rest.
      for (const auto& [property, c] : conditions) keep = keep && Matches(instance, property, c);
      if (keep) objects.push_back(std::make_shared<ClassObject>(std::move(instance), visible));
    }
    KAVREL_TRACE(system, "WMI query %s -> %zu objects", Utf16ToUtf8(query).c_str(), objects.size());
    *result = std::make_shared<Enumerator>(std::move(objects));
    return WBEM_S_NO_ERROR;
  }

 private:
  WmiNamespace ns_;
};

class Locator final : public IWbemLocator {
 public:
  HRESULT ConnectServer(const WCHAR* nameSpace, const WCHAR*, const WCHAR*, const WCHAR*, long, const WCHAR*,
                        void*, std::shared_ptr<IWbemServices>* services) override {
    if (!services) return WBEM_E_INVALID_PARAMETER;
    services->reset();
    // A null path is treated like an unknown namespace.
    const std::optional<WmiNamespace> ns = nameSpace ? ResolveWmiNamespace(nameSpace) : std::nullopt;
    if (!ns) return WBEM_E_INVALID_NAMESPACE;
    *services = std::make_shared<Services>(*ns);
    return WBEM_S_NO_ERROR;
  }
};

}  // namespace

// A leading "\\.\" or "//./" is dropped. root\cimv2 exists on every profile, while the Security
// Center namespaces exist only on workstations. For example, 6.0 SP0 has root\SecurityCenter but
// not SecurityCenter2, 6.0 SP1 has both, 5.1 SP2 has only the older one, and 5.2 has neither.
std::optional<WmiNamespace> ResolveWmiNamespace(WStringView path) {
  if (path.size() >= 4 && (path.substr(0, 4) == u"\\\\.\\" || path.substr(0, 4) == u"//./"))
    path.remove_prefix(4);
  const WindowsVersionProfile p = CurrentVersionProfile();
  const bool client = p.productType == VER_NT_WORKSTATION;
  if (EqualsNoCase(path, u"root\\cimv2") || EqualsNoCase(path, u"root/cimv2")) return WmiNamespace::kCimV2;
  // Security Center 2 came with Vista SP1; the first Security Center with XP SP2.
  const bool v2 = client && (p.major > 6 || (p.major == 6 && (p.minor > 0 || p.servicePackMajor >= 1)));
  const bool v1 = client && (p.major > 5 || (p.major == 5 && p.minor == 1 && p.servicePackMajor >= 2));
  if (v2 && EqualsNoCase(path, u"root\\SecurityCenter2")) return WmiNamespace::kSecurityCenter2;
  if (v1 && EqualsNoCase(path, u"root\\SecurityCenter")) return WmiNamespace::kSecurityCenter;
  return std::nullopt;
}

// The static tables are initialized on the first call, thread-safe under C++ rules, and live until
// exit, so the returned pointer stays valid. Any namespace other than kCimV2 and kSecurityCenter
// uses the SecurityCenter2 table.
const WmiClass* FindWmiClass(WmiNamespace ns, WStringView className) {
  // Made once; each class makes its instances afresh for every query.
  static const std::vector<WmiClass> cimv2 = HardwareClasses();
  static const std::vector<WmiClass> sc1 = SecurityCenterClasses(WmiNamespace::kSecurityCenter);
  static const std::vector<WmiClass> sc2 = SecurityCenterClasses(WmiNamespace::kSecurityCenter2);
  const std::vector<WmiClass>& classes = ns == WmiNamespace::kCimV2            ? cimv2
                                         : ns == WmiNamespace::kSecurityCenter ? sc1
                                                                               : sc2;
  for (const WmiClass& cls : classes)
    if (EqualsNoCase(WStringView(cls.name), className)) return &cls;
  return nullptr;
}

HRESULT CreateWbemLocator(std::shared_ptr<IWbemLocator>* locator) {
  // A null out-pointer gives E_POINTER; otherwise each call returns a new Locator.
  if (!locator) return E_POINTER;
  *locator = std::make_shared<Locator>();
  return S_OK;
}

HRESULT CoInitializeSecurity() {
  static std::atomic<bool> done{false};
  // exchange sets the flag and returns its old value in one atomic step, so exactly one caller
  // sees S_OK, even among concurrent callers.
  return done.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}

}  // namespace Kavrel::Platform
