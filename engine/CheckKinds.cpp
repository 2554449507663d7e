#include "engine/CheckKinds.h"

#include <memory>

#include "engine/CheckFixCFCA.h"
#include "engine/CheckFixCOM.h"
#include "engine/CheckFixFile.h"
#include "engine/CheckFixRegistry.h"
#include "engine/CheckFixService.h"
#include "engine/HandlerTable.h"

namespace Kavrel::Assistant {

// In the order the kinds are created. Kinds not written yet join at their place in the
// order registry, clsid, file, host, dns, trust, cfca, url, iehomepage, compatibility,
// service, install, uninstall; until then their keys find no handler.
void RegisterCheckKinds() {
  RegisterHandler("registry", std::make_unique<CheckFixRegistry>());
  RegisterHandler("clsid", std::make_unique<CheckFixCOM>());
  RegisterHandler("file", std::make_unique<CheckFixFile>());
  RegisterHandler("cfca", std::make_unique<CheckFixCFCA>());
  RegisterHandler("service", std::make_unique<CheckFixService>());
}

}  // namespace Kavrel::Assistant
