// The settled state that the headless harness and the autoplay driver wait
// for: every engine thread waits without a time-out (or none is alive), no
// window message is pending, and every subsystem that registered a check
// (no animation running, the render thread idle, the last frame presented)
// agrees.
#pragma once

#include <cstddef>

namespace vm {

using SettledCheck = bool (*)();
// Registers a subsystem's check (at most a few; duplicates are ignored).
void AddSettledCheck(SettledCheck check);
void RemoveSettledCheck(SettledCheck check);

// pending_messages: the platform's queue length, which only the caller knows.
bool EngineSettled(size_t pending_messages);

}  // namespace vm
