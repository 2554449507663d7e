// What the tray icon does: its notification callback (menus, double click, the menu's
// commands), starting the main program and Exit.
#pragma once

#include "platform/user/Messages.h"

namespace Kavrel {

// Menu resources of the tray program, one per language.
constexpr Platform::WORD kMenuSimplifiedChinese = 129;
constexpr Platform::WORD kMenuTraditionalChinese = 130;
constexpr Platform::WORD kMenuEnglish = 131;

// Menu commands.
constexpr Platform::UINT kCommandQuickLinks = 32778;
constexpr Platform::UINT kCommandCheck = 32783;
constexpr Platform::UINT kCommandKeys = 32784;
constexpr Platform::UINT kCommandHelp = 57670;
constexpr Platform::UINT kCommandExit = 57665;

// The processes Exit ends: exactly this name, compared case-sensitively.
inline constexpr Platform::WCHAR kCompanionProcessName[] = u"Sulmark.exe";

// The menu resource for a language number: 2 → 130, 3 → 131, anything else → 129.
Platform::WORD MenuForLanguage(int languageNumber);
// The first-screen argument of a menu command, null for a command that starts nothing.
const Platform::WCHAR* FirstScreenOf(Platform::UINT command);

// Starts the main program through the shell ("open", so elevation is asked for when it
// needs it) with the argument; on success posts the quit message. The shell's result.
std::intptr_t StartMainProgram(const Platform::WCHAR* argument);

// Ends every running process whose file name is exactly `name`; the number ended.
int EndProcessesNamed(Platform::WStringView name);

// The icon's callback (see tray/TrayIcon.h).
Platform::LRESULT OnTrayNotify(Platform::UINT iconId, Platform::HWND hwnd, Platform::UINT message,
                               Platform::WPARAM wParam, Platform::LPARAM lParam, bool* handled);

}  // namespace Kavrel
