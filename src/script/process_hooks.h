// What processes, flow statements and the engine commands ask of subsystems
// that own the scene, the render thread, the window and the common save
// data. Every hook is empty until its owner registers it; an empty hook does
// nothing, or reports success where the caller needs an answer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vm {

struct ScriptBlock;
struct ScriptProcess;

struct ProcessHooks {
  // --- scene objects ---
  // The ProcessRoot of a new process, named after its entry block; false
  // fails the creation.
  bool (*register_process_root)(ScriptProcess* process, const char* entry_name) = nullptr;
  void (*remove_process_root)(ScriptProcess* process) = nullptr;
  // Deletes the process's objects matching the pattern ("name", "name/*" or "*").
  void (*delete_objects)(ScriptProcess* process, const char* pattern) = nullptr;
  // The name object of a called scene or cut, as CreateName makes it, under
  // the block's prefix; false requests quit.
  bool (*create_name_object)(ScriptProcess* process, ScriptBlock* block, const char* name) = nullptr;
  // The choice button full_name hit-tested with the block's press state;
  // true when the player chose it.
  bool (*choice_hit_test)(ScriptProcess* process, ScriptBlock* block, const char* full_name,
                          int press_state) = nullptr;
  // The remembered hovered button is forgotten; the choice buttons go back
  // to their usual state.
  void (*forget_hovered_button)() = nullptr;
  void (*reset_choice_buttons)() = nullptr;
  // The process object of a CreateProcess block (its request handler drives
  // the block through RequestBlockProcess); false fails the command.
  bool (*create_process_object)(ScriptProcess* process, ScriptBlock* caller, ScriptBlock* block,
                                const char* full_name, const char* create_command) = nullptr;

  // --- render thread ---
  bool (*render_running)() = nullptr;  // the render thread runs (not suspended)
  void (*resume_render)() = nullptr;
  void (*suspend_render)() = nullptr;
  void (*start_clocks)() = nullptr;
  void (*restart_clocks)() = nullptr;
  // Before EngineState becomes 400: the render thread is suspended and the
  // scene's sounds and movies paused for the system screen.
  void (*enter_system_screen)() = nullptr;
  // Redraws the whole 800 x 600 screen.
  void (*redraw_screen)() = nullptr;

  // --- window ---
  void (*set_input_mode)(int mode) = nullptr;
  void (*set_cursor_shape)(CursorShape shape) = nullptr;
  // The press-held flag of the mouse (left button or Enter held).
  int (*press_state)() = nullptr;
  // The window's input state before WaitKey waits.
  void (*prepare_key_wait)() = nullptr;

  // --- text and backlog ---
  void (*clear_backlog)() = nullptr;

  // --- common save data ---
  // Raises the read mark of (script file base name, block name).
  void (*mark_read)(const char* file_base_name, const char* block_name, uint32_t position) = nullptr;
  bool (*load_read_marks)() = nullptr;
  bool (*save_read_marks)() = nullptr;
  void (*free_read_marks)() = nullptr;

  // --- settings ---
  // The script file configured under a key of the script section ("close",
  // "menu", ...); empty when none.
  std::string (*system_script_name)(const char* key) = nullptr;
  // The save folder (for WriteFile); empty when unknown.
  std::string (*save_folder)() = nullptr;

  // --- desktop ---
  // Opens a web address or a document (UTF-8) with the desktop's opener;
  // empty: the platform's opener.
  bool (*open_url)(const std::string& target) = nullptr;
};

// The hooks in force. Registration replaces the whole set at once (owners
// read the current set, fill in their entries and register it); it is safe
// while scripts run, since every earlier set stays readable.
const ProcessHooks& CurrentProcessHooks();
void SetProcessHooks(const ProcessHooks& hooks);
// Back to empty hooks (tests).
void ResetProcessHooks();

// Callers go through these, which apply the empty-hook defaults.
namespace hook {
bool RegisterProcessRoot(ScriptProcess* process, const char* entry_name);
void RemoveProcessRoot(ScriptProcess* process);
void DeleteObjects(ScriptProcess* process, const char* pattern);
bool CreateNameObject(ScriptProcess* process, ScriptBlock* block, const char* name);
bool ChoiceHitTest(ScriptProcess* process, ScriptBlock* block, const char* full_name, int press_state);
void ForgetHoveredButton();
void ResetChoiceButtons();
bool CreateProcessObject(ScriptProcess* process, ScriptBlock* caller, ScriptBlock* block, const char* full_name,
                         const char* create_command);
bool RenderRunning();
void ResumeRender();
void SuspendRender();
void StartClocks();
void RestartClocks();
void EnterSystemScreen();
void RedrawScreen();
void SetInputMode(int mode);
void SetCursorShape(CursorShape shape);
int PressState();
void PrepareKeyWait();
void ClearBacklog();
void MarkRead(const char* file_base_name, const char* block_name, uint32_t position);
bool LoadReadMarks();
bool SaveReadMarks();
void FreeReadMarks();
std::string SystemScriptName(const char* key);
std::string SaveFolder();
bool OpenUrl(const std::string& target);
}  // namespace hook

}  // namespace vm
