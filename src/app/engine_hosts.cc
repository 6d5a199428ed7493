/*
 * Answers the calls that the script, scene and frame layers make upward, by passing each on to a
 * free function or to the scene kinds in force. The host classes hold no state of their own, so
 * their answers come from the layers they forward to. DefaultEngineHosts builds one object per
 * interface and hands out pointers to them; DefaultEngineParts stores these, and RunEngine passes
 * them to InstallEngineHosts before the start-up chain runs. After the shutdown chain RunEngine
 * installs an empty EngineHosts, so the hosts stay in force through the whole teardown.
 */
#include "app/engine_hosts.h"

#include "app/input.h"
#include "app/window.h"
#include "platform/system.h"
#include "scene/effect.h"
#include "scene/render_thread.h"
#include "scene/scene_backlog.h"
#include "scene/scene_buttons.h"
#include "scene/scene_draw.h"
#include "scene/scene_sound.h"
#include "scene/scene_movie.h"
#include "scene/scene_text.h"
#include "scene/script_objects.h"
#include "scene/scene_system.h"
#include "slots/save_slots.h"

namespace vm {

// The entry name is left unused: the root is registered for the process alone, and
// RemoveProcessRoot needs nothing more to take it away.
bool EngineScriptHost::RegisterProcessRoot(ScriptProcess* process, const char*) { return RegisterRootOf(process); }
void EngineScriptHost::RemoveProcessRoot(ScriptProcess* process) { RemoveRootOf(process); }
void EngineScriptHost::DeleteObjects(ScriptProcess* process, const char* pattern) {
  DeleteObjectsOf(process, pattern);
}
bool EngineScriptHost::CreateNameObject(ScriptProcess* process, ScriptBlock* block, const char* name) {
  return CreateCalledNameObject(process, block, name);
}
// The block is not passed on; the process, the full name and the press state decide the hit.
bool EngineScriptHost::ChoiceHitTest(ScriptProcess* process, ScriptBlock*, const char* full_name, int press_state) {
  return ChoiceHitTestOf(process, full_name, press_state);
}
// The vm:: prefix matters wherever the free function shares the method's name: without it the call
// would find the method itself and recurse without end.
void EngineScriptHost::ForgetHoveredButton() { vm::ForgetHoveredButton(); }
void EngineScriptHost::ResetChoiceButtons() { vm::ResetChoiceButtons(); }
bool EngineScriptHost::CreateProcessObject(ScriptProcess* process, ScriptBlock* caller, ScriptBlock* block,
                                           const char* full_name, const char* create_command) {
  return CreateProcessObjectFor(process, caller, block, full_name, create_command);
}
double EngineScriptHost::RemainTime(const char* name) { return ObjectRemainTime(name); }
double EngineScriptHost::DurationTime(const char* name) { return ObjectDurationTime(name); }
double EngineScriptHost::ImageWidth(const char* name) { return ObjectImageWidth(name); }
double EngineScriptHost::ImageHeight(const char* name) { return ObjectImageHeight(name); }
double EngineScriptHost::ScrollbarValue(const char* name) { return vm::ScrollbarValue(name); }

bool EngineScriptHost::RenderRunning() { return vm::RenderRunning(); }
void EngineScriptHost::ResumeRender() { vm::ResumeRender(); }
void EngineScriptHost::SuspendRender() { vm::SuspendRender(); }
void EngineScriptHost::StartClocks() { vm::StartClocks(); }
void EngineScriptHost::RestartClocks() { vm::RestartClocks(); }
void EngineScriptHost::EnterSystemScreen() { vm::EnterSystemScreen(); }
void EngineScriptHost::RedrawScreen() { RedrawAll(); }
void EngineScriptHost::SetRenderLowPriority(bool low) { vm::SetRenderLowPriority(low); }

// The kinds are looked up through Kinds() on each call instead of being kept here, so these
// entries depend on InstallSceneKinds having run.
void EngineScriptHost::ClearBacklog() { Kinds().backlog.Clear(); }
bool EngineScriptHost::BacklogEnabled() { return Kinds().backlog.Enabled(); }
double EngineScriptHost::BacklogRow() { return Kinds().backlog.Row(); }
double EngineScriptHost::BacklogLine() { return Kinds().backlog.Line(); }
void EngineScriptHost::BacklogScreenEnded() { Kinds().backlog.Close(); }
void EngineScriptHost::SoundSettingsChanged() { Kinds().sound.SettingsChanged(); }
void EngineScriptHost::TextSettingsChanged() { Kinds().text.SettingsChanged(); }
bool EngineScriptHost::SaveExists(int slot) { return SlotComplete(slot); }

void EngineScriptHost::SetInputMode(int mode) { vm::SetInputMode(mode); }
// Scripts and scene set the same cursor record, since EngineSceneHost::SetCursor calls this
// function too; the later call wins.
void EngineScriptHost::SetCursorShape(CursorShape shape) { SetCursorRecord(shape); }
int EngineScriptHost::PressState() { return vm::PressState(); }
void EngineScriptHost::PrepareKeyWait() { ClearPressState(); }
void EngineScriptHost::ToggleFullScreen() { PostFullScreenToggle(); }
void EngineScriptHost::RequestBacklog() { PostBacklogRequest(); }
void EngineScriptHost::RedrawCursor() { PostCursorRedraw(); }
bool EngineScriptHost::OpenUrl(const std::string& target) { return vm::OpenUrl(target); }
bool EngineScriptHost::PostMenuCommand(const char* word) { return vm::PostMenuCommand(word); }

void EngineSceneHost::SetCursor(CursorShape shape) { SetCursorRecord(shape); }
// The platform does not tell which window is in front; the engine's counts
// as the one.
bool EngineSceneHost::WindowForeground() { return true; }

void EngineFrameHost::DirtyChanged() { WakeRenderThread(); }
void EngineFrameHost::RedrawIntoFrame() { RedrawSceneIntoFrame(); }

// The statics are built on the first call, and later calls return the same pointers, so a second
// engine run in one process meets the same kind objects again.
EngineHosts DefaultEngineHosts() {
  static EngineFrameHost frame;
  static EngineScriptHost script;
  static EngineSceneHost scene;
  // The kinds of this build, one of each: a kind that is built replaces its
  // stand-in here.
  static TextWindowKind text;
  static SceneSoundKind sound;
  static SceneMovieKind movie;
  static SceneBacklogKind backlog;
  // Declared after the four kinds it is built from, so that they exist before it and are destroyed
  // after it.
  static const SceneKinds kinds(text, sound, movie, backlog, SceneEffects());
  EngineHosts hosts;
  hosts.frame = &frame;
  hosts.script = &script;
  hosts.scene = &scene;
  hosts.kinds = &kinds;
  return hosts;
}

// Null entries are passed on as well, not skipped: that is how EngineHosts{} replaces the hosts of
// the run that ended. Only pointers are handed over, so the caller's objects must outlive their
// time in force.
void InstallEngineHosts(const EngineHosts& hosts) {
  InstallFrameHost(hosts.frame);
  InstallSceneKinds(hosts.kinds);
  InstallSceneHost(hosts.scene);
  InstallScriptHost(hosts.script);
}

}  // namespace vm
