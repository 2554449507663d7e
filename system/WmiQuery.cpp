/*
 * Wraps WMI in CWmiQuery, which must be called in the order Initialize, Connect, Query, ForEach.
 * Each step resets its own member and returns E_POINTER when the previous step's member is
 * missing. ForEach wraps each instance in a CEasyWMIObject, whose getters return empty, 0 or false
 * when a read fails.
 */
#include "system/WmiQuery.h"

#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/user/Modal.h"

namespace Kavrel {

using namespace Platform;

namespace {

void ShowUndesiredType() {
  ModalRequest request;
  request.icon = ModalIcon::None;
  request.title = u"Error type";
  request.text = u"Undesired type found";
  ShowModal(request);
}

}  // namespace

WString CEasyWMIObject::GetString(const WCHAR* name) const {
  WbemValue value;
  // A negative result from Get is a failed HRESULT; a string of another type also gives empty.
  if (!object_ || object_->Get(name, 0, &value) < 0 || value.vt != WbemType::kBstr) return {};
  return value.text;
}

std::int64_t CEasyWMIObject::GetInteger(const WCHAR* name) const {
  WbemValue value;
  if (!object_ || object_->Get(name, 0, &value) < 0) return 0;
  switch (value.vt) {
    case WbemType::kI1:
    case WbemType::kI2:
    case WbemType::kI4:
    case WbemType::kInt:
    case WbemType::kI8:
    case WbemType::kUI1:
    case WbemType::kUI2:
    case WbemType::kUI4:
    case WbemType::kUI8:
      return value.integer;
    default:
      KAVREL_TRACE(system, "WMI property %s has type %u, not an integer", Utf16ToUtf8(name).c_str(),
                   unsigned{value.vt});
      ShowUndesiredType();
      return 0;
  }
}

bool CEasyWMIObject::GetBool(const WCHAR* name) const {
  WbemValue value;
  // VARIANT_TRUE is -1, so any other value, even a nonzero one, reads as false.
  return object_ && object_->Get(name, 0, &value) >= 0 && value.vt == WbemType::kBool && value.integer == -1;
}

HRESULT CWmiQuery::Initialize() {
  const HRESULT security = CoInitializeSecurity();
  // RPC_E_TOO_LATE means security was already set for the process, so the locator is still
  // created.
  if (security < 0 && security != RPC_E_TOO_LATE) return security;
  locator_.reset();
  return CreateWbemLocator(&locator_);
}

HRESULT CWmiQuery::Connect(const WCHAR* nameSpace) {
  services_.reset();
  if (!locator_) return E_POINTER;
  return locator_->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services_);
}

HRESULT CWmiQuery::Query(const WCHAR* className) {
  results_.reset();
  if (!services_) return E_POINTER;
  const WString text = WString(u"SELECT * FROM ") + (className ? className : u"");
  return services_->ExecQuery(u"WQL", text.c_str(), 0, nullptr, &results_);
}

HRESULT CWmiQuery::ForEach(const std::function<void(const CEasyWMIObject&)>& callback) {
  if (!results_) return E_POINTER;
  HRESULT last = WBEM_S_FALSE;
  bool any = false;
  for (;;) {
    std::shared_ptr<IWbemClassObject> object;
    ULONG returned = 0;
    // Instances are fetched one at a time without a timeout. With two instances followed by
    // WBEM_S_FALSE with nothing returned, any is true and last is not negative, so the result is
    // S_OK. With no instance the result is WBEM_S_FALSE.
    last = results_->Next(WBEM_INFINITE, 1, &object, &returned);
    if (last < 0 || returned == 0) break;
    any = true;
    callback(CEasyWMIObject(std::move(object)));
  }
  return any && last >= 0 ? S_OK : last;
}

}  // namespace Kavrel
