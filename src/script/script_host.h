// What the script layer asks of the layers above it: the scene (process
// roots, objects, the render thread), the kinds whose data the scene holds
// (the backlog, sounds, text windows), the save slots and the window. One
// host is installed at start-up (the engine's, app/engine_hosts.h); until
// then, and in tests that want nothing above the scripts, NoScriptHost
// answers. Every entry is pure, so a host that forgets one does not compile.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vm {

struct ScriptBlock;
struct ScriptProcess;

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;

  // --- scene objects ---
  // The ProcessRoot of a new process, named after its entry block; false
  // fails the creation.
  virtual bool RegisterProcessRoot(ScriptProcess* process, const char* entry_name) = 0;
  virtual void RemoveProcessRoot(ScriptProcess* process) = 0;
  // Deletes the process's objects matching the pattern ("name", "name/*" or "*").
  virtual void DeleteObjects(ScriptProcess* process, const char* pattern) = 0;
  // The name object of a called scene or cut, as CreateName makes it, under
  // the block's prefix; false requests quit.
  virtual bool CreateNameObject(ScriptProcess* process, ScriptBlock* block, const char* name) = 0;
  // The choice button full_name hit-tested with the block's press state;
  // true when the player chose it.
  virtual bool ChoiceHitTest(ScriptProcess* process, ScriptBlock* block, const char* full_name,
                             int press_state) = 0;
  // The remembered hovered button is forgotten; the choice buttons go back
  // to their usual state.
  virtual void ForgetHoveredButton() = 0;
  virtual void ResetChoiceButtons() = 0;
  // The process object of a CreateProcess block (its request handler drives
  // the block through RequestBlockProcess); false fails the command.
  virtual bool CreateProcessObject(ScriptProcess* process, ScriptBlock* caller, ScriptBlock* block,
                                   const char* full_name, const char* create_command) = 0;
  // The built-in functions that read objects, by full name (ImageHorizon and
  // ImageVertical already prefixed with the block's object prefix and '/';
  // as written for the others); 0 when there is no such object.
  virtual double RemainTime(const char* name) = 0;    // ms left of the current animation
  virtual double DurationTime(const char* name) = 0;  // total duration of that animation
  virtual double ImageWidth(const char* name) = 0;
  virtual double ImageHeight(const char* name) = 0;
  virtual double ScrollbarValue(const char* name) = 0;

  // --- render thread ---
  virtual bool RenderRunning() = 0;  // the render thread runs (not suspended)
  virtual void ResumeRender() = 0;
  virtual void SuspendRender() = 0;
  virtual void StartClocks() = 0;
  virtual void RestartClocks() = 0;
  // Before EngineState becomes 400: the render thread is suspended and the
  // scene's sounds and movies paused for the system screen.
  virtual void EnterSystemScreen() = 0;
  // Redraws the whole 800 x 600 screen.
  virtual void RedrawScreen() = 0;
  // #SYSTEM_low_thread_priority: the render thread's priority, low when true.
  virtual void SetRenderLowPriority(bool low) = 0;

  // --- the kinds the scene holds ---
  virtual void ClearBacklog() = 0;
  virtual bool BacklogEnabled() = 0;  // EnableBacklog: it can be shown
  virtual double BacklogRow() = 0;
  virtual double BacklogLine() = 0;
  // A system-menu script ended: a backlog screen still open (its script
  // ended without making its view, or before its view closed it) closes
  // with it.
  virtual void BacklogScreenEnded() = 0;
  // A switch or volume of music, effects or voices changed.
  virtual void SoundSettingsChanged() = 0;
  // The text speed or interval changed.
  virtual void TextSettingsChanged() = 0;

  // --- save slots ---
  virtual bool SaveExists(int slot) = 0;

  // --- window ---
  virtual void SetInputMode(int mode) = 0;
  virtual void SetCursorShape(CursorShape shape) = 0;
  // The press-held flag of the mouse (left button or Enter held).
  virtual int PressState() = 0;
  // The window's input state before WaitKey waits.
  virtual void PrepareKeyWait() = 0;
  // Posts the full-screen toggle (menu command 32784) to the main window.
  virtual void ToggleFullScreen() = 0;
  // Posts a mouse move, so that the cursor is drawn again.
  virtual void RedrawCursor() = 0;
  // Posts the game script's request for the backlog screen to the main
  // window, which opens it as the backlog command does.
  virtual void RequestBacklog() = 0;
  // Opens a web address or a document (UTF-8) with the desktop's opener.
  virtual bool OpenUrl(const std::string& target) = 0;
  // System("MENU:word"): posts the window command that the word names (a
  // [スクリプト] screen: menu, save, load, config, back, reset, close; or
  // backlog, auto, hide), which the main window then handles exactly as
  // its key, with the key's conditions. False for a word that names none.
  virtual bool PostMenuCommand(const char* word) = 0;
};

// Nothing above the scripts: no objects (the creations succeed), no render
// thread, no backlog, no save slots, no window; OpenUrl opens nothing.
// Tests derive from it to watch single entries.
class NoScriptHost : public ScriptHost {
 public:
  bool RegisterProcessRoot(ScriptProcess*, const char*) override { return true; }
  void RemoveProcessRoot(ScriptProcess*) override {}
  void DeleteObjects(ScriptProcess*, const char*) override {}
  bool CreateNameObject(ScriptProcess*, ScriptBlock*, const char*) override { return true; }
  bool ChoiceHitTest(ScriptProcess*, ScriptBlock*, const char*, int) override { return false; }
  void ForgetHoveredButton() override {}
  void ResetChoiceButtons() override {}
  bool CreateProcessObject(ScriptProcess*, ScriptBlock*, ScriptBlock*, const char*, const char*) override {
    return true;
  }
  double RemainTime(const char*) override { return 0; }
  double DurationTime(const char*) override { return 0; }
  double ImageWidth(const char*) override { return 0; }
  double ImageHeight(const char*) override { return 0; }
  double ScrollbarValue(const char*) override { return 0; }
  bool RenderRunning() override { return false; }
  void ResumeRender() override {}
  void SuspendRender() override {}
  void StartClocks() override {}
  void RestartClocks() override {}
  void EnterSystemScreen() override {}
  void RedrawScreen() override {}
  void SetRenderLowPriority(bool) override {}
  void ClearBacklog() override {}
  bool BacklogEnabled() override { return false; }
  double BacklogRow() override { return 0; }
  double BacklogLine() override { return 0; }
  void BacklogScreenEnded() override {}
  void SoundSettingsChanged() override {}
  void TextSettingsChanged() override {}
  bool SaveExists(int) override { return false; }
  void SetInputMode(int) override {}
  void SetCursorShape(CursorShape) override {}
  int PressState() override { return 0; }
  void PrepareKeyWait() override {}
  void ToggleFullScreen() override {}
  void RedrawCursor() override {}
  void RequestBacklog() override {}
  bool OpenUrl(const std::string&) override { return false; }
  bool PostMenuCommand(const char*) override { return false; }
};

// The host in force; null installs NoScriptHost. The host must outlive its
// installation (any thread may be calling it).
void InstallScriptHost(ScriptHost* host);
ScriptHost& Host();

}  // namespace vm
