// What the scene asks of others: of the kinds whose data it holds but does
// not own (text windows, sounds, movies, the backlog view, effects), and of
// the window above it. Each kind implements its interface once; the engine
// names its kinds in one place (DefaultEngineHosts, app/engine_hosts.cc),
// where a kind that is not built yet is its No... stand-in. Every entry is
// pure, so an implementation that forgets one does not compile, and a kind
// record without one of its kinds does not either.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vm {

struct SceneObject;

// --- the kinds ---------------------------------------------------------------

class TextKind {
 public:
  virtual ~TextKind() = default;
  // The kind is built: its text windows reveal their text in the update
  // pass (an object waiting for it counts as animating).
  virtual bool Present() const = 0;
  // Request words beyond Erase and Enter ("NoLog", "NoIcon", "PushText",
  // ...); 1 when the word was taken.
  virtual int Request(SceneObject* object, const char* word) = 0;
  // The text of the window is still being revealed.
  virtual bool Revealing(SceneObject* object) = 0;
  // Some text window is laying out its text (the render thread's suspend
  // does not redraw the scene meanwhile).
  virtual bool LayingOut() = 0;
  // Request "Enter": the text timer starts again.
  virtual void RestartTimer(SceneObject* object) = 0;
  // The confirm key or click, offered to the text windows before buttons: a
  // revealing text completes at once and takes it.
  virtual bool TakeConfirm() = 0;
  // A saved scene was rebuilt: a window that was revealing restarts.
  virtual void AfterLoad(SceneObject* object) = 0;
  // The update pass's text-progress step: positive when something changed,
  // -4 keeps the text running, anything else ends it.
  virtual int Step(SceneObject* object, uint32_t now) = 0;
  // The text speed or interval of the settings changed.
  virtual void SettingsChanged() = 0;
  // The revealing text only waits for the player at a click wait: it needs
  // no frames of its own, and a wait on it holds no engine time back.
  virtual bool WaitsForPlayer(const SceneObject& object) = 0;
};

class SoundKind {
 public:
  virtual ~SoundKind() = default;
  // "Play", "Pause", "Resume", "Stop", ...; 1 when the word was taken.
  virtual int Request(SceneObject* object, const char* word) = 0;
  // A saved scene was rebuilt: a sound that was playing or paused resumes.
  virtual void AfterLoad(SceneObject* object) = 0;
  // A switch or volume of music, effects or voices changed.
  virtual void SettingsChanged() = 0;
};

class MovieKind {
 public:
  virtual ~MovieKind() = default;
  // The kind is built: its movies deliver frames in the update pass.
  virtual bool Present() const = 0;
  virtual int Request(SceneObject* object, const char* word) = 0;
  // A saved scene was rebuilt: a paused movie resumes.
  virtual void AfterLoad(SceneObject* object) = 0;
  // The update pass's stream step (the next frame of the movie).
  virtual int Step(SceneObject* object, uint32_t now) = 0;
  // The object's movie still needs update passes: it plays, or its paused
  // frame is not in the picture yet.
  virtual bool Animating(const SceneObject& object) = 0;
  // The movie in full window, for the window's confirmations; the player
  // may end it only when it is interruptible.
  virtual bool Playing() = 0;
  virtual bool Interruptible() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
};

// The command a game script's $SYSTEM_backlog_enable = 1 posts to the main
// window: outside the accelerator table, so no key gives it.
inline constexpr uint32_t kBacklogScriptRequest = 0x10000u + 32780u;

class BacklogKind {
 public:
  virtual ~BacklogKind() = default;
  // The backlog view's draw slot (the slot conventions: -1 nothing drawn).
  virtual int Draw(SceneObject* object) = 0;
  // The view object is deleted, or the backlog's script ended: an open
  // screen closes.
  virtual void Close() = 0;
  // ClearBacklog, EnableBacklog, BacklogRow, BacklogLine.
  virtual void Clear() = 0;
  virtual bool Enabled() = 0;
  virtual double Row() = 0;
  virtual double Line() = 0;
  // The window's input: open; takes Page Up (33) or Up (38); handles a right
  // click while open (true when it asks for its area to be drawn again);
  // takes the wheel turned away from the user (opens or scrolls, true when
  // taken); menu command 32780, and kBacklogScriptRequest.
  virtual bool Open() = 0;
  virtual bool TakesKey(int virtual_key) = 0;
  virtual bool RightClick() = 0;
  virtual bool WheelUp() = 0;
  virtual void Command(uint32_t command) = 0;
  // A step of a scrollbar connected to the view (ScrollStep's values):
  // true when the backlog took it.
  virtual bool ScrollbarStep(int step) = 0;
};

class EffectKind {
 public:
  virtual ~EffectKind() = default;
  // The kind is built: running effects are stepped in the update pass.
  virtual bool Present() const = 0;
  // The update pass's effect step: positive when something changed, -6
  // keeps the effect, anything else ends it.
  virtual int Step(SceneObject* object, uint32_t now) = 0;
};

// The kinds in force, one of each.
struct SceneKinds {
  SceneKinds(TextKind& text_kind, SoundKind& sound_kind, MovieKind& movie_kind, BacklogKind& backlog_kind,
             EffectKind& effect_kind)
      : text(text_kind), sound(sound_kind), movie(movie_kind), backlog(backlog_kind), effect(effect_kind) {}
  TextKind& text;
  SoundKind& sound;
  MovieKind& movie;
  BacklogKind& backlog;
  EffectKind& effect;
};

// The stand-ins of kinds that are not built: nothing is revealing, no word
// is taken, nothing plays, the backlog is closed and takes nothing. Tests
// derive from them to watch single entries.
class NoTextKind : public TextKind {
 public:
  bool Present() const override { return false; }
  int Request(SceneObject*, const char*) override { return 0; }
  bool Revealing(SceneObject*) override { return false; }
  bool LayingOut() override { return false; }
  void RestartTimer(SceneObject*) override {}
  bool TakeConfirm() override { return false; }
  void AfterLoad(SceneObject*) override {}
  int Step(SceneObject*, uint32_t) override { return 0; }
  void SettingsChanged() override {}
  bool WaitsForPlayer(const SceneObject&) override { return false; }
};
class NoSoundKind : public SoundKind {
 public:
  int Request(SceneObject*, const char*) override { return 0; }
  void AfterLoad(SceneObject*) override {}
  void SettingsChanged() override {}
};
class NoMovieKind : public MovieKind {
 public:
  bool Present() const override { return false; }
  int Request(SceneObject*, const char*) override { return 0; }
  void AfterLoad(SceneObject*) override {}
  int Step(SceneObject*, uint32_t) override { return 0; }
  bool Animating(const SceneObject&) override { return false; }
  bool Playing() override { return false; }
  bool Interruptible() override { return false; }
  void Pause() override {}
  void Resume() override {}
  void Stop() override {}
};
class NoBacklogKind : public BacklogKind {
 public:
  int Draw(SceneObject*) override { return -1; }
  void Close() override {}
  void Clear() override {}
  bool Enabled() override { return false; }
  double Row() override { return 0; }
  double Line() override { return 0; }
  bool Open() override { return false; }
  bool TakesKey(int) override { return false; }
  bool RightClick() override { return false; }
  bool WheelUp() override { return false; }
  void Command(uint32_t) override {}
  bool ScrollbarStep(int) override { return false; }
};
class NoEffectKind : public EffectKind {
 public:
  bool Present() const override { return false; }
  int Step(SceneObject*, uint32_t) override { return 0; }
};

// null: the stand-ins. The kinds must outlive their installation.
void InstallSceneKinds(const SceneKinds* kinds);
const SceneKinds& Kinds();

// --- the window ----------------------------------------------------------------

class SceneHost {
 public:
  virtual ~SceneHost() = default;
  // The pointer's shape (hovering a button shows the hand).
  virtual void SetCursor(CursorShape shape) = 0;
  // The main window is the foreground window.
  virtual bool WindowForeground() = 0;
};

// No window: the cursor is left alone and the window counts as in front.
class NoSceneHost : public SceneHost {
 public:
  void SetCursor(CursorShape) override {}
  bool WindowForeground() override { return true; }
};

// null: NoSceneHost. The host must outlive its installation.
void InstallSceneHost(SceneHost* host);
SceneHost& SceneWindow();

}  // namespace vm
