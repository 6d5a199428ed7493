// ConfigLoad: the settings of System.ini read at every (re)start, with what
// the other subsystems take from them on the way.
#pragma once

namespace vm {

// Reads the settings in the engine's order: the file, the product and save
// switch, the save folder (stored in #SYSTEM_save_path and created), the
// common save data, the script names (each but "start" must open, else it
// stays empty), the default font (handed to the text subsystem), the sound
// and the voice variables. A missing file leaves every default. False only
// when the common save data cannot be read.
bool ConfigLoad();

}  // namespace vm
