// The system screens: the menu, save, load, config, back, reset and close
// scripts run on the system root while EngineState is 400, and the game's
// processes wait until they end.
#pragma once

namespace vm {

// Asks for the system screen of a key of the script section ("menu",
// "save", "load", "config", "back", "reset", "close"). enable_variable (may
// be null) is cleared when the screen cannot open now. True when the
// screen's script started, or the result of clearing the variable.
bool StartSystemScreen(const char* key, const char* enable_variable);

// The same for a script file. Skip mode on: it is switched off and nothing
// else happens. A locked menu opens only the close script.
bool StartSystemMenuScript(const char* script, const char* enable_variable, bool close_script);

}  // namespace vm
