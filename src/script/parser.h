// The loader: reads a script file into the next free ScriptFile slot of a
// process and indexes it once - #include directives, definitions with their
// parameters and begin: labels, nested definitions, text blocks with their
// entries and anonymous brace blocks, and read marks.
#pragma once

#include <cstddef>
#include <string>

#include "script/script_types.h"

namespace vm {

// Loads the named file ("file:" + path, or the script folder prefix + name)
// into the process. Returns the slot index, or -1 when the load fails (no
// free slot, file missing or unreadable, a definition without a closed body,
// an unclosed text block); a failed load leaves the process as it was.
// Runs under the script-load lock.
int LoadScriptFile(ScriptProcess* process, const char* name);

// Why the latest load on this thread failed ("file:line: reason"), empty when
// it did not fail for a reason found in the text.
std::string LastScriptLoadFailure();

// The same for text already in memory (a restored snapshot, tests); path is
// the name the slot records.
int LoadScriptText(ScriptProcess* process, const char* path, const char* data, size_t size);

}  // namespace vm
