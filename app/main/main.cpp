// Tarnvik, the main program: the application object does everything.
#include <cstdio>
#include <cstdlib>

#include "app/AssistantApp.h"

int main() {
  Kavrel::App().InitInstance();
  // End as Windows ends a process: threads still running (an asyncalld command, say)
  // stop with it instead of racing the destructors of process-wide objects. Every log
  // line and setting is already on disk.
  std::fflush(nullptr);
  std::_Exit(0);
}
