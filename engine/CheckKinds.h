// The check kinds this engine implements, registered in the handler table under the
// keys the check list names them by. The application calls this in its wiring step;
// nothing registers itself.
#pragma once

namespace Kavrel::Assistant {

// Registers (or registers again, replacing) every kind of the engine: "registry",
// "clsid", "file", "host", "dns", "trust", "cfca", "url", "iehomepage",
// "compatibility", "service", "install", "uninstall".
void RegisterCheckKinds();

}  // namespace Kavrel::Assistant
