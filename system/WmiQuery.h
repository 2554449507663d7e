// A thin WMI client: one object per query, holding the locator, the namespace it is
// connected to and the current result, each replaced (and the old one released) by
// the next call of the same step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/wmi/Wbem.h"

namespace Kavrel {

// One result instance with typed property reads.
class CEasyWMIObject {
 public:
  explicit CEasyWMIObject(std::shared_ptr<Platform::IWbemClassObject> object) : object_(std::move(object)) {}

  // The value when it is a string, else empty.
  Platform::WString GetString(const Platform::WCHAR* name) const;
  // An integer type widened to 64 bits (sign-extended for the signed ones); 0 when the
  // read fails. Any other type, VT_NULL among them, is a fault of the data: the message
  // "Undesired type found" (title "Error type", OK, no owner) is shown and 0 returned.
  std::int64_t GetInteger(const Platform::WCHAR* name) const;
  // True only for a VT_BOOL that is VARIANT_TRUE.
  bool GetBool(const Platform::WCHAR* name) const;

 private:
  std::shared_ptr<Platform::IWbemClassObject> object_;
};

class CWmiQuery {
 public:
  // CoInitializeSecurity (RPC_E_TOO_LATE is no failure), then a new locator.
  Platform::HRESULT Initialize();
  // Connects the locator to the namespace ("root\\cimv2").
  Platform::HRESULT Connect(const Platform::WCHAR* nameSpace);
  // "SELECT * FROM " and the class, in WQL.
  Platform::HRESULT Query(const Platform::WCHAR* className);
  // Hands every result instance to the callback: S_OK when at least one came and the
  // last call did not fail, else the last call's result (WBEM_S_FALSE when none came).
  Platform::HRESULT ForEach(const std::function<void(const CEasyWMIObject&)>& callback);

 private:
  std::shared_ptr<Platform::IWbemLocator> locator_;
  std::shared_ptr<Platform::IWbemServices> services_;
  std::shared_ptr<Platform::IEnumWbemClassObject> results_;
};

}  // namespace Kavrel
