// The debugger's output channel (OutputDebugStringA/W). Nothing is attached by default,
// as on a customer's computer: the text goes nowhere. KAVREL_DEBUG_OUTPUT=1 sends it
// to standard error; tests attach a sink of their own.
#pragma once

#include <functional>
#include <string_view>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

void OutputDebugStringA(const char* text);
void OutputDebugStringW(const WCHAR* text);

// Receives every text from then on (UTF-8 for the wide form, the bytes as given for
// the narrow one); an empty function detaches it.
using DebugOutputSink = std::function<void(std::string_view)>;
void SetDebugOutputSink(DebugOutputSink sink);

}  // namespace Kavrel::Platform
