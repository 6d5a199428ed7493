// The flow statements: calls of chapters, scenes and cuts, the jumps,
// return, break, if/else, while, select/case, wait and debugmessage.
#pragma once

#include <string>

#include "script/script_types.h"

namespace vm {

enum class FlowKeyword {
  kNone,
  kCallChapter,
  kCallScene,
  kCallCut,
  kCall,
  kShiftScene,
  kShiftCut,
  kReturn,
  kBreak,
  kIf,
  kElse,
  kWhile,
  kSelect,
  kCase,
  kWait,
  kDebugMessage,
};

// The flow keyword at p (followed by a blank, '(', ';' or '{'), with *after
// just past it; kNone when there is none.
FlowKeyword MatchFlowKeyword(const char* p, const char** after);

// Targets: file names, "file->name" and "@->name".
inline constexpr size_t kTargetSize = kScriptPathSize + kBlockNameSize + 4;
// The target word after a call or jump keyword as the statement takes it
// (up to the next blank, trailing ';', '}' and '/' dropped; one ';' only for
// the shifts). Returns the position after the word.
const char* TakeFlowTarget(const char* after, bool shift, char (&target)[kTargetSize]);
// "file->name" into its parts; without an arrow the whole target is the
// file, and a missing name is default_name.
void SplitFlowTarget(const char* target, std::string* file, std::string* name, const char* default_name);

inline constexpr char kDebugMessageCaption[] = "Debug Information";
// Without a name, call_chapter enters "main" of the file and call_scene
// and shift_scene the scene "Main".
inline constexpr char kDefaultChapterName[] = "main";
inline constexpr char kDefaultSceneName[] = "Main";

// The flow statement at the block's cursor, if there is one: runs it and
// moves the cursor. False when no flow keyword stands at the cursor.
bool RunFlowStatement(ScriptProcess* process, ScriptBlock* block);

// The object pattern a block's end deletes: its prefix, "prefix/*" for a
// block on a thread of its own, "*" for an empty prefix.
void BlockObjectPattern(const ScriptBlock* block, char (&out)[kObjectNameSize + 2]);

}  // namespace vm
