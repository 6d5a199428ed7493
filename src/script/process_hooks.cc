// The registrable hooks of processes and flow, with their empty defaults.
#include "script/process_hooks.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/system.h"

namespace vm {
namespace {

// Every entry is null here. Because g_current starts at this set, H() can dereference it without a
// null check, even before an owner registers.
const ProcessHooks kEmpty{};
std::atomic<const ProcessHooks*> g_current{&kEmpty};
// Every registered set stays alive: a thread may still be reading an older one.
std::mutex g_sets_mutex;
// A deque keeps its elements in place on push_back, so pointers to earlier sets stay valid; a
// vector could move them when it grows.
std::deque<ProcessHooks> g_sets;

// The acquire load pairs with the release store in SetProcessHooks: a thread that sees the new
// pointer also sees the fully copied set behind it.
const ProcessHooks& H() { return *g_current.load(std::memory_order_acquire); }

}  // namespace

const ProcessHooks& CurrentProcessHooks() { return H(); }

// The lock does not cover the caller's earlier read of the current set. Owners must therefore
// register one after another, or the later set drops entries the other had just added.
void SetProcessHooks(const ProcessHooks& hooks) {
  std::lock_guard lock(g_sets_mutex);
  g_sets.push_back(hooks);
  // Published only after the copy is complete, since readers take no lock.
  g_current.store(&g_sets.back(), std::memory_order_release);
}

// Only the pointer changes; the registered sets stay in g_sets for threads still using them.
void ResetProcessHooks() { g_current.store(&kEmpty, std::memory_order_release); }

namespace hook {

bool RegisterProcessRoot(ScriptProcess* process, const char* entry_name) {
  // The pointer is read once, so the test and the call use the same hook even if another thread
  // swaps the set in between.
  auto fn = H().register_process_root;
  return fn ? fn(process, entry_name) : true;
}
void RemoveProcessRoot(ScriptProcess* process) {
  if (auto fn = H().remove_process_root) fn(process);
}
void DeleteObjects(ScriptProcess* process, const char* pattern) {
  if (auto fn = H().delete_objects) fn(process, pattern);
}
bool CreateNameObject(ScriptProcess* process, ScriptBlock* block, const char* name) {
  auto fn = H().create_name_object;
  return fn ? fn(process, block, name) : true;
}
bool ChoiceHitTest(ScriptProcess* process, ScriptBlock* block, const char* full_name, int press_state) {
  auto fn = H().choice_hit_test;
  // With no hook, no button counts as chosen.
  return fn ? fn(process, block, full_name, press_state) : false;
}
void ForgetHoveredButton() {
  if (auto fn = H().forget_hovered_button) fn();
}
void ResetChoiceButtons() {
  if (auto fn = H().reset_choice_buttons) fn();
}
bool CreateProcessObject(ScriptProcess* process, ScriptBlock* caller, ScriptBlock* block, const char* full_name,
                         const char* create_command) {
  auto fn = H().create_process_object;
  return fn ? fn(process, caller, block, full_name, create_command) : true;
}
bool RenderRunning() {
  auto fn = H().render_running;
  return fn ? fn() : false;
}
void ResumeRender() {
  if (auto fn = H().resume_render) fn();
}
void SuspendRender() {
  if (auto fn = H().suspend_render) fn();
}
void StartClocks() {
  if (auto fn = H().start_clocks) fn();
}
void RestartClocks() {
  if (auto fn = H().restart_clocks) fn();
}
void EnterSystemScreen() {
  if (auto fn = H().enter_system_screen) fn();
}
void RedrawScreen() {
  if (auto fn = H().redraw_screen) fn();
}
void SetInputMode(int mode) {
  if (auto fn = H().set_input_mode) fn(mode);
}
void SetCursorShape(CursorShape shape) {
  if (auto fn = H().set_cursor_shape) fn(shape);
}
int PressState() {
  auto fn = H().press_state;
  return fn ? fn() : 0;
}
void PrepareKeyWait() {
  if (auto fn = H().prepare_key_wait) fn();
}
void ClearBacklog() {
  if (auto fn = H().clear_backlog) fn();
}
void MarkRead(const char* file_base_name, const char* block_name, uint32_t position) {
  if (auto fn = H().mark_read) fn(file_base_name, block_name, position);
}
bool LoadReadMarks() {
  auto fn = H().load_read_marks;
  return fn ? fn() : true;
}
bool SaveReadMarks() {
  auto fn = H().save_read_marks;
  return fn ? fn() : true;
}
void FreeReadMarks() {
  if (auto fn = H().free_read_marks) fn();
}
std::string SystemScriptName(const char* key) {
  auto fn = H().system_script_name;
  return fn ? fn(key) : std::string();
}
std::string SaveFolder() {
  auto fn = H().save_folder;
  return fn ? fn() : std::string();
}

bool OpenUrl(const std::string& target) {
  auto fn = H().open_url;
  // The vm:: qualifier is needed: a plain OpenUrl would find this function first and recurse
  // without end.
  return fn ? fn(target) : vm::OpenUrl(target);
}

}  // namespace hook
}  // namespace vm
