// The command table: every script command's exact name, code and handler in one array,
// from which the name look-up and the dispatcher are both derived. It is constant data:
// nothing builds it at run time, and it never changes.
#pragma once

#include <span>

#include "app/CommandCode.h"
#include "common/Variant.h"
#include "ui/IBSDialog.h"

namespace Kavrel {

// One call of a command: the dialog that called and the arguments a1 to a4 (read,
// never changed; VT_EMPTY where the page gave none).
struct CommandCall {
  UI::IBSDialog* host;
  const VARIANT& a1;
  const VARIANT& a2;
  const VARIANT& a3;
  const VARIANT& a4;
};

// A command's work. Returns a fresh result, VT_EMPTY unless the command has a value.
using CommandHandler = VARIANT (*)(const CommandCall& call);

struct CommandEntry {
  const Platform::WCHAR* name;  // compared exactly, case-sensitive
  CommandCode code;
  CommandHandler handler;
};

// Codes 1 to 33 without 21, in code order.
std::span<const CommandEntry> CommandTable();

// The entry of a code, or null (codes outside 1..33, and 21).
const CommandEntry* FindCommandByCode(CommandCode code);

// VT_I4: its value is the code; VT_BSTR: the code of that exact name, or kNoCommand;
// anything else: kNoCommand.
CommandCode LookupCommandCode(const VARIANT& name);

}  // namespace Kavrel
