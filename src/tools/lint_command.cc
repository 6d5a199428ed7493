// vmtool lint GAME_DIR [--format text|json]: the game's problems in the
// compiler form editors and CI understand.
#include <cstdio>

#include "tools/lint.h"
#include "tools/tool_common.h"

namespace vm::tool {

namespace {

// Turns the command line into one LintGameFolder call and prints the report it fills.
// RunLintCommand goes through the arguments before it touches the game, so a bad command line ends
// with kExitUsage and nothing is read. The findings go to stdout in the order the report holds
// them, as text lines or one JSON object, and the error count then decides the exit status.
const char kUsage[] =
    "usage: vmtool lint GAME_DIR [--format text|json]\n"
    "\n"
    "Reads the game in GAME_DIR as the engine does (data archives first, then\n"
    "loose files; CP932 scripts; system/System.ini), runs none of it, and\n"
    "reports every problem found as FILE:LINE:COLUMN: error|warning: MESSAGE,\n"
    "sorted, followed by a count: the encoding of scripts and System.ini,\n"
    "unclosed braces, parentheses and quotes, definitions the engine does not\n"
    "see, text blocks and their markup, unknown commands (with the nearest\n"
    "name), argument counts and numbers, object names that never match, and\n"
    "pictures, sounds, movies, scripts, scenes and cuts that do not exist.\n"
    "Columns count characters. --format json writes one JSON object instead.\n"
    "Exit status: 0 without errors, 1 with errors, 2 for a bad command line.\n";

}  // namespace

int RunLintCommand(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  std::string game_dir;
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--format") {
      // The value is the next argument, so this bounds test has to come before the ++i that steps
      // onto it.
      if (i + 1 >= args.size()) return Fail(kExitUsage, "--format needs text or json");
      const std::string& f = args[++i];
      if (f == "json") {
        json = true;
      } else if (f != "text") {
        return Fail(kExitUsage, "--format needs text or json, not '" + f + "'");
      }
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return Fail(kExitUsage, "unknown option '" + args[i] + "' (see vmtool lint --help)");
    } else if (game_dir.empty()) {
      game_dir = args[i];
    } else {
      return Fail(kExitUsage, "only one game folder may be given");
    }
  }
  if (game_dir.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  lint::Report report;
  std::string error;
  if (!lint::LintGameFolder(game_dir, &report, &error)) return Fail(kExitFailure, error);
  if (json) {
    std::string out = "{\"diagnostics\":[";
    for (size_t i = 0; i < report.diagnostics.size(); ++i) {
      // The comma goes before each entry but the first, so none trails the last; with no
      // diagnostics the array is just a line break, which is still valid JSON.
      if (i) out += ",";
      out += "\n  " + lint::FormatDiagnosticJson(report.diagnostics[i]);
    }
    out += "\n],\"errors\":" + std::to_string(report.errors) + ",\"warnings\":" + std::to_string(report.warnings) +
           ",\"scripts\":" + std::to_string(report.scripts) + "}\n";
    std::fputs(out.c_str(), stdout);
  } else {
    for (const lint::Diagnostic& d : report.diagnostics) std::printf("%s\n", lint::FormatDiagnostic(d).c_str());
    // Each count picks its own plural: 1, 0 and 12 give "1 error, 0 warnings in 12 scripts".
    std::printf("%d error%s, %d warning%s in %d script%s\n", report.errors, report.errors == 1 ? "" : "s",
                report.warnings, report.warnings == 1 ? "" : "s", report.scripts, report.scripts == 1 ? "" : "s");
  }
  // Warnings alone do not fail the run: 0 errors and 5 warnings still return kExitOk.
  return report.errors > 0 ? kExitFailure : kExitOk;
}

}  // namespace vm::tool
