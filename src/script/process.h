// Running script programs: the two process roots and their lists, the
// process thread that walks a root's chain of processes, the interpreter
// loop of one block, calls between blocks, blocks on threads of their own
// (CreateProcess and text-reveal blocks) and stopping everything.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/thread_table.h"
#include "script/script_types.h"

namespace vm {

enum : int { kNormalRoot = 0, kSystemRoot = 1 };

// The root that "current" means: the system root while EngineState is 400.
int CurrentRootIndex();

// Longest time a stop waits for one script thread.
inline constexpr uint32_t kStopProcessWaitMs = 10000;
// Longest time deleting a process object waits for its block's thread.
inline constexpr uint32_t kStopBlockWaitMs = 1000;

// --- processes -------------------------------------------------------------

// Loads file into a new process at the end of the root's list, entering at
// the first chapter or scene named entry (required), with return_to as the
// process to go back to. Runs under the script-load lock. Null on any
// failure (nothing is left behind).
ScriptProcess* CreateScriptProcess(int root, const char* file, const char* entry, ScriptProcess* return_to);

// Frees the process: its event is set, its CreateProcess blocks are stopped,
// its ProcessRoot removed, its thread record dropped (unless the calling
// thread carries on with another process) and the record unlinked.
void FreeScriptProcess(ScriptProcess* process);

// The root (kNormalRoot or kSystemRoot) whose list holds the process; the
// current root when it is in neither.
int ProcessRootOf(const ScriptProcess* process);

// The processes of a root in list order (a copy; records stay valid while
// their thread lives or until processes are stopped).
std::vector<ScriptProcess*> RootProcesses(int root);

// Holds the lock of the process lists (recursive) while a caller walks them.
class ProcessListLock {
 public:
  ProcessListLock();
  ~ProcessListLock();
  ProcessListLock(const ProcessListLock&) = delete;
  ProcessListLock& operator=(const ProcessListLock&) = delete;
};

// Restart, load and quit: stops the current root's processes, or both roots'
// when quitting, restarting (EngineState 1) or loading (514). Clears the
// running flags, wakes every waiting script thread, waits up to 10 s for
// each, frees the processes and stores the read marks (quitting also frees
// them). A thread that never ends keeps its process alive (abandoned).
void StopAllProcesses();

// The start of the game's script: on the first start both roots are cleared
// and the read marks loaded; the backlog is cleared; the start script's
// "main" is loaded into the normal root; input mode 3; the process thread
// starts. False (with the reason reported) when the script cannot be loaded
// or its thread not started.
bool StartMainScript(const char* start_script, bool first_start);

// --- blocks ------------------------------------------------------------------

// Runs the block's statements until it stops running (it ends, calls
// another block, waits for a request, or the engine leaves the running
// states). Returns to the thread that walks the chain.
void RunInterpreterLoop(ScriptProcess* process, ScriptBlock* block);

// The call links: the caller waits (state 2) for callee, which starts at its
// body start.
void LinkCall(ScriptBlock* caller, ScriptBlock* callee);

// The end routine: state 0, and the block's objects are deleted when it
// owns them.
void EndBlock(ScriptProcess* process, ScriptBlock* block);

// Raises the read mark of a chapter, scene or cut to its saved cursor, in
// the block and in the common read-mark list.
void RaiseReadMark(ScriptProcess* process, ScriptBlock* block);

// Set after every statement of a chapter, scene or cut in EngineState 256:
// true while the text at the cursor was never read before.
bool UnreadText();
// A restored slot has run no statement yet: the flag becomes that of the
// process's reading position (its innermost chapter, scene or cut), not
// what the last statement before the load left.
void RefreshUnreadText(const ScriptProcess* process);

// The object prefix of the process's current block (text-reveal blocks copy it).
void CurrentBlockPrefix(ScriptProcess* process, char (&out)[kObjectNameSize]);

// --- blocks on threads of their own ------------------------------------------

// CreateProcess: block (a cut or function of process) gets the object prefix
// full_name, its body start as saved cursor and state 16 (neither while a
// save slot is restored), and a thread of its own; the process object is
// made through the scene hook; then the thread runs and the caller waits
// until the block idles at its resume point (or finishes, or stops). False
// when the object cannot be made, the thread not started, or the block
// already runs on a thread.
bool StartBlockProcess(ScriptProcess* process, ScriptBlock* caller, ScriptBlock* block, const char* full_name,
                       const char* create_command);

// The request words of a process object: "Open", "Start", "Stop", "Pause",
// "Resume". object_alive (may be empty) tells when the object is gone.
// Returns 1 when the word was one of these, else 0.
int RequestBlockProcess(ScriptBlock* block, const char* word, const std::function<bool()>& object_alive = {});

// Deleting a process object: the block stops (state 0), and its thread is
// waited for up to 1 s and dropped.
void StopBlockProcess(ScriptBlock* block);

// The text reveal reached an anonymous brace block of process: the block
// whose body starts at body_start runs on a thread of its own with the
// prefix of the process's current block. Returns the thread (and the block
// through block_out), or -1.
ThreadHandle StartTextRevealBlock(ScriptProcess* process, const char* body_start, ScriptBlock** block_out);

// --- for the snapshot restore ---------------------------------------------

// A new empty process record at the end of a root's list.
ScriptProcess* AppendEmptyProcess(int root);
// A fresh id, unique among live processes.
int NewProcessId();
// Starts a root's process thread for process (suspended or running).
ThreadHandle StartProcessThread(ScriptProcess* process, bool start_running);

}  // namespace vm
