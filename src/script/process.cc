// Process roots, the process thread, the interpreter loop, and blocks that
// run on threads of their own.
//
// Every script thread is started here and tracked with an "ended" event that
// the thread sets as its very last action, so a stop can wait for it without
// racing the thread table. A process whose thread never ends is kept alive
// (abandoned) rather than freed under the feet of that thread.
#include "script/process.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/cp932.h"
#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/lock_table.h"
#include "script/dispatch.h"
#include "script/expression.h"
#include "script/flow.h"
#include "script/parser.h"
#include "script/script_host.h"
#include "script/script_io.h"
#include "core/script_text.h"
#include "core/system_settings.h"
#include "script/system_variables.h"
#include "script/variables.h"
#include "script/waits.h"
#include "save/read_mark.h"
#include "core/window_messages.h"

namespace vm {
namespace {

// How often CreateProcess looks whether its block reached its first pause.
constexpr uint32_t kBlockStartPollMs = 2;
constexpr uint32_t kSystemMenuEndWaitMs = 200;
constexpr uint32_t kRequestStartWaitMs = 32;
constexpr uint32_t kOpenWaitMs = 100;

struct ScriptThread {
  ThreadHandle handle = kNoThread;
  int root = kNormalRoot;
  std::shared_ptr<Event> ended;
  ScriptBlock* block = nullptr;  // blocks on threads of their own
};

enum class ThreadKind { kChain, kBlock };

struct ThreadStart {
  int generation = 0;
  ThreadKind kind = ThreadKind::kChain;
  int root = kNormalRoot;
  ScriptProcess* process = nullptr;
  ScriptBlock* block = nullptr;
  std::shared_ptr<Event> ended;
};

// All under g_mutex (recursive: hooks may call back).
std::recursive_mutex g_mutex;
std::list<std::unique_ptr<ScriptProcess>> g_roots[2];
std::vector<std::unique_ptr<ScriptProcess>> g_abandoned;
std::vector<ScriptThread> g_threads;
std::mt19937 g_random{std::random_device{}()};

std::atomic<bool> g_unread{false};
// Counts stops: a thread still waiting for the running states when a stop
// comes gives up.
std::atomic<int> g_stop_generation{0};

bool ScriptsMayRun() { return !QuitRequested() && StateIsRunning(GetEngineState()); }

void Relink(int root) {
  ScriptProcess* previous = nullptr;
  for (auto& p : g_roots[root]) {
    p->previous = previous;
    p->next = nullptr;
    if (previous) previous->next = p.get();
    previous = p.get();
  }
}

// Takes the process out of its root's list; null when it is in none.
std::unique_ptr<ScriptProcess> Unlink(ScriptProcess* process) {
  std::lock_guard lock(g_mutex);
  for (int root = 0; root < 2; ++root) {
    auto& list = g_roots[root];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->get() == process) {
        std::unique_ptr<ScriptProcess> owned = std::move(*it);
        list.erase(it);
        Relink(root);
        return owned;
      }
    }
  }
  return nullptr;
}

// Drops the records of script threads that have ended.
void ReapEndedThreads() {
  std::vector<ThreadHandle> ended;
  {
    std::lock_guard lock(g_mutex);
    for (auto it = g_threads.begin(); it != g_threads.end();) {
      if (it->ended->IsSet()) {
        ended.push_back(it->handle);
        it = g_threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (ThreadHandle h : ended) RemoveEngineThread(ThreadRef::Of(h));
}

uint32_t ScriptThreadRoutine(void* argument);

// Starts a script thread; the record is kept until the thread has ended.
ThreadHandle StartScriptThread(std::unique_ptr<ThreadStart> start, bool running) {
  ReapEndedThreads();
  start->ended = std::make_shared<Event>(false);
  start->generation = g_stop_generation.load();
  ScriptThread record;
  record.root = start->root;
  record.ended = start->ended;
  record.block = start->kind == ThreadKind::kBlock ? start->block : nullptr;
  // The thread owns its start record from here on; a failed start leaves it
  // to `start`.
  record.handle = CreateEngineThread(ScriptThreadRoutine, running, start.get());
  if (record.handle == kNoThread) return kNoThread;
  (void)start.release();
  std::lock_guard lock(g_mutex);
  g_threads.push_back(record);
  return record.handle;
}

std::shared_ptr<Event> EndedEventOf(ThreadHandle h) {
  std::lock_guard lock(g_mutex);
  for (auto& t : g_threads)
    if (t.handle == h) return t.ended;
  return nullptr;
}

// False when the thread must end instead.
bool WaitUntilScriptsMayRun(int generation) {
  StateChangeWatch watch;
  for (;;) {
    watch.Arm(nullptr);
    if (QuitRequested() || g_stop_generation.load() != generation) return false;
    if (StateIsRunning(GetEngineState())) return true;
    watch.Wait(nullptr, kStatePollMs);
  }
}

// A block's thread is written by its creator and by whoever stops it.
ThreadHandle BlockThreadOf(const ScriptBlock* block) {
  std::lock_guard lock(g_mutex);
  return block->thread;
}
void SetBlockThread(ScriptBlock* block, ThreadHandle h) {
  std::lock_guard lock(g_mutex);
  block->thread = h;
}

void SetCurrent(ScriptProcess* process, ScriptBlock* block) {
  std::lock_guard lock(g_mutex);
  process->current = block;
}

// --- one statement -----------------------------------------------------------

bool IsWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A word followed by '(' that is no command and no function is skipped byte
// by byte; under --verbose it is named once, at its first byte, unless a
// command inside it runs instead.
void ReportUnknownWord(const ScriptProcess* process, const ScriptBlock* block, const char* c) {
  if (!IsWordByte(*c) || (*c >= '0' && *c <= '9') || (c > block->body_start && IsWordByte(c[-1]))) return;
  const char* end = c;
  while (IsWordByte(*end)) ++end;
  if (*SkipBlanks(end) != '(') return;
  for (const char* inner = c + 1; inner < end; ++inner) {
    if (MatchCommand(inner)) return;
  }
  const std::string word(c, static_cast<size_t>(end - c));
  if (const char* near = NearestCommandName(word)) {
    ScriptDiagnostic(process, c, "'%s' is neither a command nor a function; skipped (did you mean %s?)", word.c_str(),
                     near);
  } else {
    ScriptDiagnostic(process, c, "'%s' is neither a command nor a function; skipped", word.c_str());
  }
}

void RunStatement(ScriptProcess* process, ScriptBlock* block) {
  if (RunFlowStatement(process, block)) return;
  DispatchResult result = DispatchCommand(block, process, block->cursor);
  if (result.consumed) {
    block->cursor = result.cursor;
    return;
  }
  if (result.function_called) {
    // The function runs next; nothing more of the caller runs before it.
    block->cursor = result.cursor;
    SkipComment(&block->cursor);
    return;
  }
  const char* c = block->cursor;
  if (SkipComment(&c)) {
    block->cursor = c;
    return;
  }
  if (IsExpressionStart(*c)) {
    ExpressionStatement(block);
    return;
  }
  if (const char* to = block->jump_table.Find(c)) {
    block->cursor = to;
    return;
  }
  if (ScriptVerbose()) ReportUnknownWord(process, block, c);
  block->cursor = *c ? NextChar(c) : c + 1;
}

int CursorOffset(const ScriptBlock* block) {
  const char* at = block->cursor ? block->cursor : block->body_start;
  return at > block->body_start ? static_cast<int>(at - block->body_start) : 0;
}

// Unread text stops skip mode (unless it skips everything) and sets the
// unread flag.
void SkipControl(const ScriptBlock* block) {
  if (!block->HasReadMark() || GetEngineState() != kStateRunning) return;
  const int offset = CursorOffset(block);
  const bool unread = block->read_mark < offset;
  SystemSettings& s = Settings();
  if (unread && s.skip.load() && !s.skip_absolute.load()) SetSkipMode(0);
  g_unread.store(unread);
}

// The requests of a process object, served while the block waits for them.
void ServeRequests(ScriptBlock* block) {
  StateChangeWatch watch;
  for (;;) {
    watch.Arm(&block->event);
    const int state = block->state.load();
    if (state == kBlockRunning || state == kBlockEnded || state == kBlockCreated) return;
    if (!ScriptsMayRun()) return;
    switch (state) {
      case kBlockRequestOpen:
        block->cursor = block->body_start;
        block->loop_start = block->loop_end = nullptr;
        block->select_start = block->select_end = nullptr;
        block->state.store(kBlockIdle);
        break;
      case kBlockRequestStart:
        block->cursor = block->resume_point + 1;
        block->state.store(kBlockRunning);
        Wait(kWaitQuit | kWaitState, &block->event, kRequestStartWaitMs);
        break;
      case kBlockRequestResume:
        block->state.store(kBlockRunning);
        break;
      case kBlockFinished:
        block->cursor = block->resume_point;
        watch.Wait(&block->event, kStatePollMs);
        break;
      default:  // idle, paused: the request comes from another thread
        watch.Wait(&block->event, kStatePollMs);
        break;
    }
  }
}

// --- threads -------------------------------------------------------------------

void FreeProcessesOf(int root);

// The end of a system-menu script: the game's screen and state come back.
void SystemMenuEnded() {
  if (!QuitRequested()) {
    Host().SuspendRender();
    Host().SetInputMode(kInputModeTransition);
    FreeProcessesOf(kSystemRoot);
    Wait(kWaitQuit | kWaitState, nullptr, kSystemMenuEndWaitMs);
  }
  Host().BacklogScreenEnded();
  SetVariableNumber("$SYSTEM_intrude", 0);
  Host().SetInputMode(kInputModePlay);
  // Input goes to the game's root again; a reset or load asked for by the
  // menu script stands.
  SetCurrentProcessRoot(kNormalRoot);
  if (GetEngineState() == kStateSystemScreen) SetEngineState(kStateRunning);
  Host().RestartClocks();
  Host().RedrawScreen();
}

void RunProcessChain(ScriptProcess* process, int root, int generation) {
  if (!WaitUntilScriptsMayRun(generation)) return;
  ScriptProcess* p = process;
  p->running.store(1);
  while (ScriptsMayRun()) {
    ScriptBlock* b = p->current;
    if (!b) break;
    RunInterpreterLoop(p, b);
    if (!ScriptsMayRun()) break;
    if (b->callee) {
      if (GetEngineState() != kStateSystemScreen) RaiseReadMark(p, b);
      ScriptBlock* callee = b->callee;
      b->callee = nullptr;
      SetCurrent(p, callee);
      continue;
    }
    // A chapter of another file was called: this thread runs that process
    // now; this one waits in the list until it returns.
    if (p->switch_to && !p->running.load()) {
      RaiseReadMark(p, b);
      ScriptProcess* next = p->switch_to;
      p->switch_to = nullptr;
      next->running.store(1);
      next->thread = p->thread;
      p = next;
      continue;
    }
    if (!p->running.load()) break;  // stopped
    if (b->caller) {
      RaiseReadMark(p, b);
      ScriptBlock* caller = b->caller;
      b->caller = nullptr;
      SetCurrent(p, caller);
      continue;
    }
    if (p->return_to) {
      RaiseReadMark(p, b);
      ScriptProcess* back = p->return_to;
      p->return_to = nullptr;
      back->running.store(1);
      back->thread = p->thread;
      FreeScriptProcess(p);
      p = back;
      continue;
    }
    break;
  }
  if (root == kSystemRoot) SystemMenuEnded();
}

// A CreateProcess block or a text-reveal block: it runs, then its callees
// and back to their callers, until neither is left.
void RunBlockChain(ScriptProcess* process, ScriptBlock* first, int generation) {
  if (!WaitUntilScriptsMayRun(generation)) return;
  // A block restored idle at its resume point idles there again.
  if (first->mode == kBlockOwnThread && first->state.load() == kBlockIdle && first->saved_cursor == first->resume_point + 1)
    first->saved_cursor = first->resume_point;
  ScriptBlock* b = first;
  while (b && ScriptsMayRun()) {
    RunInterpreterLoop(process, b);
    if (!ScriptsMayRun()) break;
    if (b->callee) {
      ScriptBlock* callee = b->callee;
      b->callee = nullptr;
      callee->caller = b;
      b = callee;
      continue;
    }
    if (b->caller && b != first) {
      ScriptBlock* caller = b->caller;
      b->caller = nullptr;
      b = caller;
      continue;
    }
    break;
  }
}

uint32_t ScriptThreadRoutine(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  std::shared_ptr<Event> ended = start->ended;
  if (start->kind == ThreadKind::kChain) {
    RunProcessChain(start->process, start->root, start->generation);
  } else {
    RunBlockChain(start->process, start->block, start->generation);
  }
  start.reset();
  ended->Set();  // the last thing this thread does with script data
  return 0;
}

// Stops the block threads of a process; false when one did not end.
bool StopBlockThreadsOf(ScriptProcess* process) {
  bool all = true;
  for (auto& block : process->blocks) {
    if (BlockThreadOf(block.get()) == kNoThread) continue;
    StopBlockProcess(block.get());
    if (BlockThreadOf(block.get()) != kNoThread) all = false;
  }
  return all;
}

void FreeProcessesOf(int root) {
  std::vector<ScriptProcess*> list = RootProcesses(root);
  for (ScriptProcess* p : list) FreeScriptProcess(p);
}

}  // namespace

// --- processes -----------------------------------------------------------------

int CurrentRootIndex() { return GetEngineState() == kStateSystemScreen ? kSystemRoot : kNormalRoot; }

ProcessListLock::ProcessListLock() { g_mutex.lock(); }
ProcessListLock::~ProcessListLock() { g_mutex.unlock(); }

int ProcessRootOf(const ScriptProcess* process) {
  std::lock_guard lock(g_mutex);
  for (int root = 0; root < 2; ++root)
    for (auto& p : g_roots[root])
      if (p.get() == process) return root;
  return CurrentRootIndex();
}

std::vector<ScriptProcess*> RootProcesses(int root) {
  std::lock_guard lock(g_mutex);
  std::vector<ScriptProcess*> out;
  for (auto& p : g_roots[root == kSystemRoot ? kSystemRoot : kNormalRoot]) out.push_back(p.get());
  return out;
}

int NewProcessId() {
  std::lock_guard lock(g_mutex);
  for (;;) {
    int id = static_cast<int>(g_random() & 0x7FFFFFFF);
    if (id == 0) continue;
    bool taken = false;
    for (auto& list : g_roots)
      for (auto& p : list) taken = taken || p->id == id;
    if (!taken) return id;
  }
}

ScriptProcess* AppendEmptyProcess(int root) {
  std::lock_guard lock(g_mutex);
  root = root == kSystemRoot ? kSystemRoot : kNormalRoot;
  g_roots[root].push_back(std::make_unique<ScriptProcess>());
  Relink(root);
  return g_roots[root].back().get();
}

ScriptProcess* CreateScriptProcess(int root, const char* file, const char* entry, ScriptProcess* return_to) {
  if (!file || !*file || !entry || !*entry) return nullptr;
  ScopedLock load(kScriptLoadLock);
  if (!load) return nullptr;
  auto process = std::make_unique<ScriptProcess>();
  if (LoadScriptFile(process.get(), file) < 0) return nullptr;
  ScriptBlock* entry_block = FindBlock(*process, entry, kBlockChapter | kBlockScene);
  if (!entry_block) {
    ScriptDiagnosticAt(file, nullptr, nullptr, "no chapter or scene \"%s\" to start at", entry);
    return nullptr;
  }
  process->return_to = return_to;
  process->current = entry_block;
  ScriptProcess* raw = process.get();
  {
    std::lock_guard lock(g_mutex);
    root = root == kSystemRoot ? kSystemRoot : kNormalRoot;
    raw->id = NewProcessId();
    g_roots[root].push_back(std::move(process));
    Relink(root);
  }
  if (!Host().RegisterProcessRoot(raw, entry)) {
    Unlink(raw);
    return nullptr;
  }
  return raw;
}

void FreeScriptProcess(ScriptProcess* process) {
  if (!process) return;
  std::unique_ptr<ScriptProcess> owned = Unlink(process);
  if (!owned) return;
  owned->running.store(0);
  owned->event.Set();
  Host().RemoveProcessRoot(owned.get());
  const bool stopped = StopBlockThreadsOf(owned.get());
  // The chain thread's record goes once it has ended (a thread that frees
  // its own process carries on with another one, or is about to end).
  ReapEndedThreads();
  if (!stopped) {
    std::lock_guard lock(g_mutex);
    g_abandoned.push_back(std::move(owned));
  }
}

namespace {
constexpr uint32_t kStopResignalMs = 10;

// Wakes every wait of the stopped roots' threads again.
void Resignal(const bool (&roots)[2]) {
  StateEvent().Set();
  if (QuitRequested()) QuitEvent().Set();
  std::lock_guard lock(g_mutex);
  for (int root = 0; root < 2; ++root) {
    if (!roots[root]) continue;
    for (auto& p : g_roots[root]) {
      p->event.Set();
      for (auto& block : p->blocks) block->event.Set();
    }
  }
}
}  // namespace

void StopAllProcesses() {
  const int state = GetEngineState();
  const bool both = QuitRequested() || state == kStateRestart || state == kStateRestoring;
  bool roots[2] = {both || CurrentRootIndex() == kNormalRoot, both || CurrentRootIndex() == kSystemRoot};

  std::vector<ScriptThread> threads;
  g_stop_generation.fetch_add(1);
  {
    std::lock_guard lock(g_mutex);
    for (int root = 0; root < 2; ++root) {
      if (!roots[root]) continue;
      for (auto& p : g_roots[root]) {
        p->running.store(0);
        p->event.Set();
        for (auto& block : p->blocks) {
          if (block->thread != kNoThread) block->state.store(kBlockEnded);
          block->event.Set();
        }
      }
    }
    for (auto& t : g_threads)
      if (roots[t.root]) threads.push_back(t);
  }
  // A thread restored but never resumed must run to notice the stop.
  for (auto& t : threads) ResumeEngineThread(ThreadRef::Of(t.handle));
  // Each thread gets up to 10 s. The events its waits may have missed are
  // given again now and then.
  bool ended[2] = {true, true};
  for (auto& t : threads) {
    const uint32_t start = TimeGetTime();
    while (!t.ended->IsSet() && TimeGetTime() - start < kStopProcessWaitMs) {
      Resignal(roots);
      WaitAny({t.ended.get()}, kStopResignalMs);
    }
    if (!t.ended->IsSet()) ended[t.root] = false;
  }
  ReapEndedThreads();
  for (int root = 0; root < 2; ++root) {
    if (!roots[root]) continue;
    if (ended[root]) {
      FreeProcessesOf(root);
    } else {
      // Its thread never ended: the records stay alive for it.
      std::lock_guard lock(g_mutex);
      for (auto& p : g_roots[root]) g_abandoned.push_back(std::move(p));
      g_roots[root].clear();
    }
  }
  SaveReadMarks();
  if (QuitRequested()) FreeReadMarks();
}

ThreadHandle StartProcessThread(ScriptProcess* process, bool start_running) {
  auto start = std::make_unique<ThreadStart>();
  start->kind = ThreadKind::kChain;
  start->root = ProcessRootOf(process);
  start->process = process;
  // Held at its start gate until the record names it: a short script may end
  // and free its process at once.
  ThreadHandle h = StartScriptThread(std::move(start), false);
  process->thread = h;
  if (h != kNoThread && start_running) ResumeEngineThread(ThreadRef::Of(h));
  return h;
}

namespace {

// CP932 Japanese is practically never valid UTF-8 beyond ASCII; a file that
// is was saved in the wrong encoding.
bool LooksLikeUtf8(std::string_view text) {
  bool wide = false;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    if (!DecodeUtf8(text, &i, &cp)) return false;
    wide = true;
  }
  return wide;
}

// Why System.ini named no start script, as far as the file tells.
std::string SettingsTrouble() {
  std::vector<char> ini;
  if (!ReadScriptFile("./system/System.ini", &ini)) return " (there is no system/System.ini)";
  if (LooksLikeUtf8(std::string_view(ini.data(), ini.size()))) {
    return " (it is saved as UTF-8, but the engine reads CP932; vmtool text encode converts it)";
  }
  return " (its [スクリプト] section has no start key)";
}

// Why the start script did not load: the likeliest cause first.
std::string StartScriptTrouble(const char* name) {
  const std::string path =
      std::strncmp(name, "file:", 5) == 0 ? std::string(name + 5) : ScriptFolderPrefix() + name;
  std::vector<char> data;
  if (!ReadScriptFile(path.c_str(), &data)) return "it is not in the game (nor in its archives)";
  const std::string_view text(data.data(), data.size());
  if (LooksLikeUtf8(text)) return "it is saved as UTF-8, but the engine reads CP932 (vmtool text encode converts it)";
  for (const char* keyword : {"chapter", "scene"}) {
    const size_t n = std::strlen(keyword);
    if (text.substr(0, n) == keyword && text.size() > n && IsBlankAt(data.data() + n)) {
      return std::string("'") + keyword +
             "' at its very first byte is not read as a definition; put a line break before it";
    }
  }
  const std::string why = LastScriptLoadFailure();
  if (!why.empty()) return why;
  return "it has no chapter or scene \"main\"";
}

}  // namespace

bool StartMainScript(const char* start_script, bool first_start) {
  if (first_start) {
    FreeProcessesOf(kNormalRoot);
    FreeProcessesOf(kSystemRoot);
    LoadReadMarks();
  }
  Host().ClearBacklog();
  SetCurrentProcessRoot(kNormalRoot);
  if (!start_script || !*start_script) {
    ReportStartupFailure("no start script is named in system/System.ini" + SettingsTrouble());
    return false;
  }
  ScriptProcess* process = CreateScriptProcess(kNormalRoot, start_script, "main", nullptr);
  if (!process) {
    ReportStartupFailure(std::string("cannot start the start script ") + start_script + ": " +
                         StartScriptTrouble(start_script));
    return false;
  }
  Host().SetInputMode(kInputModePlay);
  if (StartProcessThread(process, true) == kNoThread) {
    FreeScriptProcess(process);
    ReportStartupFailure("cannot start the script thread");
    return false;
  }
  return true;
}

// --- blocks ----------------------------------------------------------------------

void LinkCall(ScriptBlock* caller, ScriptBlock* callee) {
  caller->callee = callee;
  callee->caller = caller;
  callee->saved_cursor = callee->body_start;
  callee->state.store(kBlockRunning);
  caller->state.store(kBlockWaitingCallee);
}

void EndBlock(ScriptProcess* process, ScriptBlock* block) {
  if (block->mode == kBlockInline && block->kind != kBlockBrace && Host().RenderRunning()) Host().SuspendRender();
  block->state.store(kBlockEnded);
  if (block->owns_objects) {
    char pattern[kObjectNameSize + 2];
    BlockObjectPattern(block, pattern);
    Host().DeleteObjects(process, pattern);
  }
}

void RaiseReadMark(ScriptProcess* process, ScriptBlock* block) {
  if (!block || !block->HasReadMark()) return;
  const char* at = block->saved_cursor ? block->saved_cursor : block->cursor;
  const int offset = at && at > block->body_start ? static_cast<int>(at - block->body_start) : 0;
  if (offset > block->read_mark) block->read_mark = offset;
  if (!process || block->file_index < 0 || block->file_index >= kScriptFileSlots) return;
  char base[kScriptPathSize];
  if (TrimFileName(process->files[block->file_index].path, base, sizeof base))
    MarkRead(base, block->name, static_cast<uint32_t>(block->read_mark));
}

bool UnreadText() { return g_unread.load(); }

void CurrentBlockPrefix(ScriptProcess* process, char (&out)[kObjectNameSize]) {
  std::lock_guard lock(g_mutex);
  out[0] = 0;
  if (process && process->current) std::memcpy(out, process->current->object_prefix, sizeof out);
}

void RunInterpreterLoop(ScriptProcess* process, ScriptBlock* block) {
  block->state.store(kBlockRunning);
  block->cursor = block->saved_cursor ? block->saved_cursor : block->body_start;
  const int loop_state = GetEngineState();
  const bool own_thread = block->mode == kBlockOwnThread && block->kind != kBlockBrace;

  struct ArrowOnLeave {
    const ScriptBlock* block;
    ~ArrowOnLeave() {
      if (block->select_start) Host().SetCursorShape(CursorShape::Arrow);
    }
  } arrow{block};

  while (ScriptsMayRun()) {
    // a. a block of its own idles at its resume point (it waits for its
    // requests below)
    if (own_thread && !block->caller && block->cursor == block->resume_point) {
      block->state.store(kBlockIdle);
      ++block->cursor;
    } else {
      RunStatement(process, block);
    }
    // b
    block->saved_cursor = block->cursor;
    // c
    SkipControl(block);
    // d. loops and selects
    if (block->select_start && block->cursor >= block->select_end) {
      block->cursor = block->select_start;
    } else if (block->loop_start && block->cursor >= block->loop_end) {
      char condition[kArgumentBufferSize];
      const char* after = CollectStatement(block->loop_start, block->body_end, condition);
      if (Evaluate(block, condition) != 0) {
        block->cursor = after;
      } else {
        block->cursor = block->loop_end;
        block->loop_start = block->loop_end = nullptr;
      }
    }
    // e. the end of the block; a block whose last statement was a call ends
    // once the call has returned.
    const int state = block->state.load();
    if ((block->cursor >= block->body_end || state == kBlockEnded) && state != kBlockWaitingCallee) {
      if (own_thread && state == kBlockRunning) {
        if (block->caller) {
          EndBlock(process, block);
          RaiseReadMark(process, block);
          return;
        }
        block->event.Set();
        block->state.store(kBlockFinished);
      } else {
        if (!((block->kind == kBlockScene || block->kind == kBlockBrace) && state != kBlockEnded))
          EndBlock(process, block);
        RaiseReadMark(process, block);
        return;
      }
    }
    // f, g
    if (own_thread) {
      if (block->state.load() != kBlockRunning && block->select_start) Host().SetCursorShape(CursorShape::Arrow);
      if (block->state.load() == kBlockWaitingCallee) return;
      ServeRequests(block);
    } else if (!process->running.load()) {
      return;
    }
    // h. the state changed (a system screen opened): wait until it is back
    if (GetEngineState() != loop_state) {
      StateChangeWatch watch;
      for (;;) {
        watch.Arm(nullptr);
        const int now = GetEngineState();
        if (!StateIsRunning(now) || QuitRequested()) {
          RaiseReadMark(process, block);
          return;
        }
        if (now == loop_state && (now == kStateRunning || now == kStateSystemScreen)) break;
        watch.Wait(nullptr, kStatePollMs);
      }
    }
    // i
    if (block->state.load() != kBlockRunning) return;
  }
}

// --- blocks on threads of their own ------------------------------------------------

bool StartBlockProcess(ScriptProcess* process, ScriptBlock* caller, ScriptBlock* block, const char* full_name,
                       const char* create_command) {
  if (!process || !block || !full_name) return false;
  if (const ThreadHandle old = BlockThreadOf(block); old != kNoThread) {
    std::shared_ptr<Event> ended = EndedEventOf(old);
    if (ended && !ended->IsSet()) {
      ScriptDiagnostic(process, block->body_start, "CreateProcess: \"%s\" already runs as a process", block->name);
      return false;
    }
    SetBlockThread(block, kNoThread);
  }
  const bool restoring = GetEngineState() == kStateRestoring;
  CopyText(block->object_prefix, sizeof block->object_prefix, full_name);
  if (!restoring) {
    block->saved_cursor = block->body_start;
    block->state.store(kBlockCreated);
  }
  block->mode = kBlockOwnThread;
  block->caller = nullptr;
  auto start = std::make_unique<ThreadStart>();
  start->kind = ThreadKind::kBlock;
  start->root = ProcessRootOf(process);
  start->process = process;
  start->block = block;
  ThreadHandle h = StartScriptThread(std::move(start), false);
  if (h == kNoThread) return false;
  SetBlockThread(block, h);
  if (!Host().CreateProcessObject(process, caller, block, full_name, create_command)) {
    block->state.store(kBlockEnded);
    ResumeEngineThread(ThreadRef::Of(h));
    StopBlockProcess(block);
    return false;
  }
  ResumeEngineThread(ThreadRef::Of(h));
  for (;;) {
    const int state = block->state.load();
    if (state == kBlockIdle || state == kBlockFinished || state == kBlockEnded) break;
    if (!ScriptsMayRun()) break;
    SleepMs(kBlockStartPollMs);
  }
  return true;
}

int RequestBlockProcess(ScriptBlock* block, const char* word, const std::function<bool()>& object_alive) {
  if (!block || !word) return 0;
  auto is = [word](const char* w) {
    const size_t n = std::strlen(w);
    return std::strncmp(word, w, n) == 0 && (word[n] == 0 || word[n] == ' ' || word[n] == '\t');
  };
  auto alive = [&] { return !object_alive || object_alive(); };
  // Sets the event until the block's thread has taken the request.
  auto drive = [&](std::initializer_list<int> done) {
    while (ScriptsMayRun() && alive()) {
      const int state = block->state.load();
      if (std::find(done.begin(), done.end(), state) != done.end()) break;
      block->event.Set();
      SleepMs(1);
    }
    block->event.Reset();
  };
  if (is("Stop")) {
    block->state.store(kBlockFinished);
    block->event.Set();
    return 1;
  }
  if (is("Pause")) {
    int expected = kBlockRunning;
    block->state.compare_exchange_strong(expected, kBlockPaused);
    block->event.Set();
    return 1;
  }
  if (is("Resume")) {
    int expected = kBlockPaused;
    block->state.compare_exchange_strong(expected, kBlockRequestResume);
    block->event.Set();
    return 1;
  }
  if (is("Open")) {
    if (block->state.load() == kBlockIdle) return 1;
    if (block->state.load() == kBlockRunning) {
      block->event.Reset();
      WaitAny({&block->event}, kOpenWaitMs);
    }
    block->state.store(kBlockRequestOpen);
    drive({kBlockEnded, kBlockWaitingCallee, kBlockIdle, kBlockFinished});
    return 1;
  }
  if (is("Start")) {
    block->state.store(kBlockRequestStart);
    drive({kBlockEnded, kBlockRunning, kBlockWaitingCallee, kBlockIdle, kBlockPaused, kBlockFinished});
    return 1;
  }
  return 0;
}

void StopBlockProcess(ScriptBlock* block) {
  if (!block) return;
  block->state.store(kBlockEnded);
  block->event.Set();
  const ThreadHandle h = BlockThreadOf(block);
  if (h == kNoThread) return;
  // A block that deletes its own object ends by itself.
  if (CurrentEngineThread() == h) return;
  std::shared_ptr<Event> ended = EndedEventOf(h);
  if (ended) {
    ResumeEngineThread(ThreadRef::Of(h));
    const uint32_t start = TimeGetTime();
    while (!ended->IsSet() && TimeGetTime() - start < kStopBlockWaitMs) {
      block->event.Set();  // again, should the block's wait have missed it
      WaitAny({ended.get()}, kStopResignalMs);
    }
    if (!ended->IsSet()) return;  // still running: its record stays
  }
  {
    std::lock_guard lock(g_mutex);
    g_threads.erase(std::remove_if(g_threads.begin(), g_threads.end(),
                                   [h](const ScriptThread& t) { return t.handle == h; }),
                    g_threads.end());
  }
  RemoveEngineThread(ThreadRef::Of(h));
  SetBlockThread(block, kNoThread);
}

ThreadHandle StartTextRevealBlock(ScriptProcess* process, const char* body_start, ScriptBlock** block_out) {
  if (block_out) *block_out = nullptr;
  if (!process || !body_start) return kNoThread;
  ScriptBlock* block = nullptr;
  for (auto& b : process->blocks) {
    if (b->kind == kBlockBrace && b->body_start == body_start) {
      block = b.get();
      break;
    }
  }
  if (!block) return kNoThread;
  if (const ThreadHandle old = BlockThreadOf(block); old != kNoThread) {
    std::shared_ptr<Event> ended = EndedEventOf(old);
    if (ended && !ended->IsSet()) return kNoThread;  // still running from an earlier reveal
  }
  CurrentBlockPrefix(process, block->object_prefix);
  block->mode = kBlockInline;
  block->caller = block->callee = nullptr;
  block->saved_cursor = block->body_start;
  block->state.store(kBlockRunning);
  auto start = std::make_unique<ThreadStart>();
  start->kind = ThreadKind::kBlock;
  start->root = ProcessRootOf(process);
  start->process = process;
  start->block = block;
  ThreadHandle h = StartScriptThread(std::move(start), true);
  SetBlockThread(block, h);
  if (block_out && h != kNoThread) *block_out = block;
  return h;
}

}  // namespace vm
