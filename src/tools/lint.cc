// vmtool lint: every script is loaded and indexed by the engine's own loader
// and then walked the way the interpreter walks it - flow keywords, the
// command table, function calls, comments and expression statements, the
// regions of nested definitions and text blocks jumped over - without
// running anything. What the walk can prove wrong is reported.
#include "tools/lint.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "config/config_ini.h"
#include "res/archive.h"
#include "res/file_object.h"
#include "script/arguments.h"
#include "script/dispatch.h"
#include "script/flow.h"
#include "script/parser.h"
#include "script/script_io.h"
#include "core/script_text.h"
#include "script/script_types.h"
#include "core/cp932.h"
#include "text/font.h"
#include "text/markup_tags.h"

namespace vm::lint {

// Checks scripts without running them and gathers the findings in a Report, which can be printed
// as text or JSON. A Linter keeps one Unit per script path; loading a unit checks its encoding and
// indexes it with the engine's loader, and walking it checks commands, calls, flow keywords and
// markup. A call found on the walk may load further units, so walking repeats until no unwalked
// one is left. Files supplies the game's content through callbacks, so the same checks work on a
// single text or a whole game. Finish must come last, since it sorts, removes doubles and counts.
std::string FormatDiagnostic(const Diagnostic& d) {
  std::string out = d.file;
  if (d.line > 0) {
    out += ":" + std::to_string(d.line);
    if (d.column > 0) out += ":" + std::to_string(d.column);
  }
  out += d.severity == Severity::kError ? ": error: " : ": warning: ";
  out += d.message;
  return out;
}

namespace {

void AppendJsonString(std::string* out, std::string_view s) {
  *out += '"';
  for (const char c : s) {
    // Without the cast, a char that is signed would make bytes from 0x80 up negative, and the test
    // for control characters would catch them.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += c;
    } else if (u < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", u);
      *out += hex;
    } else {
      *out += c;
    }
  }
  *out += '"';
}

// Engine text (CP932) for messages: UTF-8 on one line, bytes that do not
// convert as \xNN.
std::string Shown(std::string_view cp932) {
  std::string shown;
  for (size_t i = 0; i < cp932.size();) {
    const unsigned char u = static_cast<unsigned char>(cp932[i]);
    if (u == '\n' || u == '\r' || u == '\t') {
      shown += u == '\n' ? "\\n" : u == '\r' ? "\\r" : "\\t";
      ++i;
      continue;
    }
    size_t next = i;
    NextCp932Char(cp932, &next);
    std::string utf8;
    // Control characters take the \xNN form even though they would convert, so that a message
    // stays on one line.
    if (u >= 0x20 && Cp932ToUtf8(cp932.substr(i, next - i), &utf8)) {
      shown += utf8;
    } else {
      for (size_t j = i; j < next; ++j) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(cp932[j]));
        shown += hex;
      }
    }
    i = next;
  }
  return shown;
}

// Declared apart from its definition to carry the format attribute, with which the compiler checks
// the arguments against the format string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  // A longer message is cut to 2047 bytes by vsnprintf, which still ends it with a null.
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

// Gives one object on one line. Unlike the text form, line and column are written even when they
// are 0, so the set of fields stays the same.
std::string FormatDiagnosticJson(const Diagnostic& d) {
  std::string out = "{\"file\":";
  AppendJsonString(&out, d.file);
  out += ",\"line\":" + std::to_string(d.line) + ",\"column\":" + std::to_string(d.column);
  out += ",\"severity\":";
  out += d.severity == Severity::kError ? "\"error\"" : "\"warning\"";
  out += ",\"message\":";
  AppendJsonString(&out, d.message);
  out += "}";
  return out;
}

// Puts the findings in order and drops doubles, which arise when two scripts include the same file
// and both are walked. Counting comes after that, so a double is not counted twice; running it
// again gives the same result.
void Finish(Report* report) {
  // Severity is no part of the key: of two findings that differ in nothing else, the one reported
  // first stays, because the sort is stable. std::tie holds references, so comparing copies no
  // strings.
  auto key = [](const Diagnostic& d) { return std::tie(d.file, d.line, d.column, d.message); };
  std::stable_sort(report->diagnostics.begin(), report->diagnostics.end(),
                   [&](const Diagnostic& a, const Diagnostic& b) { return key(a) < key(b); });
  report->diagnostics.erase(std::unique(report->diagnostics.begin(), report->diagnostics.end(),
                                        [&](const Diagnostic& a, const Diagnostic& b) { return key(a) == key(b); }),
                            report->diagnostics.end());
  report->errors = 0;
  report->warnings = 0;
  for (const Diagnostic& d : report->diagnostics) {
    (d.severity == Severity::kError ? report->errors : report->warnings)++;
  }
}

// --- encoding ---------------------------------------------------------------

namespace {

// A valid CP932 character at p (of n bytes left): its length, 0 when the
// bytes are no CP932 character.
size_t Cp932CharLength(const unsigned char* p, size_t n) {
  // Reads p[0] at once, so n must be at least 1.
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c >= 0xA1 && c <= 0xDF) return 1;  // half-width katakana
  // A lead byte at the very end of the text has no partner and counts as invalid.
  if (!IsCp932LeadByte(c) || n < 2) return 0;
  const unsigned char t = p[1];
  if (t < 0x40 || t == 0x7F || t > 0xFC) return 0;
  // A pair in the right ranges is still refused if it maps to no character. For あ the bytes 82 A0
  // are joined to 0x82A0 and looked up.
  return Cp932ToUnicode(static_cast<uint16_t>(c << 8 | t)) != 0 ? 2 : 0;
}

struct LinePosition {
  int line = 1;
  int column = 1;
};

// Line and column (in CP932 characters) of byte offset `at`.
LinePosition PositionOf(std::string_view text, size_t at) {
  LinePosition pos;
  for (size_t i = 0; i < at && i < text.size();) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.column = 1;
      ++i;
      continue;
    }
    const size_t n = Cp932CharLength(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i);
    // A byte that is no character counts as one column, in step with CheckEncoding, which also
    // moves on by one byte there.
    i += n ? n : 1;
    ++pos.column;
  }
  return pos;
}

}  // namespace

// The findings carry an empty file name, which the caller replaces. When *utf8 comes back true,
// the caller should not read the text further as CP932.
std::vector<Diagnostic> CheckEncoding(std::string_view text, bool* utf8) {
  std::vector<Diagnostic> out;
  *utf8 = false;
  // Valid UTF-8 with characters beyond ASCII that is not CP932 throughout:
  // the file was saved in the wrong encoding.
  size_t first_wide = std::string_view::npos;
  bool valid_utf8 = true;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    // Stays npos for a pure ASCII text, which is the same in both encodings and so passes as
    // CP932.
    if (first_wide == std::string_view::npos) first_wide = i;
    char32_t cp;
    // Moves i past the character on success; one failure settles that the text is not UTF-8.
    if (!DecodeUtf8(text, &i, &cp)) {
      valid_utf8 = false;
      break;
    }
  }
  std::vector<size_t> bad;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Cp932CharLength(bytes + i, text.size() - i);
    if (n == 0) {
      bad.push_back(i);
      // Moving on by a single byte lets the scan find its way back to the next valid character.
      ++i;
    } else {
      i += n;
    }
  }
  // CP932 Japanese is practically never valid UTF-8 (its lead bytes 0x81-0x9F
  // would be stray continuation bytes), while UTF-8 Japanese often passes
  // for CP932 pairs and half-width kana: valid UTF-8 beyond ASCII decides.
  if (valid_utf8 && first_wide != std::string_view::npos) {
    *utf8 = true;
    // The position is the first character beyond ASCII; the finding names its line but leaves the
    // column at 0.
    const LinePosition at = PositionOf(text, first_wide);
    const bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";
    out.push_back({"", at.line, 0, Severity::kError,
                   std::string("the file is UTF-8, but the engine reads CP932 (Shift-JIS): save it as CP932") +
                       (bom ? " without a byte-order mark" : "") +
                       " (vmtool text encode converts it); the first non-ASCII text is on this line"});
    // Returns before the findings on single bytes, which would bury the one real cause.
    return out;
  }
  // Bytes that are no CP932 character, one finding per line.
  int last_line = 0;
  for (size_t at : bad) {
    const LinePosition pos = PositionOf(text, at);
    // The offsets in bad rise, so comparing with the last reported line is enough to keep one
    // finding per line.
    if (pos.line == last_line) continue;
    last_line = pos.line;
    out.push_back({"", pos.line, pos.column, Severity::kError,
                   Printf("byte 0x%02X is not CP932 text", static_cast<unsigned>(bytes[at]))});
  }
  return out;
}

// --- the script walk ------------------------------------------------------------

namespace {

// What the commands' arguments name, beyond what the command table says
// about their reading: files the engine opens and object names.
enum class Ref { kPicture, kRule, kSound, kMovie, kScript, kFont };
// The index counts from 0 and is the argument's place in the call. A command with several such
// arguments would need a row for each.
struct ReferenceArgument {
  const char* command;
  int index;
  Ref kind;
};
// Names are compared in full with those of the command table, so a misspelt one would switch its
// check off silently; NamesMissingFromTheCommandTable finds such rows.
constexpr ReferenceArgument kReferences[] = {
    {"CreateTexture", 4, Ref::kPicture},   {"CreateAnimation", 4, Ref::kPicture},
    {"CreateClipTexture", 8, Ref::kPicture}, {"CreateFrame", 5, Ref::kPicture},
    {"CreateMask", 4, Ref::kPicture},      {"CreateScrollbar", 8, Ref::kPicture},
    {"LoadImage", 1, Ref::kPicture},       {"LoadClipImage", 5, Ref::kPicture},
    {"DrawTransition", 6, Ref::kRule},     {"CreateSound", 2, Ref::kSound},
    {"CreateMovie", 6, Ref::kMovie},       {"MoviePlay", 0, Ref::kMovie},
    {"LoadText", 0, Ref::kScript},         {"SetFont", 0, Ref::kFont},
    {"LoadFont", 1, Ref::kFont},
};
// Commands whose first argument is not an object name.
constexpr const char* kNoObjectName[] = {"ClearScore", "SetBacklog", "SetFont", "MoviePlay", "WriteFile",
                                         "System",     "LoadText",   "LoadVMT", "SetBaseTextInterval"};

// A command whose first mode is 't' counts as taking an object name unless it is in the list
// above. With no modes at all, modes[0] is the ending null, which gives false.
bool TakesObjectName(const CommandInfo& c) {
  if (c.modes[0] != 't') return false;
  for (const char* name : kNoObjectName) {
    if (std::strcmp(name, c.name) == 0) return false;
  }
  return true;
}

// ASCII letters, digits and underscore; bytes of Japanese characters end a word.
bool IsWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The matching ')' of the '(' at open, outside quotes; null when unclosed.
const char* MatchingParenthesis(const char* open, const char* limit) {
  // In ("a\")b") the escaped quote does not end the string and the ')' after it is skipped as
  // quoted, so the last ')' is the match.
  int depth = 0;
  bool quoted = false;
  bool after_backslash = false;
  // The limit itself is still looked at. Stepping by characters keeps the second byte of a
  // two-byte character, such as 5C in ソ, from being taken for a backslash.
  for (const char* p = open; *p && p <= limit; p = NextChar(p)) {
    const char c = *p;
    if (c == '"' && !after_backslash) {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return p;
    }
    after_backslash = quoted && c == '\\';
  }
  return nullptr;
}

// What such a value holds is known when the script runs, so the checks on names and numbers let it
// pass.
bool IsVariableReference(const char* value) { return value[0] == '#' || value[0] == '$'; }

// A loaded script program: the engine's own process record with the file
// and its includes, indexed by the engine's loader.
struct Unit {
  // Null until the file was found and passed the encoding check. Test loaded before using it.
  std::unique_ptr<ScriptProcess> process;
  bool found = false;   // the file is in the game
  bool loaded = false;  // and the engine's loader took it
  std::string text;
};

// Holds references to the files and the report, so both must outlive it. It owns the units through
// pointers, so a Unit* stays valid while further scripts are added.
class Linter {
 public:
  Linter(const Files& files, Report* report) : files_(files), report_(report) {}

  // The script at path (an engine path as a call or System.ini names it);
  // reached_from is where it was named, for the message when it is missing.
  Unit* Script(const std::string& name) {
    const std::string path = ScriptPath(name);
    // A script that was not found is kept as well, so it is looked up once while each place that
    // names it can still report it.
    auto it = units_.find(path);
    if (it != units_.end()) return it->second.get();
    auto unit = std::make_unique<Unit>();
    Unit* raw = unit.get();
    units_[path] = std::move(unit);
    raw->found = files_.read(path, &raw->text);
    if (raw->found) LoadUnit(path, raw);
    return raw;
  }

  // Takes the text from the caller instead of reading the file. The path is its key, so a script
  // that calls itself by the same path meets this unit and not the file.
  Unit* ScriptText(const std::string& path, std::string_view text) {
    auto unit = std::make_unique<Unit>();
    Unit* raw = unit.get();
    units_[path] = std::move(unit);
    raw->text.assign(text);
    raw->found = true;
    LoadUnit(path, raw);
    return raw;
  }

  // Walks every script loaded so far, and those they reach, once each.
  void WalkAll() {
    for (bool more = true; more;) {
      more = false;
      // Gathered before walking, because Walk can add units to the map. If the start script calls
      // b and b calls c, three rounds each walk one script and a fourth finds nothing and ends the
      // loop.
      std::vector<Unit*> pending;
      for (auto& [path, unit] : units_) {
        // The insert marks the unit as taken. Units that did not load are left unmarked and have
        // nothing to walk.
        if (unit->loaded && walked_.insert(unit.get()).second) pending.push_back(unit.get());
      }
      for (Unit* unit : pending) {
        Walk(unit);
        more = true;
      }
    }
  }

  // The path is engine text and is converted here; the message must already be UTF-8, which is why
  // engine text put into one goes through Shown first.
  void Add(const std::string& file, int line, int column, Severity severity, std::string message) {
    report_->diagnostics.push_back({Shown(file), line, column, severity, std::move(message)});
  }
  // The pointer must lie in the text of one of the process's files. That file gives the name and
  // position, so a finding inside an include points at the include and not at the script that
  // pulled it in.
  void AddAt(const ScriptProcess& process, const char* at, Severity severity, std::string message) {
    const int slot = process.FileIndexOf(at);
    if (slot < 0) return;
    const ScriptFile& f = process.files[slot];
    Add(f.path, LineNumberAt(f.text(), at), ColumnAt(f.text(), at), severity, std::move(message));
  }

  static std::string ScriptPath(const std::string& name) {
    // The script folder prefix is empty until a script sets it.
    if (name.compare(0, 5, "file:") == 0) return name.substr(5);
    return name;
  }

  bool Exists(const std::string& path) const { return files_.exists(path); }

 private:
  // Receives the loader's own messages. The callback gets no linter, so it finds the current one
  // through collecting_ and does nothing when that is null.
  static void Collect(const char* path, int line, int column, const char* message) {
    if (!collecting_) return;
    collecting_->Add(path, line, column, Severity::kError, message);
  }
  // Serves the loader's reads of included files from the same source as the scripts. The encoding
  // of a path is checked the first time it is seen, however many scripts include it.
  static bool ReadThroughLint(const char* path, std::vector<char>* out) {
    std::string data;
    if (!collecting_ || !collecting_->files_.read(path, &data)) return false;
    out->assign(data.begin(), data.end());
    // Included files are checked like every other script.
    if (collecting_->checked_encoding_.insert(path).second) collecting_->CheckFileEncoding(path, data);
    return true;
  }

  // The UTF-8 result is not used: an included file is still handed to the loader after the
  // findings are added.
  void CheckFileEncoding(const std::string& path, std::string_view text) {
    bool utf8 = false;
    for (Diagnostic& d : CheckEncoding(text, &utf8)) Add(path, d.line, d.column, d.severity, d.message);
  }

  // The order matters: encoding first, then the keyword check on the raw text, then the loader,
  // and last the function names, which need the finished blocks.
  void LoadUnit(const std::string& path, Unit* unit) {
    ++report_->scripts;
    report_->script_bytes += unit->text.size();
    // Marks the path, so that another script including this file does not have it checked again.
    checked_encoding_.insert(path);
    bool utf8 = false;
    for (Diagnostic& d : CheckEncoding(unit->text, &utf8)) Add(path, d.line, d.column, d.severity, d.message);
    // The unit stays found but not loaded, so it is not walked and calls to it are reported.
    if (utf8) return;  // everything else would be read from mojibake

    // A definition keyword at the very first byte is no definition.
    for (const char* keyword : {"chapter", "scene", "cut", "function"}) {
      const size_t n = std::strlen(keyword);
      // The keyword must be followed by a blank, so a file that begins with a longer word such as
      // "scenery" is not reported.
      if (unit->text.compare(0, n, keyword) == 0 && unit->text.size() > n && IsBlankAt(unit->text.c_str() + n)) {
        Add(path, 1, 1, Severity::kError,
            Printf("'%s' at the very first byte of the file is not read as a definition (the engine needs a "
                   "blank or line break before it); put an empty line or a comment line above it",
                   keyword));
      }
    }

    unit->process = std::make_unique<ScriptProcess>();
    // The callbacks have no linter of their own to refer to, so it is set for the length of the
    // load and the earlier value is put back after it. Both hooks must be in place before
    // LoadScriptText, which reads includes and reports errors through them.
    Linter* outer = collecting_;
    collecting_ = this;
    SetScriptDiagnosticSink(Collect);
    SetScriptFileReader(ReadThroughLint);
    const int slot = LoadScriptText(unit->process.get(), path.c_str(), unit->text.data(), unit->text.size());
    SetScriptFileReader(nullptr);
    SetScriptDiagnosticSink(nullptr);
    collecting_ = outer;
    // A negative slot means that the loader refused the script.
    unit->loaded = slot >= 0;
    if (unit->loaded) {
      for (const auto& block : unit->process->blocks) {
        if (block->kind == kBlockFunction) functions_.insert(block->name);
      }
    }
  }

  void Walk(Unit* unit);
  void WalkBlock(const ScriptProcess& process, const ScriptBlock& block);
  const char* Command(const ScriptProcess& process, const ScriptBlock& block, const CommandInfo& c, const char* at);
  const char* FunctionCall(const ScriptProcess& process, const ScriptBlock& block, const char* at);
  const char* Flow(const ScriptProcess& process, const ScriptBlock& block, FlowKeyword flow, const char* at,
                   const char* after);
  void CallTarget(const ScriptProcess& process, const ScriptBlock& block, FlowKeyword flow, const char* at,
                  const char* target);
  void UnknownWord(const ScriptProcess& process, const char* at, const char* word_end);
  void Reference(const ScriptProcess& process, const char* at, const CommandInfo& c, int index, Ref kind,
                 const char* value);
  void TextBlocks(const ScriptProcess& process);

  const Files& files_;
  Report* report_;
  // The key is the path after ScriptPath.
  std::map<std::string, std::unique_ptr<Unit>> units_;
  // Units already given to Walk; this is what ends the loop in WalkAll when scripts call each
  // other in a circle.
  std::set<Unit*> walked_;
  std::set<std::string> functions_;  // of every script: a call may load more into a process
  std::set<std::string> checked_encoding_;
  // Per block: the else words that follow an if body, the select bodies.
  std::set<const char*> else_after_if_;
  // The opening and closing brace of each select met so far in the block, used to tell whether a
  // case lies inside one.
  std::vector<std::pair<const char*, const char*>> selects_;
  // Shared by all linters and set during a load, so two loads must not run at the same time in
  // different threads.
  static inline Linter* collecting_ = nullptr;
};

// Needs a loaded unit, since it uses the process without a test. The blocks include those of
// included files.
void Linter::Walk(Unit* unit) {
  const ScriptProcess& process = *unit->process;
  for (const auto& block : process.blocks) WalkBlock(process, *block);
  TextBlocks(process);
}

// The tests are tried in a fixed order and the first that fits takes the text. Changing the order
// changes what a word counts as: a name that is both a command and a function is handled as the
// command.
void Linter::WalkBlock(const ScriptProcess& process, const ScriptBlock& block) {
  // Both hold positions found in the block before and would say nothing about this one.
  else_after_if_.clear();
  selects_.clear();
  const char* p = block.body_start;
  const char* end = block.body_end;
  // The byte at body_end is still looked at. The null test covers a block without a body.
  while (p && *p && p <= end) {
    if (const char* to = block.jump_table.Find(p)) {
      p = to;  // the nested definition's '}' or the byte after "</PRE>", as the interpreter goes on
      continue;
    }
    const char* after = nullptr;
    // Flow returns the place to go on from. For if and while that is behind the condition, so the
    // bodies are walked whatever the condition would give.
    if (FlowKeyword flow = MatchFlowKeyword(p, &after); flow != FlowKeyword::kNone) {
      p = Flow(process, block, flow, p, after);
      continue;
    }
    if (const CommandInfo* c = MatchCommand(p)) {
      p = Command(process, block, *c, p);
      continue;
    }
    // Null means that no function of this process is called here, and the later tests go on.
    if (const char* next = FunctionCall(process, block, p)) {
      p = next;
      continue;
    }
    if (SkipComment(&p)) continue;
    if (IsExpressionStart(*p)) {
      char text[kArgumentBufferSize];
      // The collected text is not needed; the call serves to step over the whole statement.
      p = CollectStatement(p, end, text);
      continue;
    }
    // A word at its start, followed by '(': a command name that is none.
    if (IsWordByte(*p) && !(*p >= '0' && *p <= '9') && (p == block.body_start || !IsWordByte(p[-1]))) {
      const char* word_end = p;
      while (IsWordByte(*word_end)) ++word_end;
      // Blanks may stand between the word and the '('.
      const char* q = SkipBlanks(word_end);
      if (*q == '(') {
        UnknownWord(process, p, word_end);
        // The engine steps on byte by byte; a command inside the word is
        // still found (and reported there).
        const char* inner = p + 1;
        while (inner < word_end && !MatchCommand(inner)) ++inner;
        p = inner;
        continue;
      }
      // A word without '(' is skipped whole, so its inner letters are not tried as commands.
      p = word_end;
      continue;
    }
    p = NextChar(p);
  }
}

void Linter::UnknownWord(const ScriptProcess& process, const char* at, const char* word_end) {
  const std::string word(at, static_cast<size_t>(word_end - at));
  if (functions_.count(word)) return;  // a function of another script of the game
  // Starts one byte in, since the walk has already tried the word's first byte. In a word like
  // MyLoadImage the command is found from the third letter on.
  for (const char* inner = at + 1; inner < word_end; ++inner) {
    if (const CommandInfo* c = MatchCommand(inner)) {
      AddAt(process, at, Severity::kWarning,
            Printf("'%s' is no command, but the engine finds the command %s inside it and runs that", word.c_str(),
                   c->name));
      return;
    }
  }
  std::string best;
  // Larger than any real distance, so the first name tried becomes the best so far. On a tie the
  // earlier name stays, and commands come before functions.
  int best_distance = 1 << 30;
  auto consider = [&](const std::string& name) {
    const int d = CommandNameDistance(word, name);
    if (d < best_distance) {
      best_distance = d;
      best = name;
    }
  };
  for (int i = 0; i < kCommandCount; ++i) consider(GetCommandInfo(static_cast<CommandId>(i)).name);
  for (const std::string& f : functions_) consider(f);
  std::string message = "'" + word + "' is neither a command nor a function, so the engine skips it";
  // The closest name is offered if it is near enough to the word; otherwise the message goes
  // without a suggestion.
  if (!best.empty() && NearEnough(best_distance, word)) {
    message += "; did you mean " + best + "?";
  }
  AddAt(process, at, Severity::kError, message);
}

const char* Linter::FunctionCall(const ScriptProcess& process, const ScriptBlock& block, const char* at) {
  // The table holds the functions by the first byte of their name, so few need a full comparison.
  for (const ScriptBlock* f : process.functions_by_first_byte[static_cast<unsigned char>(*at)]) {
    const size_t n = std::strlen(f->name);
    // The name must end here: a function "show" does not match at "showAll(".
    if (std::strncmp(at, f->name, n) != 0 || !(at[n] == '(' || IsBlankAt(at + n))) continue;
    char text[kArgumentBufferSize];
    const char* after = at;
    if (!ExtractArguments(&after, text)) {
      AddAt(process, at, Severity::kError,
            Printf("the argument text of %s is longer than 511 bytes; the call is ignored", f->name));
      // Goes on behind the name, so the long argument text is walked like other text.
      return at + n;
    }
    ArgumentReader reader;
    reader.Reset(text);
    int given = 0;
    while (reader.Next(nullptr, nullptr, ',', ArgumentMode::kName)) ++given;
    // Too few arguments are not reported.
    if (given > f->parameter_count) {
      AddAt(process, at, Severity::kWarning,
            Printf("%s takes %d argument%s, given %d; the rest are ignored", f->name, f->parameter_count,
                   f->parameter_count == 1 ? "" : "s", given));
    }
    (void)block;
    // Steps over the character at which the argument text ended.
    return after + 1;
  }
  return nullptr;
}

const char* Linter::Command(const ScriptProcess& process, const ScriptBlock& block, const CommandInfo& c,
                            const char* at) {
  // c.length is the length of the name, which brings the pointer to what follows it.
  const char* open = SkipBlanks(at + c.length);
  if (*open != '(') {
    // The checks go on after this, with the arguments that ExtractArguments finds.
    AddAt(process, at, Severity::kWarning,
          Printf("%s is not followed by '(': it takes its arguments from the next statement's parentheses",
                 c.name));
  } else {
    // The argument list ends at the last ')' before the statement's ';'.
    const char* close = MatchingParenthesis(open, block.body_end);
    if (!close) {
      AddAt(process, open, Severity::kError, Printf("the '(' of %s is never closed", c.name));
    } else {
      const char* q = close + 1;
      while (*q == ' ' || *q == '\t') ++q;
      // Blanks and tabs may stand before the ';', but a line break may not.
      if (*q != ';') {
        AddAt(process, close, Severity::kWarning,
              Printf("%s(...) is not followed by ';': its argument text runs on to the next ';'", c.name));
      }
    }
  }

  char text[kArgumentBufferSize];
  const char* after = at;
  if (!ExtractArguments(&after, text)) {
    AddAt(process, at, Severity::kError,
          Printf("the argument text of %s is longer than 511 bytes; the command does nothing", c.name));
    // Moves on by one byte, so the rest of the name and the arguments are walked again as text.
    return at + 1;
  }
  ArgumentReader reader;
  reader.Reset(text);
  // The modes string has one letter per argument, and a '*' at its end means that more may follow.
  // For "tn*" the length 3 becomes 2 fixed arguments and surplus ones are not counted.
  size_t fixed = std::strlen(c.modes);
  const bool repeats = fixed > 0 && c.modes[fixed - 1] == '*';
  if (repeats) --fixed;

  std::vector<std::string> values;
  std::vector<bool> given;
  for (size_t i = 0; i < fixed; ++i) {
    const char mode = c.modes[i];
    // The reader moves forward through the text, so the arguments must be read in order and each
    // with its own mode; paths go through NextPath.
    const char* v = mode == 'p' ? reader.NextPath(nullptr, ',')
                                : reader.Next(nullptr, nullptr, ',', mode == 't' ? ArgumentMode::kText
                                                                                 : ArgumentMode::kName);
    // A missing argument and an empty one both give "" in values; given tells them apart.
    given.push_back(v != nullptr);
    values.emplace_back(v ? v : "");
  }
  int extra = 0;
  if (!repeats) {
    while (reader.Next(nullptr, nullptr, ',', ArgumentMode::kName)) ++extra;
  }
  if (extra > 0) {
    // With two fixed arguments and one more in the call, the message says that the command takes
    // 2, given 3.
    AddAt(process, at, Severity::kWarning,
          fixed == 0 ? Printf("%s takes no arguments; they are ignored", c.name)
                     : Printf("%s takes %zu argument%s, given %zu; the rest are ignored", c.name, fixed,
                              fixed == 1 ? "" : "s", fixed + extra));
  }

  // Inside a function, an argument that is the name of a parameter stands for a value that the
  // caller passes, so it cannot be judged here.
  auto parameter = [&](const std::string& v) {
    if (!block.IsFunction()) return false;
    for (int i = 0; i < block.parameter_count; ++i) {
      if (v == block.ParameterName(i)) return true;
    }
    return false;
  };
  for (size_t i = 0; i < fixed; ++i) {
    if (c.modes[i] != 'n') continue;
    const std::string& v = values[i];
    if (!given[i] || v.empty()) {
      // The index counts from 0 and the message from 1.
      AddAt(process, at, Severity::kError,
            Printf("%s: argument %zu must be a number and is missing; the command does nothing", c.name, i + 1));
    } else if (!IsNumericArgument(v.c_str()) && !IsVariableReference(v.c_str()) && !parameter(v)) {
      AddAt(process, at, Severity::kError,
            Printf("%s: argument %zu (\"%s\") is not a number; the command does nothing", c.name, i + 1,
                   Shown(v).c_str()));
    }
  }

  if (fixed > 0 && TakesObjectName(c)) {
    const std::string& name = values[0];
    if (!given[0] || name.empty()) {
      AddAt(process, at, Severity::kError, Printf("%s has no object name; the command does nothing", c.name));
    } else if (!parameter(name) && !IsVariableReference(name.c_str())) {
      // One byte of the size is kept for the ending null, so a name as long as kObjectNameSize is
      // already cut.
      if (name.size() >= kObjectNameSize) {
        AddAt(process, at, Severity::kWarning,
              Printf("%s: the object name is longer than %zu bytes and is cut", c.name, kObjectNameSize - 1));
      } else if (name.back() == '/') {
        AddAt(process, at, Severity::kError,
              Printf("%s: the object name \"%s\" ends in '/', so it can never match an object", c.name,
                     Shown(name).c_str()));
      } else if (IsBlankAt(name.c_str()) || name.back() == ' ' || name.back() == '\t') {
        AddAt(process, at, Severity::kError,
              Printf("%s: the object name \"%s\" begins or ends with a blank, so it can never match an object",
                     c.name, Shown(name).c_str()));
      }
    }
  }

  for (const ReferenceArgument& r : kReferences) {
    // The test against fixed keeps the index inside values when the command's modes are fewer than
    // the row expects.
    if (std::strcmp(r.command, c.name) != 0 || r.index >= static_cast<int>(fixed)) continue;
    if (given[r.index] && !values[r.index].empty() && !parameter(values[r.index]))
      Reference(process, at, c, r.index, r.kind, values[r.index].c_str());
  }
  // LoadText lays out the entries of a text block of that script.
  if (std::strcmp(c.name, "LoadText") == 0 && fixed >= 2 && given[0] && given[1] && !values[1].empty() &&
      !IsVariableReference(values[0].c_str()) && !IsVariableReference(values[1].c_str()) && !parameter(values[0]) &&
      !parameter(values[1])) {
    // Comes from the cache, since Reference has just asked for the same script and reported it if
    // it is missing. Without a loaded process there are no text blocks to compare.
    Unit* unit = Script(values[0]);
    if (unit->loaded) {
      bool found = false;
      for (const TextBlock& t : unit->process->text_blocks) found = found || values[1] == t.name;
      if (!found) {
        AddAt(process, at, Severity::kError,
              Printf("LoadText: \"%s\" has no text block <PRE %s>", Shown(values[0]).c_str(),
                     Shown(values[1]).c_str()));
      }
    }
  }
  // The walk goes on behind the whole statement, so commands written inside its arguments are not
  // looked for.
  return after + 1;
}

// Checks that the thing an argument names exists. The message shows the value as written, with its
// "file:" prefix, while the lookup of pictures and movies uses the path without it.
void Linter::Reference(const ScriptProcess& process, const char* at, const CommandInfo& c, int index, Ref kind,
                       const char* value) {
  if (IsVariableReference(value)) return;
  const std::string v = value;
  const bool bypass = v.compare(0, 5, "file:") == 0;
  const std::string path = bypass ? v.substr(5) : v;
  auto missing = [&](const char* what) {
    AddAt(process, at, Severity::kError,
          Printf("%s: %s \"%s\" is not in the game (looked up in the archives and the game folder)", c.name, what,
                 Shown(v).c_str()));
  };
  switch (kind) {
    case Ref::kPicture:
    case Ref::kRule: {
      // These two name no picture file.
      if (v == "SCREEN" || v == "VIDEO") return;
      // A source without an extension names an object whose picture is taken.
      const size_t slash = path.find_last_of("/\\");
      // The dot is looked for after the last slash, so in "bg.d/sky" the one in the folder name
      // does not count and the value is taken for an object.
      if (path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) return;
      if (!Exists(path)) missing(kind == Ref::kRule ? "the rule picture" : "the picture");
      return;
    }
    case Ref::kSound: {
      // "./name", then with ".wav", then with ".ogg".
      const std::string base = "./" + v;
      if (!Exists(base) && !Exists(base + ".wav") && !Exists(base + ".ogg")) missing("the sound");
      return;
    }
    case Ref::kMovie:
      if (!Exists(path)) missing("the movie");
      return;
    case Ref::kFont:
      // The callback is optional; without it fonts are not checked.
      if (files_.face_known && !files_.face_known(v)) {
        AddAt(process, at, Severity::kWarning,
              Printf("%s: the font \"%s\" is neither installed nor shipped with the game, nor a Windows face the "
                     "engine knows; the text is drawn like \"ＭＳ ゴシック\"", c.name, Shown(v).c_str()));
      }
      return;
    case Ref::kScript: {
      (void)index;
      // The lookup also loads the script, which puts it in line for WalkAll. One that exists but
      // did not load already has findings of its own.
      Unit* unit = Script(v);
      if (!unit->found) missing("the script");
      return;
    }
  }
}

// Returns where the walk goes on. After a broken condition that is just behind the keyword, so the
// rest of the block is still checked.
const char* Linter::Flow(const ScriptProcess& process, const ScriptBlock& block, FlowKeyword flow, const char* at,
                         const char* after) {
  char word[kTargetSize];
  switch (flow) {
    case FlowKeyword::kCallChapter:
    case FlowKeyword::kCallScene:
    case FlowKeyword::kCallCut:
    case FlowKeyword::kCall:
    case FlowKeyword::kShiftScene:
    case FlowKeyword::kShiftCut: {
      // The shift forms are told apart by the flag, and the target is copied into word. An empty
      // word means that none was given.
      const char* next =
          TakeFlowTarget(after, flow == FlowKeyword::kShiftScene || flow == FlowKeyword::kShiftCut, word);
      if (!word[0]) {
        AddAt(process, at, Severity::kError, "a call without a target does nothing");
      } else {
        CallTarget(process, block, flow, at, word);
      }
      return next;
    }
    case FlowKeyword::kIf:
    case FlowKeyword::kWhile: {
      const char* open = SkipBlanks(after);
      const char* name = flow == FlowKeyword::kIf ? "if" : "while";
      if (*open != '(') {
        AddAt(process, at, Severity::kError, Printf("%s needs its condition in parentheses", name));
        return after;
      }
      const char* close = MatchingParenthesis(open, block.body_end);
      if (!close) {
        AddAt(process, open, Severity::kError, Printf("the '(' of this %s is never closed", name));
        return after;
      }
      // The word else is accepted after a body in braces: its place is worked out here and kept,
      // and the walk compares it when it gets there.
      const char* body = SkipBlanks(close + 1);
      if (flow == FlowKeyword::kIf && *body == '{') {
        if (const char* end = FindBlockEnd(body)) {
          const char* p = end + 1;
          while (IsBlankAt(p) || *p == '{' || *p == '}') p += IsBlankAt(p) ? BlankLength(p) : 1;
          else_after_if_.insert(p);
        }
      } else if (flow == FlowKeyword::kWhile && *body != '{') {
        AddAt(process, at, Severity::kError, "while needs a body in braces");
      }
      // The body is left for the walk, which treats it like the rest of the block.
      return close + 1;
    }
    case FlowKeyword::kElse:
      // Compares positions and not text, so the walk must arrive at exactly the byte that the if
      // stored.
      if (!else_after_if_.count(at)) {
        AddAt(process, at, Severity::kWarning, "else without an if before it: its block is always skipped");
      }
      return after;
    case FlowKeyword::kSelect: {
      const char* end = FindBlockEnd(after);
      const char* open = end ? std::strchr(after, '{') : nullptr;
      // The first '{' must come no later than the end that was found, or it belongs to something
      // else.
      if (!end || !open || open > end) {
        AddAt(process, at, Severity::kError, "select needs a body in braces");
        return after;
      }
      // Stored before the walk enters the body, so the cases inside find it. Nested selects each
      // have an entry.
      selects_.emplace_back(open, end);
      return open + 1;
    }
    case FlowKeyword::kCase: {
      bool inside = false;
      // Being inside one of the selects is enough, at whatever depth.
      for (const auto& [open, end] : selects_) inside = inside || (at > open && at < end);
      if (!inside) {
        AddAt(process, at, Severity::kWarning, "case outside a select: its body is always skipped");
      }
      return after;
    }
    case FlowKeyword::kWait: {
      // The statement takes the word to the next blank and drops its last
      // character, normally the ';'.
      const char* q = SkipBlanks(after);
      const char* w = q;
      while (*w && !IsBlankAt(w)) w = NextChar(w);
      // "wait 500;" gives "500;", and without its last character 500. In "wait 500 " the word is
      // "500", which loses its last digit and waits 50 ms, as the warning says.
      const std::string taken(q, static_cast<size_t>(w - q));
      if (taken.empty()) {
        AddAt(process, at, Severity::kError, "wait needs a number of milliseconds");
      } else if (taken.back() != ';') {
        AddAt(process, at, Severity::kWarning,
              Printf("wait %s is not followed by ';': its last character is dropped, so it waits %d ms",
                     Shown(taken).c_str(), ReadInteger(taken.substr(0, taken.size() - 1).c_str())));
      } else if (!IsNumeric(taken.substr(0, taken.size() - 1).c_str())) {
        AddAt(process, at, Severity::kError,
              Printf("wait %s: the time is not a number of milliseconds", Shown(taken).c_str()));
      }
      // Goes on at the blank behind the word, so the number is not walked again.
      return w;
    }
    default:
      return after;
  }
}

// Finds the target in the way its keyword does: cuts in the file of the calling block, "@" in what
// is already loaded, and other names in the script they give.
void Linter::CallTarget(const ScriptProcess& process, const ScriptBlock& block, FlowKeyword flow, const char* at,
                        const char* target) {
  const char* keyword = flow == FlowKeyword::kCallChapter ? "call_chapter"
                        : flow == FlowKeyword::kCallScene ? "call_scene"
                        : flow == FlowKeyword::kShiftScene ? "shift_scene"
                        : flow == FlowKeyword::kCallCut    ? "call_cut"
                        : flow == FlowKeyword::kShiftCut   ? "shift_cut"
                                                           : "call";
  if (flow == FlowKeyword::kCallCut || flow == FlowKeyword::kCall || flow == FlowKeyword::kShiftCut) {
    // The file index limits the search, so a cut of the same name in an included file does not
    // count.
    if (!FindBlock(process, target, kBlockCut, block.file_index)) {
      AddAt(process, at, Severity::kError,
            Printf("%s %s: there is no cut \"%s\" in this file", keyword, Shown(target).c_str(),
                   Shown(target).c_str()));
    }
    return;
  }
  const bool chapter = flow == FlowKeyword::kCallChapter;
  std::string file, name;
  // The name falls back to the default chapter or scene when the target gives none.
  SplitFlowTarget(target, &file, &name, chapter ? kDefaultChapterName : kDefaultSceneName);
  const int kinds = chapter ? (kBlockChapter | kBlockScene) : kBlockScene;
  if (file == "@") {
    // A chapter is searched for in the whole program, a scene just in the calling block's file.
    const bool found = chapter ? FindBlock(process, name.c_str(), kBlockChapter) != nullptr
                               : FindBlock(process, name.c_str(), kBlockScene, block.file_index) != nullptr;
    if (!found) {
      AddAt(process, at, Severity::kError,
            Printf("%s %s: there is no %s \"%s\" in this %s", keyword, Shown(target).c_str(),
                   chapter ? "chapter" : "scene", Shown(name).c_str(), chapter ? "program" : "file"));
    }
    return;
  }
  // Loading the script here is what makes WalkAll reach it.
  Unit* unit = Script(file);
  if (!unit->loaded) {
    // A script that exists but did not load has its cause reported at its own place, so this
    // message just points there.
    if (!unit->found) {
      AddAt(process, at, Severity::kError,
            Printf("%s %s: the script \"%s\" is not in the game (looked up in the archives and the game folder)",
                   keyword, Shown(target).c_str(), Shown(file).c_str()));
    } else {
      AddAt(process, at, Severity::kError,
            Printf("%s %s: the script \"%s\" does not load (see its own errors)", keyword, Shown(target).c_str(),
                   Shown(file).c_str()));
    }
    return;
  }
  // call_chapter enters a chapter or scene of the new process; call_scene
  // loads the file into this process and looks in that file only.
  if (!FindBlock(*unit->process, name.c_str(), kinds, chapter ? -1 : 0)) {
    AddAt(process, at, Severity::kError,
          Printf("%s %s: \"%s\" has no %s \"%s\"", keyword, Shown(target).c_str(), Shown(file).c_str(),
                 chapter ? "chapter or scene" : "scene", Shown(name).c_str()));
  }
}

// Markup inside the entries of text blocks.
void Linter::TextBlocks(const ScriptProcess& process) {
  for (const TextEntry& entry : process.text_entries) {
    // An entry may have no text.
    if (!entry.text) continue;
    // Counted afresh for the entry, so a tag left open in one does not balance a closing tag in
    // the next.
    int ruby_open = 0, font_open = 0;
    const char* ruby_at = nullptr;
    const char* font_at = nullptr;
    for (const char* p = entry.text; p < entry.text_end && *p;) {
      // The character after a backslash is skipped with it, so an escaped '<' or '{' opens
      // nothing.
      if (*p == '\\') {
        p = NextChar(p + 1);
        continue;
      }
      if (*p == '{') {
        // Script code in braces is no markup. Without a closing brace the rest of the entry is
        // skipped.
        const char* close = FindBlockEnd(p);
        p = close ? close + 1 : entry.text_end;
        continue;
      }
      if (*p != '<') {
        p = NextChar(p);
        continue;
      }
      const char* q = p + 1;
      while (q < entry.text_end && *q && *q != '>') q = NextChar(q);
      if (q >= entry.text_end || *q != '>') {
        AddAt(process, p, Severity::kWarning, "'<' without '>': the rest of the entry is skipped as a tag");
        // Leaves the loop and not the entry, so tags opened before this point are still checked
        // below.
        break;
      }
      const std::string tag(p + 1, static_cast<size_t>(q - p - 1));
      const MarkupTag* known = FindMarkupTag(tag);
      if (!known) {
        AddAt(process, p, Severity::kWarning,
              Printf("unknown markup tag <%s>: it is skipped", Shown(tag).c_str()));
      } else if (known->id == MarkupTagId::kRuby) {
        // Remembers the outermost open tag, which is where the finding will point.
        if (ruby_open++ == 0) ruby_at = p;
      } else if (known->id == MarkupTagId::kRubyEnd) {
        if (ruby_open == 0) {
          AddAt(process, p, Severity::kWarning, "</RUBY> without <RUBY>");
        } else {
          --ruby_open;
        }
      } else if (known->id == MarkupTagId::kFont) {
        if (font_open++ == 0) font_at = p;
      } else if (known->id == MarkupTagId::kFontEnd) {
        if (font_open == 0) {
          AddAt(process, p, Severity::kWarning, "</FONT> without <FONT>");
        } else {
          font_open = 0;  // back to the default font, however many were opened
        }
      }
      // Text between two tags is walked character by character, so the next '<' is found wherever
      // it stands.
      p = q + 1;
    }
    if (ruby_open > 0) {
      AddAt(process, ruby_at, Severity::kError,
            "<RUBY> without </RUBY> in this entry: the ruby has no base text to stand over");
    }
    if (font_open > 0) {
      AddAt(process, font_at, Severity::kWarning,
            "<FONT> without </FONT> in this entry: the font stays changed for the rest of the text");
    }
  }
}

// System.ini: its encoding, the scripts it names, the icon series and the font.
void LintSettings(const Files& files, Linter* linter) {
  static const char kPath[] = "./system/System.ini";
  static const char kShown[] = "system/System.ini";
  std::string ini;
  if (!files.read(kPath, &ini)) {
    linter->Add(kShown, 0, 0, Severity::kError, "the game has no system/System.ini, so there is no start script");
    return;
  }
  // A file in UTF-8 would not match the CP932 section names below, so nothing more is read from
  // it.
  bool utf8 = false;
  for (Diagnostic& d : CheckEncoding(ini, &utf8)) linter->Add(kShown, d.line, d.column, d.severity, d.message);
  if (utf8) return;
  // Lines that hold a key, for pointing at it.
  auto line_of = [&](const char* section, const char* key) {
    // The file is CP932 and the names in this source are UTF-8, so the header is converted before
    // the search.
    const std::string header = Utf8ToCp932(std::string("[") + section + "]");
    size_t at = ini.find(header);
    // 0 makes the finding speak of the whole file.
    if (at == std::string::npos) return 0;
    at = ini.find(key, at);
    if (at == std::string::npos) return 0;
    return PositionOf(ini, at).line;
  };
  const std::string script_section = Utf8ToCp932("スクリプト");
  const char* text = ini.c_str();
  const auto start = IniGetText(text, script_section.c_str(), "start", kScriptPathSize);
  if (!start) {
    linter->Add(kShown, 0, 0, Severity::kError,
                "[スクリプト] has no start key, so no start script is named (start=script/start.txt, say)");
  }
  // Keys without a value are passed over; the missing start key has been reported already. Asking
  // for the script also loads it, which gives WalkAll the places it begins from.
  for (const char* key : {"start", "menu", "save", "load", "config", "back", "close", "reset"}) {
    const auto name = IniGetText(text, script_section.c_str(), key, kScriptPathSize);
    if (!name) continue;
    Unit* unit = linter->Script(*name);
    // The order of the tests matters: the search for the chapter uses the process, which exists
    // once found and loaded are known to be true.
    if (!unit->found) {
      linter->Add(kShown, line_of("スクリプト", key), 0, Severity::kError,
                  Printf("[スクリプト] %s: the script \"%s\" is not in the game (looked up in the archives and the "
                         "game folder)",
                         key, Shown(*name).c_str()));
    } else if (std::strcmp(key, "start") == 0 && !unit->loaded) {
      linter->Add(kShown, line_of("スクリプト", key), 0, Severity::kError,
                  Printf("[スクリプト] start: \"%s\" does not load, so the game cannot start",
                         Shown(*name).c_str()));
    } else if (std::strcmp(key, "start") == 0 &&
               !FindBlock(*unit->process, kDefaultChapterName, kBlockChapter | kBlockScene)) {
      linter->Add(kShown, line_of("スクリプト", key), 0, Severity::kError,
                  Printf("[スクリプト] start: \"%s\" has no chapter main, where the game starts",
                         Shown(*name).c_str()));
    }
  }
  const std::string backlog = Utf8ToCp932("バックログ");
  if (const auto name = IniGetText(text, backlog.c_str(), "script", kScriptPathSize)) {
    Unit* unit = linter->Script(*name);
    // A script that is there but does not load is not mentioned again, since loading has added its
    // findings.
    if (!unit->found) {
      linter->Add(kShown, line_of("バックログ", "script"), 0, Severity::kError,
                  Printf("[バックログ] script: the script \"%s\" is not in the game", Shown(*name).c_str()));
    }
  }
  const std::string font_section = Utf8ToCp932("フォント");
  if (const auto face = IniGetText(text, font_section.c_str(), "face", 256)) {
    if (files.face_known && !files.face_known(*face)) {
      linter->Add(kShown, line_of("フォント", "face"), 0, Severity::kWarning,
                  Printf("[フォント] face: the font \"%s\" is neither installed nor shipped with the game, nor a "
                         "Windows face the engine knows; the text is drawn like \"ＭＳ ゴシック\"",
                         Shown(*face).c_str()));
    }
  }
  // Names a setting that holds a numbered series of pictures.
  struct Series {
    const char* section;
    const char* key;
  };
  for (const Series& s : {Series{"アイコン", "icon_line"}, Series{"アイコン", "icon_page"},
                          Series{"バックログ", "icon_voice"}}) {
    const std::string section = Utf8ToCp932(s.section);
    const auto value = IniGetText(text, section.c_str(), s.key, kScriptPathSize);
    if (!value) continue;
    const int line = line_of(s.section, s.key);
    const auto series = ParseImageSeries(*value);
    // A value that cannot be read as a series, or a count below 1, leaves nothing to look for.
    if (!series || series->count <= 0) {
      linter->Add(kShown, line, 0, Severity::kError,
                  Printf("[%s] %s: \"%s\" is no picture series (a name pattern, '#', a count: icon%%02d.png#8)",
                         s.section, s.key, Shown(*value).c_str()));
      continue;
    }
    std::string first_missing;
    const std::vector<int> found = LoadImageSeries(*series, [&](const std::string& name) {
      const bool there = files.exists(name);
      // Remembers the first name that failed, so the message can give an example.
      if (!there && first_missing.empty()) first_missing = name;
      return there;
    });
    // If 5 pictures of a series of 8 are there, the message says "5 of 8 pictures found" and names
    // the first missing one.
    if (static_cast<int>(found.size()) < series->count) {
      linter->Add(kShown, line, 0, Severity::kError,
                  Printf("[%s] %s: %zu of %d pictures found (\"%s\" is missing)", s.section, s.key, found.size(),
                         series->count, Shown(first_missing).c_str()));
    }
  }
}

}  // namespace

std::vector<std::string> NamesMissingFromTheCommandTable() {
  std::vector<std::string> missing;
  auto check = [&](const char* name) {
    // The '(' is added because MatchCommand reads script text, where a command is followed by its
    // arguments.
    const std::string call = std::string(name) + "(";
    if (!MatchCommand(call.c_str())) missing.push_back(name);
  };
  // An empty result means that both tables agree with the command table. A name that stands in
  // both would be listed twice.
  for (const ReferenceArgument& r : kReferences) check(r.command);
  for (const char* name : kNoObjectName) check(name);
  return missing;
}

// Checks one text as if it were the file at path. Scripts that it calls are read through files and
// walked too, so the report can hold findings from them.
Report LintScript(const std::string& path, std::string_view text, const Files& files) {
  Report report;
  Linter linter(files, &report);
  linter.ScriptText(path, text);
  linter.WalkAll();
  Finish(&report);
  return report;
}

// The settings come first because they name the scripts to begin with. Without System.ini no unit
// is loaded, and the report holds just that error.
Report LintGame(const Files& files) {
  Report report;
  Linter linter(files, &report);
  LintSettings(files, &linter);
  linter.WalkAll();
  Finish(&report);
  return report;
}

// The engine's paths are relative, so the working folder is changed for the whole process while
// the check runs. False means that the folders could not be entered or left; findings in the game
// do not make it fail.
bool LintGameFolder(const std::string& game_dir, Report* report, std::string* error) {
  // With a null buffer getcwd allocates the result, so it is copied and freed.
  char* here = getcwd(nullptr, 0);
  if (!here) {
    *error = std::string("cannot tell the working folder: ") + std::strerror(errno);
    return false;
  }
  const std::string back = here;
  std::free(here);
  if (chdir(game_dir.c_str()) != 0) {
    *error = "cannot enter the game folder " + game_dir + ": " + std::strerror(errno);
    return false;
  }
  // The game's archives, mounted as the engine mounts them at start-up.
  ArchiveIndex index;
  // The callbacks below refer to this index, so it must live until LintGame is done.
  index.Mount(".");
  Files files;
  files.exists = [&](const std::string& path) {
    FileObject f;
    if (!FileObjectInit(path.c_str(), &f, index)) return false;
    // An entry means that the file is in an archive; otherwise it must open as a file in the
    // folder.
    return f.entry != nullptr || f.Open();
  };
  files.read = [&](const std::string& path, std::string* data) {
    FileObject f;
    if (!FileObjectInit(path.c_str(), &f, index) || !f.Load()) return false;
    // Copied, because the loaded data belongs to f, which ends with this call.
    data->assign(reinterpret_cast<const char*>(f.data), f.size);
    return true;
  };
  // Fonts the game ships count as installed, as in the engine.
  RegisterGameFontFolder(".");
  files.face_known = [](const std::string& face) { return FindFaceSource(face) != FaceSource::kUnknown; };
  *report = LintGame(files);
  // The report is filled before this, so it holds the findings even if the way back fails.
  if (chdir(back.c_str()) != 0) {
    *error = "cannot return to " + back + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace vm::lint
