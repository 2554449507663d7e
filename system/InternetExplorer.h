// Internet Explorer: its version, its program, and starting it with a URL for the pages
// a dialog's page opens in a new window. Internet Explorer is only started on systems
// before Vista; on later ones nothing is started and the call reports E_FAIL.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// The version text of HKLM\SOFTWARE\Microsoft\Internet Explorer: "svcVersion" (Internet
// Explorer 10 and later), else "Version"; empty when neither can be read.
Platform::WString GetIEVersion();

// The path of iexplore.exe: the App Paths entry when it names an existing file, else
// %ProgramFiles%\Internet Explorer\iexplore.exe when that exists, else whatever the App
// Paths entry held (possibly empty).
Platform::WString GetIExplorePath();

// S_OK when Internet Explorer was started with `url`; 0x80070002 when there is none;
// E_FAIL when it could not be started (always, from Vista on).
Platform::HRESULT OpenInInternetExplorer(Platform::WStringView url);

}  // namespace Kavrel
