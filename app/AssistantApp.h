// The application object of the main program: its command table, its start-up and main
// loop, its lifetime flags and the single-instance object.
#pragma once

#include <atomic>

#include "app/Mutex.h"
#include "common/Variant.h"
#include "platform/user/Messages.h"

namespace Kavrel {

class CAssistantApp {
 public:
  // Nothing runs here: the command table is constant data (app/CommandTable.h), and
  // the application object is made on first use, never before main.
  CAssistantApp() = default;
  CAssistantApp(const CAssistantApp&) = delete;
  CAssistantApp& operator=(const CAssistantApp&) = delete;

  // The start-up, main loop and exit of the program. Returns false, so that the
  // process ends when it returns.
  bool InitInstance();

  // Clears the single-instance object, posts a quit message to the calling thread and
  // clears the run flag; the main loop ends at once, also when called on another thread.
  void Quit();
  // As Quit, after starting the program's own executable again (its single-instance
  // object is cleared first, so the new instance can start).
  void RestartApp();

  bool IsRunning() const { return m_running.load(); }
  bool RestartRequested() const { return m_restart.load(); }
  void RequestRestart() { m_restart.store(true); }

  Mutex& SingleInstance() { return m_instance; }

  // The thread that runs the main loop (0 before start-up).
  Platform::DWORD MainThreadId() const { return m_mainThread.load(); }
  // Makes the calling thread the one that Quit and RestartApp wake, and sets the run
  // flag (start-up; tests that run a loop of their own).
  void BeginMainLoop();
  // Runs the calling thread's messages until a quit message or a cleared run flag.
  void RunMainLoop();

 private:
  void EndMainLoop();

  Mutex m_instance;
  std::atomic<bool> m_running{true};
  std::atomic<bool> m_restart{false};
  std::atomic<Platform::DWORD> m_mainThread{0};
};

// The one application object of the process.
CAssistantApp& App();

// The application's operations, as the commands and other parts of the program call them.
inline void Quit() { App().Quit(); }
inline void RestartApp() { App().RestartApp(); }

}  // namespace Kavrel
