// The application's named mutex, used to keep one instance per logon session.
#pragma once

#include "app/SynchronizationObject.h"

namespace Kavrel {

class Mutex : public SynchronizationObject {
 public:
  // Creates (or opens) the mutex `name` (null: unnamed). Returns 0 when the object is
  // new, 1 when an object of that name already existed (the handle is kept), else an
  // HRESULT: E_INVALIDARG when the system reports an invalid handle, otherwise the
  // HRESULT form of the system error. A handle held before is closed first.
  Platform::HRESULT Create(const Platform::WCHAR* name, bool initialOwner);
};

}  // namespace Kavrel
