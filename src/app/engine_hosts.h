// The engine's hosts: what each lower layer asks of the layers above it, as
// this build answers it. RunEngine installs the hosts of its EngineParts for
// the run; tests derive from a host to watch single entries.
#pragma once

#include <string>

#include "render/frame.h"
#include "scene/scene_host.h"
#include "script/script_host.h"

namespace vm {

// The scripts' host: the scene for objects and the render thread, the
// scene's kinds for the backlog, sound and text entries, the window for the
// input mode, the cursor and the press-held flag, the desktop's opener. The
// save-slot entry answers as an engine without save slots does.
class EngineScriptHost : public ScriptHost {
 public:
  bool RegisterProcessRoot(ScriptProcess* process, const char* entry_name) override;
  void RemoveProcessRoot(ScriptProcess* process) override;
  void DeleteObjects(ScriptProcess* process, const char* pattern) override;
  bool CreateNameObject(ScriptProcess* process, ScriptBlock* block, const char* name) override;
  bool ChoiceHitTest(ScriptProcess* process, ScriptBlock* block, const char* full_name, int press_state) override;
  void ForgetHoveredButton() override;
  void ResetChoiceButtons() override;
  bool CreateProcessObject(ScriptProcess* process, ScriptBlock* caller, ScriptBlock* block, const char* full_name,
                           const char* create_command) override;
  double RemainTime(const char* name) override;
  double DurationTime(const char* name) override;
  double ImageWidth(const char* name) override;
  double ImageHeight(const char* name) override;
  double ScrollbarValue(const char* name) override;
  bool RenderRunning() override;
  void ResumeRender() override;
  void SuspendRender() override;
  void StartClocks() override;
  void RestartClocks() override;
  void EnterSystemScreen() override;
  void RedrawScreen() override;
  void SetRenderLowPriority(bool low) override;
  void ClearBacklog() override;
  bool BacklogEnabled() override;
  double BacklogRow() override;
  double BacklogLine() override;
  void BacklogScreenEnded() override;
  void SoundSettingsChanged() override;
  void TextSettingsChanged() override;
  bool SaveExists(int slot) override;
  void SetInputMode(int mode) override;
  void SetCursorShape(CursorShape shape) override;
  int PressState() override;
  void PrepareKeyWait() override;
  void ToggleFullScreen() override;
  void RequestBacklog() override;
  void RedrawCursor() override;
  bool OpenUrl(const std::string& target) override;
  bool PostMenuCommand(const char* word) override;
};

// The scene's window: the cursor record.
class EngineSceneHost : public SceneHost {
 public:
  void SetCursor(CursorShape shape) override;
  bool WindowForeground() override;
};

// The frame's scene: the render thread wakes for a change, a capture
// redraws the running scene.
class EngineFrameHost : public FrameHost {
 public:
  void DirtyChanged() override;
  void RedrawIntoFrame() override;
};

// The hosts a run installs, one per interface; null entries take the
// stand-ins.
struct EngineHosts {
  FrameHost* frame = nullptr;
  ScriptHost* script = nullptr;
  SceneHost* scene = nullptr;
  const SceneKinds* kinds = nullptr;
};

// This build's hosts (static objects: they live as long as the process).
EngineHosts DefaultEngineHosts();
// Puts the hosts in force; EngineHosts{} takes every one back.
void InstallEngineHosts(const EngineHosts& hosts);

}  // namespace vm
