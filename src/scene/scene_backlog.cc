// The backlog screen: its script runs as a system-menu script; the view
// object draws the lines; the window's wheel, keys and right click and the
// connected scrollbar scroll it, and scrolling past the newest line closes it.
#include "scene/scene_backlog.h"

#include <string>

#include "core/cp932.h"
#include "core/diagnostics.h"
#include "core/engine_state.h"
#include "core/sync.h"
#include "core/system_settings.h"
#include "scene/scene_draw.h"
#include "scene/scene_object.h"
#include "scene/scene_requests.h"
#include "render/frame.h"
#include "scene/scene_tree.h"
#include "script/script_host.h"
#include "script/system_menu.h"
#include "script/variables.h"
#include "text/backlog.h"

namespace vm {
namespace {

constexpr char kEnableVariable[] = "$SYSTEM_backlog_enable";
constexpr char kLockVariable[] = "$SYSTEM_backlog_lock";
constexpr int kKeyPageUp = 33;
constexpr int kKeyUp = 38;
constexpr uint32_t kBacklogCommand = 32780;
// A game script that asks for the screen goes on to its next wait, and only
// a waiting scene can give way to a system screen: it is given this long to
// get there, in frame-long steps.
constexpr uint32_t kScriptRequestPatienceMs = 1000;
constexpr uint32_t kScriptRequestPollMs = 16;

bool Locked() {
  VariableKind kind;
  double value = 0;
  return FindVariableNumber(kLockVariable, &kind, &value) && value != 0;
}

bool ScreenOpen() { return BacklogActive() && GetEngineState() == kStateSystemScreen; }

// The open screen is asked to close: its script ends when the variable
// becomes 0.
bool AskToClose() { return ClearFlag(kEnableVariable) != 0; }

// The knob follows the scroll position; a knob the player drags sets it.
void SyncScrollbars(SceneObject* view) {
  for (const auto& entry : FamilyList(CurrentFamily()).entries) {
    SceneObject* bar = entry.get();
    if (!bar || !bar->control || bar->control->backlog != view || bar->control->points_x.empty()) continue;
    ScrollbarControl& c = *bar->control;
    if (c.dragging) {
      BacklogScrollFromThumb(c.index, c.LastIndex());
      continue;
    }
    const int32_t index = BacklogThumbIndex(c.LastIndex());
    if (index != c.index) {
      c.index = index;
      RunShowSlot(bar);
      InvalidateSceneObject(*bar);
    }
  }
}

bool StepOrClose(int32_t direction) {
  if (BacklogStep(direction)) return true;
  CloseBacklogScreen();
  return true;
}

bool PageOrClose(int32_t direction) {
  if (BacklogPage(direction)) return true;
  CloseBacklogScreen();
  return true;
}

}  // namespace

bool OpenBacklogScreen() {
  if (!BacklogInitialised() || Locked() || Settings().skip.load()) return false;
  const std::string script = BacklogScript();
  if (script.empty()) {
    VerboseLine("the backlog cannot open: System.ini names no [backlog] script");
    return false;
  }
  if (GetEngineState() != kStateRunning) return StartSystemMenuScript(script.c_str(), kEnableVariable, false);
  // The game runs: the screen opens only over a scene that runs (a waiting
  // script); otherwise the start only clears the variable.
  const bool could_start = Host().RenderRunning() && MenuUnlocked();
  SetBacklogActive(true);
  if (StartSystemMenuScript(script.c_str(), kEnableVariable, false) && GetEngineState() == kStateSystemScreen)
    return true;
  SetBacklogActive(false);
  if (could_start) VerboseLine("the backlog cannot open: its script " + Cp932ToUtf8(script) + " did not start");
  return false;
}

void CloseBacklogScreen() {
  SetBacklogActive(false);
  StopBacklogReplay();
  ClearFlag(kEnableVariable);
  SettingsEvent().Set();
}

int SceneBacklogKind::Draw(SceneObject* object) {
  object->drawn_once = 1;
  if (!BacklogActive()) {
    ShowHand(false);
    return -1;
  }
  SyncScrollbars(object);
  int x = -1, y = -1;
  if (Platform* platform = CurrentPlatform()) platform->MousePosition(&x, &y);
  ShowHand(BacklogPointer(x, y, Host().PressState() != 0));
  DrawBacklogLines();
  // A mark made inside the pass would go with this frame: the next one is
  // asked for once the pass is over.
  if (BacklogRedrawPending()) {
    RunAfterSceneUnlock([] { InvalidateRect(kBacklogAreaX, kBacklogAreaY, kBacklogAreaWidth, kBacklogAreaHeight); });
  }
  return 1;
}

void SceneBacklogKind::ShowHand(bool hand) {
  if (hand == hand_.exchange(hand)) return;
  SceneWindow().SetCursor(hand ? CursorShape::Hand : CursorShape::Arrow);
}

void SceneBacklogKind::Close() {
  if (BacklogActive()) CloseBacklogScreen();
}

void SceneBacklogKind::Clear() { ClearBacklogRecord(); }

bool SceneBacklogKind::Enabled() { return BacklogInitialised() && !Locked() && !Settings().skip.load(); }

double SceneBacklogKind::Row() { return BacklogColumn(); }
double SceneBacklogKind::Line() { return BacklogLineCount(); }

bool SceneBacklogKind::Open() { return ScreenOpen(); }

bool SceneBacklogKind::TakesKey(int virtual_key) {
  if (!ScreenOpen()) return false;
  if (virtual_key == kKeyPageUp) return PageOrClose(+1);
  if (virtual_key == kKeyUp) return StepOrClose(+1);
  return false;
}

bool SceneBacklogKind::RightClick() { return AskToClose(); }

bool SceneBacklogKind::WheelUp() {
  if (ScreenOpen()) return StepOrClose(+1);
  return OpenBacklogScreen();
}

void SceneBacklogKind::Command(uint32_t command) {
  if (command == kBacklogScriptRequest) {
    for (uint32_t waited = 0;
         GetEngineState() == kStateRunning && !Host().RenderRunning() && waited < kScriptRequestPatienceMs;
         waited += kScriptRequestPollMs)
      SleepMs(kScriptRequestPollMs);
    // A backlog that opened meanwhile (the wheel) is left as it is; refused,
    // the variable goes back to 0, so that the game's script does not take
    // the screen for open.
    if (ScreenOpen()) return;
    if (GetEngineState() != kStateRunning || !OpenBacklogScreen()) ClearFlag(kEnableVariable);
    return;
  }
  if (command != kBacklogCommand) return;
  if (!OpenBacklogScreen() && ScreenOpen()) AskToClose();
}

bool SceneBacklogKind::ScrollbarStep(int step) {
  if (!ScreenOpen()) return false;
  switch (static_cast<ScrollStep>(step)) {
    case ScrollStep::kIncrement: return StepOrClose(-1);
    case ScrollStep::kDecrement: return StepOrClose(+1);
    case ScrollStep::kNext: return PageOrClose(-1);
    case ScrollStep::kPrev: return PageOrClose(+1);
    case ScrollStep::kStart:
      BacklogScrollFromThumb(0, 1);
      return true;
    case ScrollStep::kEnd:
      BacklogScrollFromThumb(1, 1);
      return true;
  }
  return false;
}

}  // namespace vm
