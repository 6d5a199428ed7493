// Text windows: the object's kind data, the reveal each frame under the
// SceneLock, the click-wait icons, and the hooks the scene asks texts by.
#include "scene/scene_text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/thread_table.h"
#include "render/frame.h"
#include "render/picture.h"
#include "render/surface.h"
#include "scene/render_thread.h"
#include "scene/scene_animations.h"
#include "scene/scene_draw.h"
#include "scene/scene_tree.h"
#include "scene/waiting_icon.h"
#include "script/process.h"
#include "script/variables.h"
#include "core/system_settings.h"
#include "text/text_reveal.h"
#include "text/text_sinks.h"

namespace vm {
namespace {

// The input events that end a click wait: the confirm key, the left button
// and the wheel turned towards the player.
constexpr int kClickWaitEvents[] = {0, 21, 26};

struct TextWindow {
  ~TextWindow() {
    if (state.icon_shown) HideWaitingIcon(family);
  }
  int family = kSceneFamily;
  TextLayout layout;
  RevealState state;
  ScriptProcess* process = nullptr;
  ThreadHandle statements = kNoThread;
};

TextWindow* WindowOf(const SceneObject& o) { return o.text ? static_cast<TextWindow*>(o.text.data) : nullptr; }

void ReleaseWindow(void* data) { delete static_cast<TextWindow*>(data); }

std::vector<SurfacePtr> g_line_icons;
std::vector<SurfacePtr> g_page_icons;
std::atomic<bool (*)(std::string_view)> g_voice_enabled{nullptr};

std::vector<SurfacePtr>& IconsOf(WaitIcon icon) { return icon == WaitIcon::kPage ? g_page_icons : g_line_icons; }

// The dirty part of a picture, in picture coordinates.
struct ChangedRect {
  int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  void Add(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + w);
    bottom = std::max(bottom, y + h);
  }
  bool Empty() const { return left >= right || top >= bottom; }
};

// A picture drawn as it is (no zoom, turn or camera): its pixels lie at its
// top-left corner on the screen.
bool PlainlyPlaced(const SceneObject& o) {
  const Geometry* g = o.surface ? o.surface->geometry.get() : nullptr;
  return g && !o.camera && g->angle_x == 0 && g->angle_y == 0 && g->angle_z == 0 && g->scale_x == 1000 &&
         g->scale_y == 1000;
}

class SceneRevealHost final : public RevealHost {
 public:
  SceneRevealHost(SceneObject* o, TextWindow* w) : o_(o), w_(w) {}

  double PlaySpeedFactor() override { return AnimationSpeedFactor(); }
  double TextSpeedFactor() override { return Settings().text_speed.load(); }
  int32_t BaseInterval() override { return Settings().text_interval.load(); }
  bool SkipMode() override { return Settings().skip.load() != 0; }
  bool AutoMode() override { return Settings().auto_text.load() != 0; }
  bool Restoring() override { return GetEngineState() == kStateRestoring; }
  int32_t AutoWaitPerCharacter() override { return Settings().auto_wait_per_character.load(); }
  bool AutoBreakVoice() override { return Settings().auto_text_break_voice.load() != 0; }
  bool ClickBreakVoice() override { return Settings().click_break_voice.load() != 0; }
  bool VoiceEnabled(std::string_view character) override {
    auto query = g_voice_enabled.load();
    return !query || query(character);
  }
  void ResetInput() override {
    InputEventSet& events = Events();
    for (int slot : kClickWaitEvents) events[slot].Reset();
  }
  bool InputArrived() override {
    InputEventSet& events = Events();
    for (int slot : kClickWaitEvents)
      if (events[slot].IsSet()) return true;
    return false;
  }
  void PlaceIcon(int32_t x, int32_t y) override {
    const Surface* s = o_->surface;
    const int32_t left = s && s->geometry ? s->geometry->screen_x[0] : o_->x;
    const int32_t top = s && s->geometry ? s->geometry->screen_y[0] : o_->y;
    SetWaitingIconPosition(o_->family, left + x, top + y);
  }
  void ShowIcon(WaitIcon icon) override {
    std::vector<Surface*> pictures;
    for (const SurfacePtr& s : IconsOf(icon)) pictures.push_back(s.get());
    ShowWaitingIcon(o_->family, std::span<Surface* const>(pictures.data(), pictures.size()));
  }
  void HideIcon() override { HideWaitingIcon(o_->family); }
  bool StartStatements(const char* body) override {
    if (!w_->process) return false;
    ScriptBlock* block = nullptr;
    w_->statements = StartTextRevealBlock(w_->process, body, &block);
    return w_->statements != kNoThread;
  }
  bool StatementsRunning() override {
    return w_->statements != kNoThread && EngineThreadAlive(ThreadRef::Of(w_->statements));
  }
  void PictureChanged(int32_t x, int32_t y, int32_t width, int32_t height) override {
    changed_.Add(x, y, width, height);
  }
  // The game's text grows the record of the last shown text; the system
  // screens' own labels are not what the player was reading.
  void CharacterShown(uint16_t code, bool fresh) override {
    if (o_->family != kSceneFamily) return;
    // Once the record is full the steps leave the variable as it stands.
    if (Settings().last_text.Append(code, fresh) || fresh) last_text_changed_ = true;
  }

  // Scripts read the record through $SYSTEM_last_text: written once per
  // step, not per character.
  void PublishLastText() {
    if (!last_text_changed_) return;
    const std::string text = Settings().last_text.Get();
    SetVariableText("$SYSTEM_last_text", text.c_str());
  }

  // Marks what the step changed for the next draw pass: the characters
  // drawn, not the whole window (a redraw of part of the screen gives the
  // pixels a full one gives).
  void Invalidate() {
    if (changed_.Empty()) return;
    if (!PlainlyPlaced(*o_)) {
      InvalidateSceneObject(*o_);
      return;
    }
    const Geometry& g = *o_->surface->geometry;
    InvalidateRect(g.screen_x[0] + changed_.left, g.screen_y[0] + changed_.top, changed_.right - changed_.left,
                   changed_.bottom - changed_.top);
  }

 private:
  InputEventSet& Events() { return RootInputEvents(o_->family == kSystemFamily ? 1 : 0); }

  SceneObject* o_;
  TextWindow* w_;
  ChangedRect changed_;
  bool last_text_changed_ = false;
};

bool Revealing(const SceneObject& o) {
  const TextWindow* w = WindowOf(o);
  return w && RevealInProgress(w->layout, w->state) && o.slots[kSlotTextProgress] == SlotRoutine::kRunningText;
}

}  // namespace

bool CreateTextWindowObject(const CreateContext& c, int priority, const char* x, const char* y, TextLayout layout,
                            int32_t width, int32_t height, ScriptProcess* process) {
  PicturePtr picture = NewPicture(std::max(width, 1), std::max(height, 1), 0, 0);
  if (!picture) return false;
  picture->format = kFormatPng;  // the glyphs carry their own alpha
  auto window = std::make_unique<TextWindow>();
  window->layout = std::move(layout);
  window->process = process;
  window->state.last_step = TimeGetTime();
  ForeignKind kind;
  kind.data = window.release();
  kind.release = ReleaseWindow;
  return CreateTextObject(c, priority, x, y, std::move(picture), kind);
}

bool TextObjectPosition(int owner, const char* full_name, int32_t* x, int32_t* y) {
  SceneGuard guard;
  if (!guard) return false;
  SceneObject* o = FindObjectFor(owner, full_name);
  if (!o) return false;
  *x = o->x - o->origin_x;
  *y = o->y - o->origin_y;
  return true;
}

int32_t RevealedCharacters(const SceneObject& o) {
  const TextWindow* w = WindowOf(o);
  if (!w) return -1;
  return std::min(w->state.next, static_cast<int32_t>(w->layout.cells.size()));
}

bool SaveTextWindow(const SceneObject& o, TextWindowSave* save) {
  const TextWindow* w = WindowOf(o);
  if (!w) return false;
  const RevealState& st = w->state;
  save->cell_count = static_cast<int32_t>(w->layout.cells.size());
  save->next = st.next;
  save->shown_since_wait = st.shown_since_wait;
  save->page_start = st.page_start;
  save->show_rest = st.show_rest;
  save->reveal_all = st.reveal_all;
  save->to_backlog = st.to_backlog;
  save->icons = st.icons;
  save->voice_current = st.voice_current;
  save->icon_x = st.icon_x;
  save->icon_y = st.icon_y;
  save->font = w->layout.font;
  save->values = w->layout.values;
  save->voice_index = -1;
  uint64_t position = 0;
  VoicePlayer& voices = CurrentVoicePlayer();
  if (st.voice_current && st.voice_index >= 0 && voices.Playing() && voices.Position(&position)) {
    save->voice_index = st.voice_index;
    save->voice_position = position;
  }
  save->pause_ms = 0;
  save->click_wait = 0;
  if (st.next >= 0 && static_cast<size_t>(st.next) < w->layout.marks.size()) {
    const PositionMarks& m = w->layout.marks[static_cast<size_t>(st.next)];
    save->pause_ms = m.pause_ms;
    save->click_wait = m.click_wait;
    save->voice_spent = m.voice < 0;
    save->statements_spent = m.statements == nullptr;
  }
  return true;
}

bool RestoreTextWindow(SceneObject* o, const TextWindowSave& save) {
  TextWindow* w = WindowOf(*o);
  if (!w || save.cell_count != static_cast<int32_t>(w->layout.cells.size())) return false;
  if (save.next < 0 || save.next > save.cell_count + 1) return false;
  RevealState& st = w->state;
  st.next = save.next;
  st.shown_since_wait = save.shown_since_wait;
  st.page_start = save.page_start;
  st.show_rest = save.show_rest;
  st.reveal_all = save.reveal_all;
  st.to_backlog = save.to_backlog;
  st.icons = save.icons;
  // The voice that was playing goes on from where it was.
  st.voice_current = false;
  st.voice_index = -1;
  if (save.voice_index >= 0 && static_cast<size_t>(save.voice_index) < w->layout.voices.size()) {
    const VoiceMark& mark = w->layout.voices[static_cast<size_t>(save.voice_index)];
    st.voice_current = CurrentVoicePlayer().PlayFrom(mark.file, mark.voice_class, save.voice_position);
    if (st.voice_current) st.voice_index = save.voice_index;
  }
  st.icon_x = save.icon_x;
  st.icon_y = save.icon_y;
  st.statements_pending = false;
  st.last_step = TimeGetTime();
  auto& marks = w->layout.marks;
  if (marks.size() < w->layout.cells.size() + 1) marks.resize(w->layout.cells.size() + 1);
  // Everything before the saved position happened before the save.
  for (int32_t i = 0; i < save.next && static_cast<size_t>(i) < marks.size(); ++i) {
    marks[static_cast<size_t>(i)].pause_ms = 0;
    marks[static_cast<size_t>(i)].click_wait = 0;
    marks[static_cast<size_t>(i)].voice = -1;
    marks[static_cast<size_t>(i)].statements = nullptr;
  }
  if (static_cast<size_t>(save.next) < marks.size()) {
    PositionMarks& here = marks[static_cast<size_t>(save.next)];
    here.pause_ms = save.pause_ms;
    // A wait for the player starts again, so that its icon is shown.
    here.click_wait = save.click_wait != 0 ? 1 : 0;
    if (save.voice_spent) here.voice = -1;
    if (save.statements_spent) here.statements = nullptr;
  }
  InvalidateSceneObject(*o);
  return true;
}

void ClearClickWaitIcons() {
  SceneGuard guard;
  HideWaitingIcon(kSceneFamily);
  HideWaitingIcon(kSystemFamily);
  g_line_icons.clear();
  g_page_icons.clear();
}

bool AddClickWaitIconPicture(WaitIcon icon, const std::string& file) {
  SurfacePtr surface = SurfaceFromFile(file);
  if (!surface) return false;
  SceneGuard guard;
  IconsOf(icon).push_back(std::move(surface));
  return true;
}

void SetVoiceEnabledQuery(bool (*query)(std::string_view)) { g_voice_enabled.store(query); }

int TextWindowKind::Step(SceneObject* o, uint32_t now) {
  TextWindow* w = WindowOf(*o);
  if (!w || !o->surface || !o->surface->picture) return kRevealDone;
  if (!o->clock_running) return kRevealWaiting;  // the reveal starts with the clocks
  w->family = o->family;
  SceneRevealHost host(o, w);
  const int result = StepReveal(w->layout, w->state, *o->surface->picture, host, now);
  host.Invalidate();
  host.PublishLastText();
  return result;
}

// A text at a click wait needs no frames until the player answers; its icon
// draws itself.
bool TextWindowKind::WaitsForPlayer(const SceneObject& o) {
  const TextWindow* w = WindowOf(o);
  return w && RevealAtClickWait(w->layout, w->state);
}

void TextWindowKind::RestartTimer(SceneObject* o) {
  if (TextWindow* w = WindowOf(*o)) w->state.last_step = TimeGetTime();
}

bool TextWindowKind::Revealing(SceneObject* o) { return o && vm::Revealing(*o); }

// "NoLog", "NoIcon"; "PushText" shows the rest of the text at once.
int TextWindowKind::Request(SceneObject* o, const char* word) {
  TextWindow* w = WindowOf(*o);
  if (!w || !word) return 0;
  auto is = [word](const char* w2) {
    const size_t n = std::strlen(w2);
    return std::strncmp(word, w2, n) == 0 && (word[n] == 0 || word[n] == ' ' || word[n] == '\t');
  };
  if (is("NoLog")) {
    w->state.to_backlog = false;
    return 1;
  }
  if (is("NoIcon")) {
    w->state.icons = false;
    return 1;
  }
  if (is("PushText")) {
    w->state.reveal_all = true;
    return 1;
  }
  return 0;
}

// The confirm click or key while a text still shows its page: the rest of
// the page comes at once, and the click is spent on that. A text at a click
// wait leaves the click to the wait.
bool TextWindowKind::TakeConfirm() {
  SceneGuard guard;
  if (!guard) return false;
  bool taken = false;
  for (auto& entry : FamilyList(CurrentFamily()).entries) {
    SceneObject* o = entry.get();
    TextWindow* w = WindowOf(*o);
    if (!w || !o->clock_running || !vm::Revealing(*o)) continue;
    const int32_t count = static_cast<int32_t>(w->layout.cells.size());
    if (w->state.next >= count || RevealAtClickWait(w->layout, w->state)) continue;
    if (static_cast<size_t>(w->state.next) < w->layout.marks.size() &&
        w->layout.marks[static_cast<size_t>(w->state.next)].click_wait != 0)
      continue;
    w->state.show_rest = true;
    taken = true;
  }
  return taken;
}

void TextWindowKind::AfterLoad(SceneObject* o) {
  if (TextWindow* w = WindowOf(*o)) w->state.last_step = TimeGetTime();
  if (o->slots[kSlotTextProgress] == SlotRoutine::kStopped) o->slots[kSlotTextProgress] = SlotRoutine::kRunningText;
}

}  // namespace vm
