/*
 * A background thread waits for input, a state change or five seconds of silence, and posts hide
 * or show messages through the platform instead of changing the cursor itself. g_hidden remembers
 * which was posted last, so a message goes out only on a change. StartCursorWatcher clears the
 * stop event before creating the thread; StopCursorWatcher sets it, waits at most a second and
 * removes the thread from the table.
 */
#include "core/cursor_watcher.h"

#include <atomic>

#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/thread_table.h"
#include "core/window_messages.h"
#include "platform/platform.h"

namespace vm {
namespace {
Event g_cursor_event;
std::atomic<CursorHideAllowed> g_hide_allowed{nullptr};
std::atomic<bool> g_hidden{false};
std::atomic<ThreadHandle> g_thread{kNoThread};

void PostCursor(uint32_t code) {
  if (Platform* p = CurrentPlatform()) {
    WindowMessage m;
    m.type = MessageType::User;
    m.code = code;
    p->PostMessage(m);
  }
}

void MousePos(int* x, int* y) {
  *x = *y = 0;
  if (Platform* p = CurrentPlatform()) p->MousePosition(x, y);
}

uint32_t CursorWatcherThread(void*) {
  // Its 5 s time-outs must not carry a virtual clock forward in a settled game.
  ClockBystander bystander;
  g_hidden.store(false);
  for (;;) {
    if (g_cursor_event.IsSet() || QuitEvent().IsSet()) break;
    int x0, y0, x1, y1;
    MousePos(&x0, &y0);
    Event* move = EventForCode(768);
    Event* click = EventForCode(770);
    // The list order fixes the meaning of woke: 0 and 1 end the thread, 2 is a state change, 3 and
    // 4 are input, negative is the time-out.
    int woke = WaitAny({&g_cursor_event, &QuitEvent(), &StateEvent(), move, click}, kCursorHideDelayMs);
    if (woke == 0 || woke == 1) break;
    MousePos(&x1, &y1);
    CursorHideAllowed allowed_source = g_hide_allowed.load();
    bool may_hide = allowed_source ? allowed_source() : true;
    bool timed_out = woke < 0;
    if (!g_hidden.load() && timed_out && may_hide) {
      g_hidden.store(true);
      PostCursor(kMsgHideCursor);
    } else if (g_hidden.load() && (x0 != x1 || y0 != y1 || !timed_out || !may_hide)) {
      g_hidden.store(false);
      PostCursor(kMsgShowCursor);
    }
    SleepMs(10);
    // The event that woke the loop must be cleared, or the next wait would return at once and the
    // idle time-out would never be reached.
    if (woke == 2) StateEvent().Reset();
    if (woke == 3 && move) move->Reset();
    if (woke == 4 && click) click->Reset();
  }
  // Ending while hidden must not leave the cursor invisible.
  if (g_hidden.exchange(false)) PostCursor(kMsgShowCursor);
  return 0;
}
}  // namespace

void SetCursorHideAllowedSource(CursorHideAllowed source) { g_hide_allowed.store(source); }

bool StartCursorWatcher() {
  g_cursor_event.Reset();
  ThreadHandle h = CreateEngineThread(CursorWatcherThread, true, nullptr);
  g_thread.store(h);
  return h != kNoThread;
}

void StopCursorWatcher() {
  g_cursor_event.Set();
  // The exchange hands the handle to one caller only, so a repeated stop returns early.
  ThreadHandle h = g_thread.exchange(kNoThread);
  if (h == kNoThread) return;
  if (Event* ended = EngineThreadEndEvent(ThreadRef::Of(h))) WaitAny({ended}, 1000);
  RemoveEngineThread(ThreadRef::Of(h));
}

Event& CursorEvent() { return g_cursor_event; }
bool CursorWatcherHidden() { return g_hidden.load(); }

}  // namespace vm
