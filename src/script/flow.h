// The flow statements: calls of chapters, scenes and cuts, the jumps,
// return, break, if/else, while, select/case, wait and debugmessage.
#pragma once

#include "script/script_types.h"

namespace vm {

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
