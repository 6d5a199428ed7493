// How the script subsystem reaches files, the script folder prefix set by
// $SYSTEM_current_path, and the --verbose switch with its diagnostics.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vm {

struct ScriptProcess;

// Reads a whole file through the file layer (archives first, then loose
// files) into out. Every script-side read goes through here.
bool ReadScriptFile(const char* path, std::vector<char>* out);

// Tests and fuzzers replace the reader (null restores the default).
using ScriptFileReader = bool (*)(const char* path, std::vector<char>* out);
void SetScriptFileReader(ScriptFileReader reader);

// A path a script may read by name (the ReadFile function): relative to the
// game folder, without a drive letter or ".." components. Links are dealt
// with where the file is opened (ReadGameFile).
bool IsGameRelativePath(const char* path);

// The ReadFile function's read: an archive entry, or a loose file opened
// only below the game folder (or the save folder, where the file layer
// looks last), never through a symbolic link, whatever separators, letter
// case or Japanese names the path uses.
bool ReadGameFile(const char* path, std::vector<char>* out);

// The folder prefix put in front of script names ("%s%s"); empty at start.
inline constexpr size_t kScriptPrefixSize = 260;
std::string ScriptFolderPrefix();
// Ignored (false) when prefix is 260 bytes or longer.
bool SetScriptFolderPrefix(const char* prefix);

// The process-wide verbose switch (the command line sets it).
void SetScriptVerbose(bool on);
bool ScriptVerbose();

// Where diagnostics go instead of stderr (vmtool lint collects the loader's
// findings this way); while a sink is set they are made whatever the verbose
// switch says. line and column are 1-based, 0 when unknown. Null restores
// stderr.
using ScriptDiagnosticSink = void (*)(const char* path, int line, int column, const char* message);
void SetScriptDiagnosticSink(ScriptDiagnosticSink sink);

// One diagnostic line on stderr, "file:line: message", when verbose is on.
// position is a pointer into one of the process's loaded texts.
void ScriptDiagnostic(const ScriptProcess* process, const char* position, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same for a text that is not (yet) in a process slot.
void ScriptDiagnosticAt(const char* path, const char* text, const char* position, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace vm
