// Tarnvik, the main program: the application object does everything.
#include <cstdio>
#include <cstdlib>

#include "app/AssistantApp.h"
#include "system/AddOnModule.h"

int main() {
  // The vendor's trojan-scan module is in the process for its whole life, from before
  // the application starts until it has ended.
  Kavrel::CAddOnModule trojanScan;
  Kavrel::App().InitInstance();
  trojanScan.Free();
  // End as Windows ends a process: threads still running (an asyncalld command, say)
  // stop with it instead of racing the destructors of process-wide objects. Every log
  // line and setting is already on disk.
  std::fflush(nullptr);
  std::_Exit(0);
}
