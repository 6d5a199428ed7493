// The mouse-cursor watcher: a thread that hides the cursor after 5 s
// without input and shows it again on the next move or input.
#pragma once

#include <cstdint>

#include "core/sync.h"

namespace vm {

inline constexpr uint32_t kCursorHideDelayMs = 5000;

// Whether hiding is allowed now: the menu is allowed and the show-cursor
// setting is 0. The system settings register the source; until then hiding
// is allowed.
using CursorHideAllowed = bool (*)();
void SetCursorHideAllowedSource(CursorHideAllowed source);

// Starts the watcher through the thread table (running). Setting the cursor
// event ends it; StopCursorWatcher does that and waits for the thread.
bool StartCursorWatcher();
void StopCursorWatcher();
Event& CursorEvent();
bool CursorWatcherHidden();

}  // namespace vm
