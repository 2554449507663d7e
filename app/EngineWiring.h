// The engine half of the wiring step: plugs modules into the engine (check kinds, named
// checks, the installer, the built-in certificates, the repair journal), without the
// page records: what a program without the page (kavrel-check) needs. Kept in a file of
// its own so that such a program does not link the page and its window.
#pragma once

namespace Kavrel {

// WireModules without the page: run once at start-up, as it is.
void WireEngineModules();

}  // namespace Kavrel
