/*
 * Splits a Windows command line into arguments, builds one back from arguments, and packs a split
 * into the single heap block that CommandLineToArgvW returns. SplitCommandLine reads the program
 * name by its own rule. It then runs a character loop that counts pending backslashes and decides
 * what they mean only when the next non-backslash character arrives. QuoteArgument reverses that
 * loop for one argument, and JoinCommandLine applies it to every argument but the first.
 * CommandLineToArgvW copies SplitCommandLine's result into malloc'd memory that LocalFree releases
 * with free.
 */
#include "platform/kernel/CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel/WinPath.h"

namespace Kavrel::Platform {
namespace {

constexpr WCHAR kQuote = u'"';
constexpr WCHAR kBackslash = u'\\';

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<WString> SplitCommandLine(WStringView line) {
  std::vector<WString> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  // A line of only blanks and tabs yields an empty vector, not an empty program name.
  if (i == n) return args;

  // The program: no escapes, no quoted parts inside.
  WString program;
  // A quoted program runs to the next quotation mark with no escape handling; an unclosed
  // quotation mark takes the rest of the line.
  if (line[i] == kQuote) {
    ++i;
    while (i < n && line[i] != kQuote) program += line[i++];
    if (i < n) ++i;  // the closing quotation mark
  } else {
    // Any control character or blank ends it, not only blank and tab.
    while (i < n && line[i] > u' ') program += line[i++];
  }
  args.push_back(std::move(program));

  WString current;
  bool inArgument = false;
  bool quoted = false;
  // Counts a run of backslashes not yet written, because their meaning depends on whether a
  // quotation mark follows.
  std::size_t backslashes = 0;
  while (i < n) {
    const WCHAR c = line[i];
    if (c == kBackslash) {
      ++backslashes;
      ++i;
      // A backslash starts an argument before it is written, so a lone trailing backslash still
      // yields an argument.
      inArgument = true;
      continue;
    }
    // 2n or 2n+1 backslashes before a mark give n backslashes. For example, three backslashes
    // write 3/2 = 1 backslash, and 3 % 2 == 1 makes the mark literal. The mark always sets
    // inArgument, so a bare "" yields an empty argument.
    if (c == kQuote) {
      current.append(backslashes / 2, kBackslash);
      inArgument = true;
      if (backslashes % 2 == 1) {
        current += kQuote;
      } else if (quoted && i + 1 < n && line[i + 1] == kQuote) {
        // Two quotation marks inside a quoted part: one literal mark, part closed.
        current += kQuote;
        quoted = false;
        // Steps onto the second mark; the shared increment below then steps past it.
        ++i;
      } else {
        quoted = !quoted;
      }
      backslashes = 0;
      ++i;
      continue;
    }
    // Backslashes that do not precede a quotation mark are written exactly as read.
    current.append(backslashes, kBackslash);
    backslashes = 0;
    // Ends an argument only if something was read, so runs of blanks give no empty arguments.
    if (IsBlank(c) && !quoted) {
      if (inArgument) args.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
    ++i;
  }
  // Flushes backslashes left pending at the end of the line.
  current.append(backslashes, kBackslash);
  if (inArgument) args.push_back(std::move(current));
  return args;
}

WString QuoteArgument(WStringView argument) {
  // An empty argument needs quotes so that the split sees it at all. A blank, tab, newline,
  // vertical tab or quotation mark also forces quotes.
  const bool needsQuotes = argument.empty() || argument.find_first_of(u" \t\n\v\"") != WStringView::npos;
  if (!needsQuotes) return WString(argument);

  WString out(1, kQuote);
  std::size_t backslashes = 0;
  for (WCHAR c : argument) {
    // Backslashes are held back until it is known whether a quotation mark follows them.
    if (c == kBackslash) {
      ++backslashes;
      continue;
    }
    // For example, one backslash before a mark becomes 1*2+1 = 3 backslashes followed by the mark.
    if (c == kQuote) {
      // Backslashes before a quotation mark are doubled, and the mark is escaped.
      out.append(backslashes * 2 + 1, kBackslash);
    } else {
      out.append(backslashes, kBackslash);
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quotation mark are doubled so they stay literal.
  out.append(backslashes * 2, kBackslash);
  out += kQuote;
  return out;
}

WString JoinCommandLine(const std::vector<WString>& arguments) {
  WString line;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    if (k == 0) {
      const WString& program = arguments[0];
      // The program only gets plain quotation marks, and only when empty or holding a blank or
      // tab, because SplitCommandLine reads it without escapes.
      const bool quote = program.empty() || program.find_first_of(u" \t") != WString::npos;
      line += quote ? u"\"" + program + u"\"" : program;
    } else {
      line += u' ';
      line += QuoteArgument(arguments[k]);
    }
  }
  return line;
}

WCHAR** CommandLineToArgvW(const WCHAR* commandLine, int* numArgs) {
  if (!numArgs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<WString> args;
  // A null or empty line, or one that SplitCommandLine finds blank, falls back to the module's own
  // path as the only argument.
  if (commandLine && *commandLine) args = SplitCommandLine(commandLine);
  if (args.empty()) args.push_back(ModuleFileName());

  // One block: the pointer array with its null entry, then the strings.
  std::size_t bytes = (args.size() + 1) * sizeof(WCHAR*);
  // For example, arguments a and bc need 3 pointers, then 2 + 3 characters counting their
  // terminators.
  for (const WString& a : args) bytes += (a.size() + 1) * sizeof(WCHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** table = reinterpret_cast<WCHAR**>(block);
  // The strings start right after the pointer array and its null entry.
  auto* text = reinterpret_cast<WCHAR*>(block + (args.size() + 1) * sizeof(WCHAR*));
  for (std::size_t k = 0; k < args.size(); ++k) {
    table[k] = text;
    std::memcpy(text, args[k].data(), args[k].size() * sizeof(WCHAR));
    text[args[k].size()] = 0;
    text += args[k].size() + 1;
  }
  table[args.size()] = nullptr;
  *numArgs = static_cast<int>(args.size());
  return table;
}

HLOCAL LocalFree(HLOCAL memory) {
  // Pairs with the malloc in CommandLineToArgvW; the null result means success.
  std::free(memory);
  return nullptr;
}

}  // namespace Kavrel::Platform
