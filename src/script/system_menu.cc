// Opening a system screen: EngineState 400 and a process on the system root.
#include "script/system_menu.h"

#include <cstring>
#include <string>

#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/sync.h"
#include "script/process.h"
#include "script/script_host.h"
#include "core/system_settings.h"
#include "script/system_variables.h"
#include "script/variables.h"
#include "config/config.h"
#include "core/window_messages.h"

namespace vm {
namespace {
// The game's processes get this long to reach their waits.
constexpr uint32_t kSystemScreenSettleMs = 100;
}  // namespace

// The key picks the script, and it also decides the close case: only the exact key "close" gets
// past a locked menu. A null key or an empty script name returns before enable_variable is looked
// at, so the variable keeps its value then.
bool StartSystemScreen(const char* key, const char* enable_variable) {
  if (!key) return false;
  const std::string script = ConfiguredScriptName(key);
  if (script.empty()) return false;  // not configured, or the file did not open
  return StartSystemMenuScript(script.c_str(), enable_variable, std::strcmp(key, "close") == 0);
}

bool StartSystemMenuScript(const char* script, const char* enable_variable, bool close_script) {
  if (Settings().skip.load()) {
    SetSkipMode(0);
    return false;
  }
  if (!MenuUnlocked() && !close_script) return false;
  if (!Host().RenderRunning() || GetEngineState() != kStateRunning) {
    // ClearFlag creates nothing, so the result is true only when the variable existed with a
    // non-zero number.
    return enable_variable && ClearFlag(enable_variable) != 0;
  }
  Host().SuspendRender();
  Host().EnterSystemScreen();
  SetCurrentProcessRoot(kSystemRoot);
  SetEngineState(kStateSystemScreen);
  // The root and the engine state change before the sleep, so the game's processes have this time
  // to notice the new state before the menu's process is created.
  SleepMs(kSystemScreenSettleMs);
  SetVariableNumber("$SYSTEM_intrude", 1);

  ScriptProcess* process = CreateScriptProcess(kSystemRoot, script, "main", nullptr);
  ThreadHandle thread = kNoThread;
  if (process) {
    std::vector<ScriptProcess*> roots = RootProcesses(kSystemRoot);
    if (!roots.empty()) roots.front()->keep_com = 1;
    if (process->current) process->current->saved_cursor = process->current->body_start;
    thread = StartProcessThread(process, true);
    if (thread == kNoThread) FreeScriptProcess(process);
  }
  // Reached both when no process could be created and when its thread did not start. The variable,
  // the root and the engine state set above go back to play.
  if (thread == kNoThread) {
    SetVariableNumber("$SYSTEM_intrude", 0);
    Host().SetInputMode(kInputModePlay);
    SetCurrentProcessRoot(kNormalRoot);
    SetEngineState(kStateRunning);
    return false;
  }
  return true;
}

}  // namespace vm
