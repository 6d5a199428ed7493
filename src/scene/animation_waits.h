// The waits on animations: WaitMove ... WaitPlay, the wait argument of the
// animation commands, and Draw().
#pragma once

#include <cstdint>

#include "script/script_types.h"

namespace vm {

// Until no object matching the full name is busy by the filter (kBusyAll,
// or one animation slot), or timeout_ms of scaled time have passed
// (kInfinite: no limit). Rendering runs meanwhile; it is left running
// afterwards when keep_rendering is set (WaitPlay).
void WaitForAnimations(ScriptProcess* process, ScriptBlock* block, const char* full_name, int filter,
                       uint32_t timeout_ms, bool keep_rendering);

// Draw(): rendering resumed and suspended again, so that at least one frame
// is drawn with the clocks running.
void DrawOnce(ScriptBlock* block);

}  // namespace vm
