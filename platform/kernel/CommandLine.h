// Windows command lines: splitting one into arguments by the rules of the shell's
// CommandLineToArgvW, and the inverse, quoting an argument vector into a command line
// that splits back into the same vector.
//
// Splitting rules (the shell's, which still follow the C runtime of before 2008):
//  - the first argument (the program) is special: when it starts with a quotation mark
//    it runs to the next quotation mark, whatever lies between; otherwise it runs to
//    the first blank or tab, quotation marks included literally;
//  - the other arguments are separated by blanks and tabs outside quotation marks;
//  - 2n backslashes before a quotation mark give n backslashes, and the mark opens or
//    closes a quoted part; 2n+1 backslashes before one give n backslashes and a
//    literal quotation mark; backslashes not followed by a quotation mark are literal;
//  - inside a quoted part, two quotation marks in a row give one literal quotation
//    mark and close the quoted part.
#pragma once

#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// The arguments of `commandLine`, program first. An empty or blank-only command line
// gives no arguments (CommandLineToArgvW then reports the program's own path).
std::vector<WString> SplitCommandLine(WStringView commandLine);

// One argument in the form that SplitCommandLine reads back unchanged: as it is when
// it needs no quoting, else in quotation marks with backslashes doubled where they
// precede a quotation mark and every quotation mark escaped.
WString QuoteArgument(WStringView argument);

// The arguments joined by blanks, each quoted as needed. The first one is the
// program: it is quoted without escapes, so it must not contain a quotation mark.
WString JoinCommandLine(const std::vector<WString>& arguments);

// The shell's function: one block from LocalAlloc holding the pointer array
// (terminated by a null entry) and the strings; free it with LocalFree. An empty
// command line gives the program's own path (GetModuleFileNameW) as the only entry.
// Null with ERROR_INVALID_PARAMETER when numArgs is null.
WCHAR** CommandLineToArgvW(const WCHAR* commandLine, int* numArgs);

using HLOCAL = void*;
// Frees a block from CommandLineToArgvW. Returns null on success, as Windows does.
HLOCAL LocalFree(HLOCAL memory);

}  // namespace Kavrel::Platform
