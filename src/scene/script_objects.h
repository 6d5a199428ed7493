// The scene's side of what the scripts ask of it (ScriptHost,
// script/script_host.h): process roots, the objects of called blocks, the
// choice buttons of `case`, process objects, and the objects the built-in
// functions read.
#pragma once

namespace vm {

struct ScriptBlock;
struct ScriptProcess;

bool RegisterRootOf(ScriptProcess* process);
void RemoveRootOf(ScriptProcess* process);
void DeleteObjectsOf(ScriptProcess* process, const char* pattern);
bool CreateCalledNameObject(ScriptProcess* process, ScriptBlock* block, const char* name);
bool ChoiceHitTestOf(ScriptProcess* process, const char* full_name, int press_state);
bool CreateProcessObjectFor(ScriptProcess* process, ScriptBlock* caller, ScriptBlock* block, const char* full_name,
                            const char* create_command);

// RemainTime, DurationTime, ImageHorizon and ImageVertical of the object
// with that full name, in any root; 0 when there is none.
double ObjectRemainTime(const char* name);
double ObjectDurationTime(const char* name);
double ObjectImageWidth(const char* name);
double ObjectImageHeight(const char* name);

}  // namespace vm
