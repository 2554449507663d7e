// The application's one wiring step: where the modules that plug into the engine (check
// kinds, named checks, the installer, the built-in certificate check; app/EngineWiring.h)
// and the page records the engine reports to (repair progress) are connected. Static
// libraries drop objects that nothing references, so nothing may register itself:
// everything that plugs in is named here.
#pragma once

namespace Kavrel {

// Run once at start-up, after the language and the feature switches are set and before
// anything checks (the device-change subscription, the dialog). Running it again
// registers the same things again.
void WireModules();

}  // namespace Kavrel
