#include "app/DispatchCommand.h"

#include "app/CommandTable.h"

namespace Kavrel {

namespace {

const VARIANT& Arg(const VARIANT* value) {
  static const VARIANT kEmpty;
  return value ? *value : kEmpty;
}

}  // namespace

VARIANT DispatchCommand(UI::IBSDialog* host, const VARIANT* name, const VARIANT* a1, const VARIANT* a2,
                        const VARIANT* a3, const VARIANT* a4) {
  // Unknown names, codes outside 1..33 and 21 are not an error: VT_EMPTY.
  const CommandEntry* command = FindCommandByCode(LookupCommandCode(Arg(name)));
  if (!command) return {};
  return command->handler(CommandCall{host, Arg(a1), Arg(a2), Arg(a3), Arg(a4)});
}

}  // namespace Kavrel
