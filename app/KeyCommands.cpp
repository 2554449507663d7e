// The USB key commands.
#include "app/Commands.h"
#include "platform/kernel/Trace.h"

namespace Kavrel {

VARIANT UpdateKeyInfoCommand(const VARIANT& index, const VARIANT& provider) {
  if (index.vt != VT_I4) {
    ShowArgumentError(kUpdateKeyInfoIndexError);
    return {};
  }
  KAVREL_FIXME(app, "update_key_info: the key certificates are not built yet, key %d is not refreshed",
               static_cast<int>(index.lVal));
  return Variant::I4(index.lVal);
}

}  // namespace Kavrel
