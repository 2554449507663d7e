// Ostrel, the tray companion: an icon in the notification area whose menu starts the
// main program on a chosen first screen. Its command line, as the main program sends it:
//   "<folder>\Ostrel.exe" <main program file> <string id> <tooltip string id> <icon id> <language>
// The main program's file (beside Ostrel) gives the tooltip string and the icon; the
// language number picks the menu (2 Traditional Chinese, 3 English, else Simplified
// Chinese). Ostrel ends when it has started the main program, or on Exit.
#pragma once

#include <atomic>

#include "app/Mutex.h"
#include "platform/resources/Resources.h"
#include "platform/user/Gdi.h"

namespace Kavrel {

// The single-instance name of the tray program.
inline constexpr Platform::WCHAR kOstrelInstanceName[] = u"{ECC27371-13C7-4295-B825-EB9BF682ECC9}";
// The one icon the tray program shows.
constexpr Platform::WORD kOstrelIconId = 100;
// The shield shown beside the check item for users who are not administrators: a
// resource of the tray program with IDI_SHIELD's id.
constexpr Platform::WORD kShieldIconId = 32518;
constexpr int kSmallIconSize = 16;

class COstrelApp {
 public:
  COstrelApp();
  ~COstrelApp();
  COstrelApp(const COstrelApp&) = delete;
  COstrelApp& operator=(const COstrelApp&) = delete;

  // The whole program: start-up, the message loop while the icon is shown, clean-up.
  void InitInstance();

  // Start-up with this command line, up to showing the icon. False when the program
  // ends at once (too few arguments, a second instance, a main program file that cannot
  // be opened); the set-up routine has then been undone already.
  bool Start(Platform::WStringView commandLine);
  // The shared clean-up routine and the icons' end.
  void CleanUp();

  // The running application object (the one constructed last), for the icon callback.
  static COstrelApp* Current();

  const Platform::WString& MainProgramPath() const { return mainProgramPath_; }
  const Platform::WString& Tooltip() const { return tooltip_; }
  int LanguageNumber() const { return languageNumber_; }
  bool IsAdministrator() const { return isAdministrator_; }
  Platform::HBITMAP MenuBitmap() const { return menuBitmap_; }
  std::atomic<bool>& Running() { return running_; }

 private:
  bool ReadArguments(Platform::WStringView commandLine);
  void CheckAdministrator();
  // Loads the main program's file for the tooltip and icon and adds the icon; false
  // when the file does not open.
  bool ShowIcon();

  Platform::WString mainProgramPath_;
  Platform::WString tooltip_;
  Platform::WString iconId_;
  Platform::WString language_;
  int languageNumber_ = 0;
  bool isAdministrator_ = false;
  Platform::HBITMAP menuBitmap_ = nullptr;
  Mutex instance_;
  bool setUp_ = false;
  std::atomic<bool> running_{true};
};

}  // namespace Kavrel
