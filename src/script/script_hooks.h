// Interfaces through which the script core reaches subsystems built later:
// the read-mark list, the built-in functions that read objects, the backlog,
// saves and the display, and the saving of the global variables. Each does
// nothing (returns 0) until its owner registers.
#pragma once

namespace vm {

struct ScriptBlock;

// The furthest offset read in a chapter, scene or cut from an earlier play,
// by (script file name without its folders, block name); 0 when unknown.
using ReadMarkLookup = int (*)(const char* file_base_name, const char* block_name);
void SetReadMarkLookup(ReadMarkLookup lookup);
int LookUpReadMark(const char* file_base_name, const char* block_name);

// Built-in functions answered by other subsystems. text is the argument's
// text (an object name: for ImageHorizon and ImageVertical already prefixed
// with the block's object prefix and '/'; as written for the others), number
// the argument's value.
enum class ScriptQuery : int {
  kRemainTime,         // scene: ms left of the object's current animation
  kDurationTime,       // scene: total duration of that animation
  kImageHorizon,       // scene: width of the object, 0 when there is none
  kImageVertical,      // scene: height of the object
  kScrollbarValue,     // scene: the scrollbar's value
  kEnableBacklog,      // backlog: 1 when it can be shown
  kBacklogRow,         // backlog: current row
  kBacklogLine,        // backlog: current line
  kExistSave,          // save data: 1 when slot `number` exists
  kEnableDirect3DHAL,  // display: 1 on a hardware-accelerated presenter
  kCount
};
using ScriptQueryHook = double (*)(const char* text, double number, const ScriptBlock* block);
void SetScriptQueryHook(ScriptQuery query, ScriptQueryHook hook);
double RunScriptQuery(ScriptQuery query, const char* text, double number, const ScriptBlock* block);

// Writes the global table to the common save data (when saving is enabled);
// registered by the save data. Without it saving the globals does nothing.
using SaveGlobalsHook = bool (*)();
void SetSaveGlobalsHook(SaveGlobalsHook hook);
bool SaveGlobalVariables();

}  // namespace vm
