// The flow statements. Each is recognised by its keyword at the cursor,
// followed by a blank, '(', ';' or '{'; targets are written without quotes
// and run to the next blank.
#include "script/flow.h"

#include <cstring>
#include <string>

#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/message_box.h"
#include "platform/platform.h"
#include "script/arguments.h"
#include "script/dispatch.h"
#include "script/expression.h"
#include "script/parser.h"
#include "script/process.h"
#include "script/script_host.h"
#include "script/script_io.h"
#include "core/script_text.h"
#include "script/variables.h"
#include "script/waits.h"

namespace vm {
namespace {

using Flow = FlowKeyword;

// One row of the keyword table. length must equal the length of word, because MatchKeywordAt
// compares that many bytes and expects the terminator right behind them. A word with a new first
// letter also needs that letter in the switch there, or its row is not reached.
struct Keyword {
  const char* word;
  size_t length;
  Flow flow;
};

// Grouped by first byte; the terminator rule keeps "call" from matching
// "call_scene".
constexpr Keyword kKeywords[] = {
    {"call_chapter", 12, Flow::kCallChapter},
    {"call_scene", 10, Flow::kCallScene},
    {"call_cut", 8, Flow::kCallCut},
    {"call", 4, Flow::kCall},
    {"case", 4, Flow::kCase},
    {"shift_scene", 11, Flow::kShiftScene},
    {"shift_cut", 9, Flow::kShiftCut},
    {"select", 6, Flow::kSelect},
    {"return", 6, Flow::kReturn},
    {"break", 5, Flow::kBreak},
    {"if", 2, Flow::kIf},
    {"else", 4, Flow::kElse},
    {"while", 5, Flow::kWhile},
    {"wait", 4, Flow::kWait},
    {"debugmessage", 12, Flow::kDebugMessage},
};

bool EndsKeyword(const char* p) { return IsBlankAt(p) || *p == '(' || *p == ';' || *p == '{'; }

// Rejects by first byte before walking the table, as most text at a cursor is no keyword. *after
// is written on a match alone, so it must not be read after kNone.
Flow MatchKeywordAt(const char* p, const char** after) {
  switch (*p) {
    case 'c':
    case 's':
    case 'r':
    case 'b':
    case 'i':
    case 'e':
    case 'w':
    case 'd':
      break;
    default:
      return Flow::kNone;
  }
  for (const Keyword& k : kKeywords) {
    // The terminator is tested last: once strncmp has matched k.length bytes, p + k.length is
    // known to lie within the text. In "call_cut x" the row "call" matches 4 bytes but fails on
    // '_', so the order of the rows does not affect the result.
    if (k.word[0] == *p && std::strncmp(p, k.word, k.length) == 0 && EndsKeyword(p + k.length)) {
      *after = p + k.length;
      return k.flow;
    }
  }
  return Flow::kNone;
}


// The word after the keyword, up to the next blank (or the end of the
// text). Returns the position after it.
const char* TakeWord(const char* p, char (&out)[kTargetSize]) {
  p = SkipBlanks(p);
  size_t n = 0;
  // A word too long for out is cut to sizeof out - 1 bytes, yet p still runs to the word's real
  // end, so the cursor does not land in the middle of a target.
  while (*p && !IsBlankAt(p)) {
    const char* next = NextChar(p);
    for (const char* b = p; b < next; ++b) {
      if (n + 1 < sizeof out) out[n++] = *b;
    }
    p = next;
  }
  out[n] = 0;
  return p;
}

// Takes off the punctuation that TakeWord leaves on the word, since that stops at blanks alone.
// "Main;}" becomes "Main" in the general form; with only_one_semicolon "Main;" becomes "Main" and
// a trailing '}' or '/' stays.
void StripTarget(char* word, bool only_one_semicolon) {
  size_t n = std::strlen(word);
  if (only_one_semicolon) {
    if (n > 0 && word[n - 1] == ';') word[n - 1] = 0;
    return;
  }
  while (n > 0 && (word[n - 1] == ';' || word[n - 1] == '}' || word[n - 1] == '/')) word[--n] = 0;
}

// Splits "file->name"; without an arrow the whole target is the file.
void SplitTarget(const char* target, std::string* file, std::string* name, const char* default_name) {
  // The first arrow splits: "@->Main" gives file "@" and name "Main". "a->" gives file "a" and an
  // empty name, which then becomes default_name just as it does without an arrow.
  const char* arrow = std::strstr(target, "->");
  if (arrow) {
    file->assign(target, static_cast<size_t>(arrow - target));
    name->assign(arrow + 2);
  } else {
    file->assign(target);
    name->clear();
  }
  if (name->empty()) name->assign(default_name);
}

void SetArrow() { Host().SetCursorShape(CursorShape::Arrow); }

// Works from the block's current object_prefix, so it has to run while that prefix is still the
// block's own.
void DeleteOwnObjects(ScriptProcess* process, const ScriptBlock* block) {
  char pattern[kObjectNameSize + 2];
  BlockObjectPattern(block, pattern);
  Host().DeleteObjects(process, pattern);
}

// The prefix of a called scene or cut: its name under base.
void SetCalledPrefix(ScriptBlock* called, const char* base) {
  char prefix[kObjectNameSize];
  // When the name does not resolve under base, the called block falls back to the prefix of base
  // itself rather than keeping one from an earlier run.
  if (ResolveObjectName(called->name, base, prefix)) {
    std::memcpy(called->object_prefix, prefix, sizeof prefix);
  } else {
    CopyText(called->object_prefix, sizeof called->object_prefix, base);
  }
}

// A scene or cut entered by a call (its objects are its own) or by a jump
// that replaces the calling block.
void EnterSceneOrCut(ScriptProcess* process, ScriptBlock* block, ScriptBlock* target, bool jump) {
  // A call leaves the calling block in place as the caller. A jump ends it and puts the target in
  // its position in the call chain: if A called B and B shifts to C, then C's caller is A. Both
  // ways finish by making the target's name object.
  if (!jump) {
    LinkCall(block, target);
    target->owns_objects = 1;
    SetCalledPrefix(target, block->object_prefix);
  } else {
    // Read before block->caller is cleared below; the target needs it both as its caller and for
    // its prefix.
    ScriptBlock* previous_caller = block->caller;
    block->state.store(kBlockEnded);
    DeleteOwnObjects(process, block);
    block->caller = nullptr;
    block->callee = target;
    target->caller = previous_caller;
    // The target starts at the top of its body, whatever position an earlier run left in
    // saved_cursor.
    target->saved_cursor = target->body_start;
    target->state.store(kBlockRunning);
    target->owns_objects = 1;
    // The prefix is built under the previous caller and not under the ended block, so a chain of
    // shifts does not make the prefix longer with each jump. Without a caller the base is empty.
    SetCalledPrefix(target, previous_caller ? previous_caller->object_prefix : "");
  }
  if (!Host().CreateNameObject(process, target, target->name)) {
    ScriptDiagnostic(process, block->cursor, "the name object of \"%s\" cannot be made; the engine ends",
                     target->name);
    RequestQuit();
  }
}

// A target in the file "@" is a chapter of this same process and is entered as an ordinary call.
// Any other file gets a script process of its own, and this one hands control to it. On failure
// nothing is switched, and the block goes on behind the statement.
void CallChapter(ScriptProcess* process, ScriptBlock* block, const char* target) {
  std::string file, name;
  SplitTarget(target, &file, &name, kDefaultChapterName);
  if (file == "@") {
    ScriptBlock* chapter = FindBlock(*process, name.c_str(), kBlockChapter);
    if (!chapter) {
      ScriptDiagnostic(process, block->cursor, "call_chapter: no chapter \"%s\"", name.c_str());
      return;
    }
    LinkCall(block, chapter);
    chapter->owns_objects = 1;
    return;
  }
  ScriptProcess* created = CreateScriptProcess(ProcessRootOf(process), file.c_str(), name.c_str(), process);
  if (!created) {
    ScriptDiagnostic(process, block->cursor, "call_chapter: \"%s\" cannot be loaded or has no \"%s\"", file.c_str(),
                     name.c_str());
    return;
  }
  // switch_to is set before running drops to 0, so the successor is already known when this
  // process stops counting as the running one. The block then waits for its callee.
  process->switch_to = created;
  process->running.store(0);
  created->running.store(1);
  block->state.store(kBlockWaitingCallee);
  if (created->current) created->current->owns_objects = 1;
}

void CallScene(ScriptProcess* process, ScriptBlock* block, const char* target, bool jump) {
  std::string file, name;
  SplitTarget(target, &file, &name, kDefaultSceneName);
  // "@" stays in the calling block's own file; otherwise the slot is the one just loaded.
  // FindBlock is limited to that slot, so a scene of the same name in another file is not picked,
  // nor is one that the loaded file merely includes.
  int slot = block->file_index;
  if (file != "@") {
    slot = LoadScriptFile(process, file.c_str());
    if (slot < 0) {
      ScriptDiagnostic(process, block->cursor, "%s: \"%s\" cannot be loaded", jump ? "shift_scene" : "call_scene",
                       file.c_str());
      return;
    }
  }
  ScriptBlock* scene = FindBlock(*process, name.c_str(), kBlockScene, slot);
  if (!scene) {
    ScriptDiagnostic(process, block->cursor, "%s: no scene \"%s\"", jump ? "shift_scene" : "call_scene",
                     name.c_str());
    return;
  }
  EnterSceneOrCut(process, block, scene, jump);
}

void CallCut(ScriptProcess* process, ScriptBlock* block, const char* name, Flow flow) {
  ScriptBlock* cut = FindBlock(*process, name, kBlockCut, block->file_index);
  if (!cut) {
    ScriptDiagnostic(process, block->cursor, "no cut \"%s\" in this file", name);
    return;
  }
  // A plain call shares the caller's objects: the cut gets the same prefix, so names mean the same
  // in both blocks, and it is marked as not owning them. call_cut and shift_cut give the cut a
  // prefix of its own through EnterSceneOrCut.
  if (flow == Flow::kCall) {
    LinkCall(block, cut);
    cut->owns_objects = 0;
    std::memcpy(cut->object_prefix, block->object_prefix, sizeof cut->object_prefix);
    return;
  }
  EnterSceneOrCut(process, block, cut, flow == Flow::kShiftCut);
}

// The matching ')' of the '(' at open, outside quotes; null when unclosed.
const char* MatchingParenthesis(const char* open) {
  // open must point at the '(' itself. For "(f(1)+2)" the depth goes 1, 2, 1, 0 and the last ')'
  // is returned; in (a==")") the quoted one is not counted.
  int depth = 0;
  bool quoted = false;
  bool after_backslash = false;
  for (const char* p = open; *p; p = NextChar(p)) {
    const char c = *p;
    if (c == '"' && !after_backslash) {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return p;
    }
    // Set inside quotes alone, so that \" does not end the string; a backslash outside quotes has
    // no effect on a quote behind it.
    after_backslash = quoted && c == '\\';
  }
  return nullptr;
}

// The condition from '(' to its ')', blanks outside quotes dropped, as the
// evaluator takes a statement.
int EvaluateCondition(const ScriptBlock* block, const char* open, const char* close) {
  // Both parentheses go into the copy: "( $a == 1 )" is evaluated as "($a==1)". An empty "()" is 2
  // bytes, below the evaluator's minimum of 3, and so counts as false.
  char text[kArgumentBufferSize];
  size_t n = 0;
  bool quoted = false;
  bool after_backslash = false;
  for (const char* p = open; p <= close;) {
    int blank = quoted ? 0 : BlankLength(p);
    if (blank) {
      p += blank;
      continue;
    }
    const char* next = NextChar(p);
    const size_t width = static_cast<size_t>(next - p);
    // A condition longer than the buffer is cut here, between characters, and the part that fits
    // is evaluated.
    if (n + width > sizeof text - 1) break;
    if (width == 1 && *p == '"' && !after_backslash) quoted = !quoted;
    after_backslash = quoted && width == 1 && *p == '\\';
    std::memcpy(text + n, p, width);
    n += width;
    p = next;
  }
  text[n] = 0;
  return Evaluate(block, text);
}

bool StartsWord(const char* p, const char* word, size_t length) {
  return std::strncmp(p, word, length) == 0 && EndsKeyword(p + length);
}

// Puts the cursor where running should go on: into the body when the condition holds, otherwise
// behind it or behind a following "else". Without a closed condition the word alone is passed
// over.
void RunIf(ScriptProcess* process, ScriptBlock* block, const char* keyword, const char* after) {
  const char* open = SkipBlanks(after);
  const char* close = *open == '(' ? MatchingParenthesis(open) : nullptr;
  if (!close) {
    block->cursor = after;  // skipped as a word
    return;
  }
  const bool value = EvaluateCondition(block, open, close) != 0;
  const char* body = SkipBlanks(close + 1);
  if (*body != '{') {
    // A body without braces: a false condition skips the rest of the line.
    if (value) {
      // The rest of the line then runs as ordinary statements, with no end of a body to watch for.
      block->cursor = close + 1;
    } else {
      const char* p = close + 1;
      while (*p && *p != '\r' && *p != '\n') p = NextChar(p);
      block->cursor = p;
    }
    return;
  }
  // After this body has run, a following "else" is met as a statement and RunElse passes over its
  // block.
  if (value) {
    block->cursor = body + 1;
    return;
  }
  const char* end = FindBlockEnd(body);
  if (!end) {
    ScriptDiagnostic(process, keyword, "if: the body is never closed");
    block->cursor = after;
    return;
  }
  const char* p = end + 1;
  while (IsBlankAt(p) || *p == '{' || *p == '}') p += IsBlankAt(p) ? BlankLength(p) : 1;
  // Going just past "else" makes its block, or an "else if", the next thing to run. Without an
  // "else" the cursor returns to right behind the '}', so the blanks and braces looked over above
  // are not consumed.
  block->cursor = StartsWord(p, "else", 4) ? p + 4 : end + 1;
}

// Met after an if whose braced body has run. A braced if with a false condition steps over the
// word "else" itself and does not come here.
void RunElse(ScriptBlock* block, const char* after) {
  if (const char* end = FindBlockEnd(after)) {
    block->cursor = end + 1;
    return;
  }
  // No block follows: two lines are skipped.
  const char* p = after;
  // The first round finishes the line of the "else", the second takes the line below it. "\r\n"
  // counts as one line break, and the end of the text stops the count early.
  for (int line = 0; line < 2 && *p; ++line) {
    while (*p && *p != '\r' && *p != '\n') p = NextChar(p);
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
  }
  block->cursor = p;
}

// Both the condition and the body must be closed, or the word alone is passed over. A false
// condition leaves the cursor on the closing '}' itself, not behind it.
void RunWhile(ScriptBlock* block, const char* after) {
  const char* open = SkipBlanks(after);
  const char* close = *open == '(' ? MatchingParenthesis(open) : nullptr;
  const char* end = close ? FindBlockEnd(close + 1) : nullptr;
  if (!close || !end) {
    block->cursor = after;
    return;
  }
  if (EvaluateCondition(block, open, close) == 0) {
    block->cursor = end;
    return;
  }
  // The condition is met again as an expression statement before the body.
  block->loop_start = open;
  block->loop_end = end;
  block->cursor = open;
}

// Leaves the innermost of an active select and an active while, judged by their positions. A
// select at 200..300 in a loop at 100..400 is left first; with the loop at 220..280 inside that
// select, the loop is. With neither active the cursor stays behind the word.
void RunBreak(ScriptBlock* block) {
  const bool in_select = block->select_start != nullptr;
  const bool in_while = block->loop_start != nullptr;
  if (in_select && (!in_while || (block->select_start > block->loop_start && block->select_end < block->loop_end))) {
    block->cursor = block->select_end;
    // Without this, a later return to the same select would look like a second pass, and RunSelect
    // would wait at once instead of starting afresh.
    block->select_start = block->select_end = nullptr;
    SetArrow();
    return;
  }
  if (in_while) {
    block->cursor = block->loop_end;
    block->loop_start = block->loop_end = nullptr;
  }
}

// Clears the loop and select marks so that the block's next run does not take them for active
// ones. body_end is the byte before the closing '}', as SetBody in parser.cc sets it.
void RunReturn(ScriptBlock* block) {
  block->loop_start = block->loop_end = nullptr;
  block->select_start = block->select_end = nullptr;
  SetArrow();
  block->cursor = block->body_end;
}

// The events a running select waits for, by their codes.
constexpr int kSelectEventCodes[] = {768, 257, 769, 771, 273, 1025, 1026, 1283, 1284, 1281, 1282, 1285, 1286, 1288, 1287};

// Run when a select begins and after each wait, so that input from before does not answer the next
// wait.
void ResetSelectEvents() {
  for (int code : kSelectEventCodes) {
    if (Event* e = EventForCode(code)) e->Reset();
  }
}

void MousePosition(int* x, int* y) {
  *x = *y = 0;
  if (Platform* platform = CurrentPlatform()) platform->MousePosition(x, y);
}

// Back at an active select: wait for the player (no time-out), then run
// the cases again.
void WaitForChoice(ScriptBlock* block) {
  // Taken before the resets, so that the comparison ahead of WaitAny notices a state change made
  // in between, whose event was wiped.
  const int state = GetEngineState();
  QuitEvent().Reset();
  StateEvent().Reset();
  SettingsEvent().Reset();
  int x, y;
  MousePosition(&x, &y);
  // The mouse may have moved while the cases were being tested. Setting the event by hand makes
  // the wait below return at once instead of missing that movement.
  if (x != block->choice_x || y != block->choice_y) {
    if (Event* moved = EventForCode(768)) moved->Set();
  }
  if (RunsOnOwnThread(block)) {
    Host().StartClocks();
  } else {
    Host().ResumeRender();
  }
  // The order gives woke its meaning: 0 to 2 are quit, state and settings, 3 is code 768, and 4
  // and 5 are 257 and 769. Reordering kSelectEventCodes or adding an event in front breaks the
  // tests below. The block's own event goes last, at n - 1.
  Event* events[4 + std::size(kSelectEventCodes)];
  size_t n = 0;
  events[n++] = &QuitEvent();
  events[n++] = &StateEvent();
  events[n++] = &SettingsEvent();
  for (int code : kSelectEventCodes) events[n++] = EventForCode(code);
  // A process block also wakes on its own event: deleting its object ends
  // it (state 0) at once, where a thread left waiting for the player would
  // outlive its object and keep the block from being started again.
  const bool own_thread = RunsOnOwnThread(block);
  if (own_thread) events[n++] = &block->event;
  // A change that came before the resets above would never be seen.
  int woke = -1;
  if (!QuitRequested() && GetEngineState() == state && (!own_thread || block->state.load() == kBlockRunning))
    woke = WaitAny(std::span<Event* const>(events, n), kInfinite);
  // Reset while the block still runs; when the block has been ended the event stays set, for
  // whoever looks at it next.
  if (own_thread && woke == static_cast<int>(n) - 1 && block->state.load() == kBlockRunning) block->event.Reset();
  MousePosition(&block->choice_x, &block->choice_y);
  if (woke >= 0 && woke <= 2) {
    SetArrow();
  } else if (woke == 3) {
    Wait(kWaitQuit | kWaitState, nullptr, 16);  // 768: the mouse moved
  } else if (woke == 4 || woke == 5) {
    Wait(kWaitQuit | kWaitState, nullptr, 4);  // 257, 769: a confirm
  }
  // Read before the events are reset; the cases pass it to ChoiceHitTest on the coming pass.
  block->press_state = Host().PressState();
  ResetSelectEvents();
}

// The first arrival records the select and lets the cases be tested once without waiting. Arriving
// again at the same keyword means that no case was chosen, so it waits for the player before the
// cases are tested again.
void RunSelect(ScriptBlock* block, const char* keyword, const char* after) {
  const char* end = FindBlockEnd(after);
  const char* open = end ? std::strchr(after, '{') : nullptr;
  if (!end || !open || open > end) {
    block->cursor = after;
    return;
  }
  if (block->select_start == keyword) {
    WaitForChoice(block);
  } else {
    block->select_start = keyword;
    block->select_end = end;
    block->press_state = Host().PressState();
    Host().ForgetHoveredButton();
    Host().ResetChoiceButtons();
    ResetSelectEvents();
    MousePosition(&block->choice_x, &block->choice_y);
  }
  block->cursor = open + 1;
}

// The label's text: quoted text as written, a variable's text, an
// expression's string value; a bare number has no text.
void CaseLabel(const ScriptBlock* block, const char* begin, const char* end, char (&out)[kExpressionTextSize]) {
  // An empty result means no label, and RunCase then does not choose the case. Missing variables
  // and variables without a string value end up so too.
  out[0] = 0;
  while (begin < end && IsBlankAt(begin)) begin += BlankLength(begin);
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
  if (begin >= end) return;
  char text[kArgumentBufferSize];
  CopyText(text, sizeof text, begin, static_cast<size_t>(end - begin));
  const size_t n = std::strlen(text);
  if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
    CopyText(out, sizeof out, text + 1, n - 2);
    return;
  }
  if (IsNumeric(text)) return;
  if (IsVariableName(text)) {
    VariableValue value;
    if (FindVariable(text, &value) && value.IsString()) CopyText(out, sizeof out, value.text);
    return;
  }
  // The number is not used. Text that the evaluator does not take is copied to out, so an unquoted
  // name serves as its own label.
  Evaluate(block, text, out);
}

void RunCase(ScriptProcess* process, ScriptBlock* block, const char* after) {
  // The label runs to the ':' outside quotes; the body follows it.
  const char* p = after;
  bool quoted = false;
  bool after_backslash = false;
  // In case "a:b": the first ':' is quoted, so p stops at the second. Stopping at '{' or ';' means
  // that the label has no ':', and the word alone is passed over.
  while (*p && (quoted || (*p != ':' && *p != '{' && *p != ';'))) {
    if (*p == '"' && !after_backslash) quoted = !quoted;
    after_backslash = quoted && *p == '\\';
    p = NextChar(p);
  }
  const char* end = *p == ':' ? FindBlockEnd(p) : nullptr;
  if (!end) {
    block->cursor = after;
    return;
  }
  bool chosen = false;
  if (block->select_start) {
    char label[kExpressionTextSize];
    CaseLabel(block, after, p, label);
    if (label[0]) {
      char full[kObjectNameSize];
      // The label is written relative to the block, while the hit test takes the name with the
      // block's prefix in front.
      if (block->object_prefix[0]) {
        JoinWithSlash(full, sizeof full, block->object_prefix, label);
      } else {
        CopyText(full, sizeof full, label);
      }
      chosen = Host().ChoiceHitTest(process, block, full, block->press_state);
    }
  }
  if (!chosen) {
    block->cursor = end + 1;
    return;
  }
  if (!RunsOnOwnThread(block)) Host().SuspendRender();
  // The press is used up here. Forgetting the select also means that the cases after this body
  // fail the select_start test and are skipped when the cursor runs on into them.
  block->press_state = 0;
  block->select_start = block->select_end = nullptr;
  Host().ForgetHoveredButton();
  block->cursor = std::strchr(p, '{') + 1;
}

// wait N and debugmessage text: the word loses its last character.
void DropLast(char* word) {
  // TakeWord keeps the semicolon, so "wait 500;" arrives here as "500;" and becomes "500".
  size_t n = std::strlen(word);
  if (n > 0) word[n - 1] = 0;
}

}  // namespace

FlowKeyword MatchFlowKeyword(const char* p, const char** after) { return MatchKeywordAt(p, after); }

// Shares TakeWord and StripTarget with RunFlowStatement, so a target read ahead of time is the
// same as the one the statement will use.
const char* TakeFlowTarget(const char* after, bool shift, char (&target)[kTargetSize]) {
  const char* p = TakeWord(after, target);
  StripTarget(target, shift);
  return p;
}

void SplitFlowTarget(const char* target, std::string* file, std::string* name, const char* default_name) {
  SplitTarget(target, file, name, default_name);
}

void BlockObjectPattern(const ScriptBlock* block, char (&out)[kObjectNameSize + 2]) {
  if (!block->object_prefix[0]) {
    CopyText(out, sizeof out, "*");
  } else if (block->mode == kBlockOwnThread) {
    std::snprintf(out, sizeof out, "%s/*", block->object_prefix);
  } else {
    CopyText(out, sizeof out, block->object_prefix);
  }
}

// Runs one statement and returns with the cursor where the block continues. A true result says
// that the keyword was consumed, not that it succeeded: a failed call reports itself and the
// script goes on.
bool RunFlowStatement(ScriptProcess* process, ScriptBlock* block) {
  const char* keyword = block->cursor;
  const char* after = nullptr;
  const Flow flow = MatchKeywordAt(keyword, &after);
  if (flow == Flow::kNone) return false;

  char word[kTargetSize];
  switch (flow) {
    case Flow::kCallChapter:
    case Flow::kCallScene:
    case Flow::kCallCut:
    case Flow::kCall:
    case Flow::kShiftScene:
    case Flow::kShiftCut: {
      const bool shift = flow == Flow::kShiftScene || flow == Flow::kShiftCut;
      // The cursor moves behind the target before the call is made, so the block continues there
      // whether the callee returns or is not found.
      block->cursor = TakeWord(after, word);
      StripTarget(word, shift);
      if (!word[0]) return true;
      if (flow == Flow::kCallChapter) {
        CallChapter(process, block, word);
      } else if (flow == Flow::kCallScene || flow == Flow::kShiftScene) {
        CallScene(process, block, word, shift);
      } else {
        CallCut(process, block, word, flow);
      }
      return true;
    }
    case Flow::kReturn:
      RunReturn(block);
      return true;
    case Flow::kBreak:
      // Set first because RunBreak moves the cursor only when there is something to leave.
      block->cursor = after;
      RunBreak(block);
      return true;
    case Flow::kIf:
      RunIf(process, block, keyword, after);
      return true;
    case Flow::kElse:
      RunElse(block, after);
      return true;
    case Flow::kWhile:
      RunWhile(block, after);
      return true;
    case Flow::kSelect:
      RunSelect(block, keyword, after);
      return true;
    case Flow::kCase:
      RunCase(process, block, after);
      return true;
    case Flow::kWait: {
      block->cursor = TakeWord(after, word);
      DropLast(word);
      const int ms = ReadInteger(word);
      // Zero and negative times do not wait. The block's own event is handed over along with the
      // time.
      if (ms > 0) TimedWait(process, block, static_cast<uint32_t>(ms), &block->event, true);
      return true;
    }
    case Flow::kDebugMessage:
      block->cursor = TakeWord(after, word);
      DropLast(word);
      EngineMessageBox(word, kDebugMessageCaption, MessageBoxButtons::Ok, MessageBoxIcon::Information);
      return true;
    case Flow::kNone:
      break;
  }
  return false;
}

}  // namespace vm
