// vmtool lint: reads a game as the engine does (archives first, then loose
// files; CP932 scripts; System.ini) without running any of it, and reports
// every problem it can prove as a diagnostic with file, line and column.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::lint {

enum class Severity { kWarning, kError };

struct Diagnostic {
  std::string file;  // as the engine names it (shown in UTF-8)
  int line = 0;      // 1-based; 0 for the file as a whole
  int column = 0;    // 1-based, in characters; 0 for the whole line
  Severity severity = Severity::kError;
  std::string message;  // UTF-8
};

// "file:line:column: error: message", the form editors jump to.
std::string FormatDiagnostic(const Diagnostic& d);
// {"file":...,"line":...,"column":...,"severity":"error","message":...}
std::string FormatDiagnosticJson(const Diagnostic& d);

// How lint finds a game's files: true when the engine would open path
// (an engine path, CP932). The game linter answers through the archives and
// the loose files of the game folder; tests and the fuzzer give their own.
using FileExists = std::function<bool(const std::string& path)>;
// Reads the whole file the engine would read for path (archives first,
// packed files unwrapped); false when there is none.
using FileReader = std::function<bool(const std::string& path, std::string* data)>;

// True when a font face name (CP932) is one the engine can draw with; null
// when fonts are not checked.
using FaceKnown = std::function<bool(const std::string& face)>;

struct Files {
  FileExists exists;
  FileReader read;
  FaceKnown face_known;
};

// The result of linting: diagnostics sorted by file, line, column.
struct Report {
  std::vector<Diagnostic> diagnostics;
  int errors = 0;
  int warnings = 0;
  int scripts = 0;        // script files read
  size_t script_bytes = 0;
};

// Lints one script text (path as the engine names it) together with the
// files it reaches through calls and includes. No file access beyond files.
Report LintScript(const std::string& path, std::string_view text, const Files& files);

// Lints the game: System.ini, every script it names and every script those
// reach. files reads the game; the folder itself is not touched otherwise.
Report LintGame(const Files& files);

// Sorts, removes duplicates and counts.
void Finish(Report* report);

// The whole game in game_dir, read through the engine's file layer: its
// archives are mounted and loose files are looked up there. False (with a
// message) when the folder cannot be entered.
bool LintGameFolder(const std::string& game_dir, Report* report, std::string* error);

// Lint knows which arguments name files and which commands take no object
// name; these are the commands it names that the command table lacks (none,
// unless a command was renamed or removed).
std::vector<std::string> NamesMissingFromTheCommandTable();

// Encoding of a text the engine reads as CP932. Returns the diagnostics
// (file left empty); `utf8` is set when the text is valid UTF-8 that is not
// CP932 (then only that one finding is given).
std::vector<Diagnostic> CheckEncoding(std::string_view text, bool* utf8);

}  // namespace vm::lint
