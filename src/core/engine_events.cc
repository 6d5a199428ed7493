/*
 * Turns a set of flags into a list of events, waits on them and translates the index that fired
 * back into a flag. Input events exist once per process root, and both Wait and EventForCode pick
 * the set of the root current at the moment of the call. Script-visible codes reach their slot
 * through a small range table.
 */
#include "core/engine_events.h"

#include <atomic>

#include "core/engine_state.h"

namespace vm {
namespace {
InputEventSet g_root_events[kProcessRootCount];
std::atomic<int> g_current_root{0};
std::atomic<Event*> g_render_end{nullptr};

struct CodeRange {
  int first;
  int count;
  int slots[8];
};
// Codes name the events of a root's set; the slots are not in code order.
constexpr CodeRange kCodeRanges[] = {
    {257, 6, {0, 1, 3, 2, 4, 5}},
    {273, 6, {6, 7, 9, 8, 10, 11}},
    {768, 7, {28, 21, 20, 23, 22, 25, 24}},
    {1025, 2, {27, 26}},
    {1281, 8, {14, 15, 12, 13, 16, 17, 18, 19}},
};
}  // namespace

uint32_t Wait(uint32_t flags, Event* extra, uint32_t timeout_ms) {
  // Nine entries suffice when every flag is given: four global events, two input, one extra input,
  // the render thread's end and the caller's event.
  Event* list[9];
  uint32_t results[9];
  int n = 0;
  auto add = [&](Event* e, uint32_t result) {
    if (!e || n >= 9) return;
    // Resetting here means that a signal set before the call is discarded; only one arriving later
    // ends the wait.
    e->Reset();
    list[n] = e;
    results[n] = result;
    ++n;
  };
  InputEventSet& input = RootInputEvents(CurrentProcessRoot());
  if (flags & kWaitQuit) add(&QuitEvent(), kWaitQuit);
  if (flags & kWaitState) add(&StateEvent(), kWaitState);
  if (flags & kWaitSettings) add(&SettingsEvent(), kWaitSettings);
  if (flags & kWaitSkip) add(&SkipEvent(), kWaitSkip);
  if (flags & kWaitInput) {
    add(&input[0], kWaitInput);
    add(&input[21], kWaitInput);
  }
  if (flags & kWaitInputExtra) add(&input[26], kWaitInputExtra);
  if (flags & kWaitRenderThread) {
    // The render thread's end is a state, not a pulse: never reset it.
    if (Event* ended = g_render_end.load()) {
      list[n] = ended;
      results[n] = kWaitRenderThread;
      ++n;
    }
  }
  add(extra, kWaitExtra);
  // An endless wait on nothing could never return. With a finite time-out an empty list is allowed
  // and simply times out.
  if (n == 0 && timeout_ms == kInfinite) return kWaitFailed;
  int index = WaitAny(std::span<Event* const>(list, static_cast<size_t>(n)), timeout_ms);
  return index < 0 ? kWaitTimeout : results[index];
}

InputEventSet& RootInputEvents(int root) {
  return g_root_events[(root >= 0 && root < kProcessRootCount) ? root : 0];
}

int CurrentProcessRoot() { return g_current_root.load(); }
void SetCurrentProcessRoot(int root) {
  g_current_root.store((root >= 0 && root < kProcessRootCount) ? root : 0);
}

void ResetInputEvents() {
  for (auto& set : g_root_events)
    for (auto& e : set.events) e.Reset();
}

int EventSlotForCode(int code) {
  // Code 770 falls in the range starting at 768, so its offset 2 selects slot 20.
  for (const CodeRange& range : kCodeRanges)
    if (code >= range.first && code < range.first + range.count) return range.slots[code - range.first];
  return -1;
}

Event* EventForCode(int code) {
  int slot = EventSlotForCode(code);
  return slot < 0 ? nullptr : &RootInputEvents(CurrentProcessRoot())[slot];
}

void SetRenderThreadEndEvent(Event* ended) { g_render_end.store(ended); }

}  // namespace vm
