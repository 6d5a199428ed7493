// Loading and indexing script text. The index is built in one walk over each
// file, in text order: the blocks are appended in the order they are found,
// each nested definition and text block becomes a JumpTable region of the
// innermost definition around it, and text blocks give their entries and
// brace blocks to that same definition.
#include "script/parser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "core/lock_table.h"
#include "script/script_io.h"
#include "core/script_text.h"
#include "save/read_mark.h"

namespace vm {

namespace {
// One per thread, so loads on different threads do not overwrite each other's reason. It is
// cleared when a load starts and stays empty when the file simply cannot be read.
thread_local std::string g_last_load_failure;
}  // namespace

std::string LastScriptLoadFailure() { return g_last_load_failure; }

// Regions must be added in ascending order of from, because Find searches by halving. The walk in
// IndexDefinitions meets them in text order and so keeps this rule.
void JumpTable::Add(const char* from, const char* to) {
  if (entries_.empty()) entries_.reserve(8);
  entries_.push_back({from, to});
}

// Finds a region that starts exactly at position; a position inside a region gives null. With
// starts 10, 40 and 90 and position 40, mid is 1 and hi becomes 1, then mid is 0 and lo becomes 1,
// and entry 1 matches.
const char* JumpTable::Find(const char* position) const {
  size_t lo = 0, hi = entries_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (entries_[mid].from < position) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return (lo < entries_.size() && entries_[lo].from == position) ? entries_[lo].to : nullptr;
}

// An index out of range is ignored and null text is stored as an empty string. The parameter
// storage is made here when needed, as Define gives it to functions alone.
void ScriptBlock::SetArgumentText(int i, const char* text) {
  if (i < 0 || i >= kMaxParameters) return;
  if (!parameters) parameters = std::make_unique<BlockParameters>();
  CopyText(parameters->arguments[i], kArgumentTextSize, text ? text : "");
}

// Gives the slot whose text holds position, or -1 when it belongs to none of the files.
int ScriptProcess::FileIndexOf(const char* position) const {
  for (int i = 0; i < kScriptFileSlots; ++i) {
    if (files[i].Contains(position)) return i;
  }
  return -1;
}

// kind_mask is a set of kind bits, and a negative file_index searches all files. The comparison is
// case-sensitive, and of blocks with equal names the first in the index wins. An included file is
// indexed before the file that includes it, so its blocks come first.
ScriptBlock* FindBlock(const ScriptProcess& process, const char* name, int kind_mask, int file_index) {
  if (!name) return nullptr;
  for (const auto& block : process.blocks) {
    if (block->kind == kBlockBrace || (block->kind & kind_mask) == 0) continue;
    if (file_index >= 0 && block->file_index != file_index) continue;
    if (std::strcmp(block->name, name) == 0) return block.get();
  }
  return nullptr;
}

namespace {

struct Keyword {
  const char* word;
  size_t length;
  int kind;
};
constexpr Keyword kKeywords[] = {
    {"chapter", 7, kBlockChapter},
    {"scene", 5, kBlockScene},
    {"cut", 3, kBlockCut},
    {"function", 8, kBlockFunction},
};

// Lets a message print the keyword straight from the script text with "%.*s"; an unknown kind
// gives 0 and prints nothing.
size_t KeywordLength(int kind) {
  for (const Keyword& k : kKeywords) {
    if (k.kind == kind) return k.length;
  }
  return 0;
}

bool IsCommentStart(const char* p) { return p[0] == '/' && (p[1] == '/' || p[1] == '*'); }

const char* SkipBlanksAndComments(const char* p) {
  // Blanks and comments may alternate, so it repeats until neither is left.
  for (;;) {
    p = SkipBlanks(p);
    if (IsCommentStart(p)) {
      SkipComment(&p);
      continue;
    }
    return p;
  }
}

// #include, blanks, a name in quotes (the opening quote may be left out;
// the name ends at the next quote). Returns the position after the closing
// quote, or null when p holds no directive.
const char* IncludeDirective(const char* p, char (&name)[kScriptPathSize]) {
  // Since a blank or a quote must follow, "#included" is no directive. A missing closing quote
  // gives null, and the callers then treat '#' as ordinary text.
  if (std::strncmp(p, "#include", 8) != 0 || !(IsBlankAt(p + 8) || p[8] == '"')) return nullptr;
  const char* q = SkipBlanks(p + 8);
  if (*q == '"') ++q;
  const char* close = q;
  while (*close && *close != '"') close = NextChar(close);
  if (*close != '"') return nullptr;
  CopyText(name, sizeof name, q, static_cast<size_t>(close - q));
  return close + 1;
}

// Does one outermost load. LoadBuffer copies a text into a slot, lets ProcessIncludes load the
// included files through LoadPath and LoadBuffer again, and then indexes its own definitions. The
// nested loads share this object, so its counts and slot list cover everything that RollBack has
// to remove. Use a new Loader for each outermost load, as slots_filled_ is not cleared.
class Loader {
 public:
  explicit Loader(ScriptProcess* process) : process_(process) {}

  // The outermost load: remembers what the process held so that a failure
  // can take back everything this load added, includes and all.
  int Load(const char* path, const char* data, size_t size, bool from_memory) {
    g_last_load_failure.clear();
    // Sizes are enough to undo the load, because blocks, text blocks and entries are added at the
    // end alone.
    blocks_before_ = process_->blocks.size();
    text_blocks_before_ = process_->text_blocks.size();
    entries_before_ = process_->text_entries.size();
    int slot = from_memory ? LoadBuffer(path, data, size, false) : LoadPath(path, false, nullptr);
    if (slot < 0) RollBack();
    return slot;
  }

 private:
  // An error in a text, or a text too large. It passes up through all nested includes and ends the
  // whole load.
  static constexpr int kFailed = -1;
  static constexpr int kNotLoaded = -2;  // missing or unreadable: passed over by #include

  // "file:" in front takes the rest of the name as the path; other names go under the script
  // folder.
  static bool ResolvePath(const char* name, char (&path)[kScriptPathSize]) {
    int n;
    if (std::strncmp(name, "file:", 5) == 0) {
      n = std::snprintf(path, sizeof path, "%s", name + 5);
    } else {
      n = std::snprintf(path, sizeof path, "%s%s", ScriptFolderPrefix().c_str(), name);
    }
    // snprintf returns the length it needed, so a path that would have been cut is refused instead
    // of opening a different file.
    return n > 0 && static_cast<size_t>(n) < sizeof path;
  }

  // directive is the place of the #include, used for the message; for the outermost file it is
  // null and the caller reports the failure.
  int LoadPath(const char* name, bool included, const char* directive) {
    char path[kScriptPathSize];
    std::vector<char> data;
    if (!ResolvePath(name, path) || !ReadScriptFile(path, &data)) {
      if (directive) ScriptDiagnostic(process_, directive, "#include \"%s\": file not found", name);
      return kNotLoaded;
    }
    return LoadBuffer(path, data.data(), data.size(), included);
  }

  int LoadBuffer(const char* path, const char* data, size_t size, bool included) {
    // Keeps size, and the rounded-up capacity below, within 32 bits; file.size is stored as
    // uint32_t.
    if (size > 0xFFFFFFFFu - 2 * kTextPadding) return kFailed;
    int slot = -1;
    for (int i = 0; i < kScriptFileSlots; ++i) {
      if (!process_->files[i].InUse()) {
        slot = i;
        break;
      }
    }
    // This also ends the recursion of a file that includes itself: each level takes one slot, and
    // when none is free the directive is passed over.
    if (slot < 0) return kNotLoaded;
    ScriptFile& file = process_->files[slot];
    // Rounds size up to a multiple of kTextPadding and adds one more. With a padding of 16, size
    // 20 gives 35 / 16 * 16 + 16 = 48. At least kTextPadding zero bytes follow the text, so the
    // walks meet a NUL and short looks ahead stay inside the buffer.
    size_t capacity = (size + kTextPadding - 1) / kTextPadding * kTextPadding + kTextPadding;
    // Blocks, jump tables and text entries point straight into this buffer, so it must not be
    // moved or replaced while they exist.
    file.buffer = std::make_unique<char[]>(capacity);  // zero-filled
    if (size) std::memcpy(file.buffer.get(), data, size);
    file.size = static_cast<uint32_t>(size);
    CopyText(file.path, sizeof file.path, path);
    file.included = included ? 1 : 0;
    // Noted before anything below can fail, so that RollBack empties this slot too.
    slots_filled_.push_back(slot);

    // Includes come first, which puts the blocks of included files ahead of this file's own in the
    // index.
    if (!ProcessIncludes(slot)) return kFailed;
    if (!IndexDefinitions(slot)) return kFailed;
    return slot;
  }

  // #include "name" anywhere outside quotes; comments are stepped over. Each
  // included file is loaded and indexed before the search goes on.
  bool ProcessIncludes(int slot) {
    const char* text = process_->files[slot].text();
    const char* p = text;
    bool quoted = false;
    bool after_backslash = false;
    // Each byte that the loop below reacts to must be in this set, since SkipOutside leaps over
    // the rest. A new case in the loop needs its byte added here.
    static constexpr ByteSet kStops = MakeScanSet("\"/\r\n#\\");
    while (*p) {
      if (const char* q = SkipOutside(p, kStops); q != p) {
        // The leap passed at least one byte and none of them was a backslash, so an earlier
        // backslash no longer applies to the byte now at p.
        after_backslash = false;
        p = q;
        if (!*p) break;
      }
      if (!quoted && (IsCommentStart(p) || *p == '\r' || *p == '\n') && SkipComment(&p)) {
        after_backslash = false;
        continue;
      }
      const char c = *p;
      if (c == '"') {
        if (!after_backslash) quoted = !quoted;
      } else if (!quoted && c == '#') {
        char name[kScriptPathSize];
        if (const char* after = IncludeDirective(p, name)) {
          // A file that is missing is reported and passed over; an error inside one that was read
          // ends the whole load.
          if (LoadPath(name, true, p) == kFailed) return false;
          p = after;
          after_backslash = false;
          continue;
        }
      }
      after_backslash = (c == '\\');
      p = NextChar(p);
    }
    return true;
  }

  int KeywordAt(const char* p, const char* text, int slot) const {
    // The byte before p is read next, so p must not be the first byte of the text; a keyword there
    // is not taken as a definition.
    if (p == text || (*p != 'c' && *p != 's' && *p != 'f')) return 0;
    const char before = p[-1];
    if (before != ' ' && before != '\t' && before != '\r' && before != '\n') return 0;
    for (const Keyword& k : kKeywords) {
      // The blank behind the word keeps "cutter" or "scenes" from counting as definitions.
      if (std::strncmp(p, k.word, k.length) == 0 && IsBlankAt(p + k.length)) {
        if (k.kind == kBlockChapter && slot != 0) return 0;  // only the first file has chapters
        return k.kind;
      }
    }
    return 0;
  }

  // A definition whose body the walk may still be inside, with the position of its closing '}'.
  struct OpenBlock {
    ScriptBlock* block;
    const char* close;
  };

  // Searches from the newest backwards: definitions are pushed in text order, so the first one
  // that contains p is the innermost.
  static ScriptBlock* InnermostAround(const std::vector<OpenBlock>& open, const char* p) {
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if (p >= it->block->body_start && p < it->close) return it->block;
    }
    return nullptr;
  }

  // One pass with a stack of open definitions. After a definition is found the walk enters its
  // body rather than passing it, which is how nested definitions are met. A keyword inside quotes
  // or comments is not seen.
  bool IndexDefinitions(int slot) {
    const char* text = process_->files[slot].text();
    std::vector<OpenBlock> open;
    const char* p = text;
    bool quoted = false;
    bool after_backslash = false;
    static constexpr ByteSet kStops = MakeScanSet("\"/\\<#csf\r\n");
    while (*p) {
      if (const char* q = SkipOutside(p, kStops); q != p) {
        after_backslash = false;
        p = q;
        if (!*p) break;
      }
      // Comments and dot lines are stepped over as FindBlockEnd steps over them.
      if (!quoted && (IsCommentStart(p) || *p == '\r' || *p == '\n')) {
        SkipComment(&p);
        after_backslash = false;
        continue;
      }
      const char c = *p;
      if (c == '"') {
        if (!after_backslash) quoted = !quoted;
        after_backslash = false;
        ++p;
        continue;
      }
      if (!quoted) {
        // The directives were processed already; their quotes are no strings.
        if (c == '#') {
          char name[kScriptPathSize];
          if (const char* after = IncludeDirective(p, name)) {
            p = after;
            after_backslash = false;
            continue;
          }
        }
        while (!open.empty() && open.back().close < p) open.pop_back();
        if (int kind = KeywordAt(p, text, slot)) {
          // Looked up before Define, while the stack holds just the definitions around this one.
          ScriptBlock* parent = InnermostAround(open, p);
          const char* close = nullptr;
          ScriptBlock* block = Define(kind, slot, p, &close);
          if (!block) return false;
          // The region runs from the keyword to the closing '}', so the parent's jump table leads
          // over the nested definition.
          if (parent) parent->jump_table.Add(p, close);
          open.push_back({block, close});
          p = block->body_start;
          after_backslash = false;
          continue;
        }
        if (c == '<' && StartsWithNoCase(p, "<PRE") && IsBlankAt(p + 4)) {
          // Outside a definition there is no block to own the entries, so "<PRE" is walked over as
          // plain text there.
          if (ScriptBlock* parent = InnermostAround(open, p)) {
            const char* after = ParseTextBlock(parent, slot, p);
            if (!after) return false;
            parent->jump_table.Add(p, after);
            // The walk goes on behind "</PRE>", so words such as "scene" in the displayed text do
            // not become definitions.
            p = after;
            after_backslash = false;
            continue;
          }
        }
      }
      after_backslash = (c == '\\');
      p = NextChar(p);
    }
    return true;
  }

  // Each block is allocated separately, so the raw pointers in the previous/next chain, the open
  // stack and the function lists stay valid when the vector grows.
  ScriptBlock* Append(int kind, int slot) {
    auto block = std::make_unique<ScriptBlock>();
    block->kind = kind;
    block->file_index = slot;
    ScriptBlock* raw = block.get();
    if (!process_->blocks.empty()) {
      raw->previous = process_->blocks.back().get();
      raw->previous->next = raw;
    }
    process_->blocks.push_back(std::move(block));
    return raw;
  }

  // body_end is the byte before the '}': braces at 10 and 20 give 11 and 19. For "{}" at 10 and 11
  // it is 10, one less than body_start, so code that walks a body must allow for an end before its
  // start.
  static void SetBody(ScriptBlock* block, const char* open_brace, const char* close_brace) {
    block->body_start = open_brace + 1;
    block->body_end = close_brace - 1;
    block->resume_point = block->body_start;
    block->cursor = block->body_start;
    block->saved_cursor = block->body_start;
  }

  // keyword at p: name, parameters, body. Fails the load when the body is
  // missing or not closed.
  ScriptBlock* Define(int kind, int slot, const char* keyword, const char** close_out) {
    // KeywordAt has made sure that a blank follows the keyword, which is what stops the loop
    // below.
    const char* q = keyword;
    while (!IsBlankAt(q)) ++q;
    q = SkipBlanks(q);
    const char* name = q;
    while (*q && !IsBlankAt(q) && *q != '{' && !(kind == kBlockFunction && *q == '(')) q = NextChar(q);
    const char* name_end = q;

    int parameter_count = 0;
    std::unique_ptr<BlockParameters> parameters;
    if (kind == kBlockFunction) {
      // Held locally until the body is known to be closed, so a failed definition leaves no
      // half-filled block in the index.
      parameters = std::make_unique<BlockParameters>();
      const char* list = SkipBlanksAndComments(q);
      if (*list == '(') q = ParseParameters(list, &parameter_count, parameters->kinds, parameters->names);
    }

    const char* open_brace = q;
    while (*open_brace && *open_brace != '{') open_brace = NextChar(open_brace);
    const char* close_brace = *open_brace ? FindBlockEnd(open_brace) : nullptr;
    if (!close_brace) {
      ReportMissingBody(kind, keyword, name, name_end, open_brace);
      return nullptr;
    }

    // Appended before the walk enters the body, so an outer definition stands ahead of those
    // nested in it.
    ScriptBlock* block = Append(kind, slot);
    CopyText(block->name, sizeof block->name, name, static_cast<size_t>(name_end - name));
    block->parameter_count = parameter_count;
    block->parameters = std::move(parameters);
    SetBody(block, open_brace, close_brace);

    // begin: followed by a blank; the first one counts.
    for (const char* s = block->body_start; s + 6 <= block->body_end; ++s) {
      if (*s == 'b' && std::strncmp(s, "begin:", 6) == 0 && IsBlankAt(s + 6)) {
        // Points at the blank behind the colon: "begin:" at 30 gives 36. Without the mark,
        // resume_point stays at the start of the body, as SetBody left it.
        block->resume_point = s + 6;
        break;
      }
    }
    if (kind == kBlockFunction && block->name[0]) {
      // Functions are kept by first byte, each list in index order; RollBack relies on that order
      // when it takes them off the end again.
      process_->functions_by_first_byte[static_cast<unsigned char>(block->name[0])].push_back(block);
    }
    if (block->HasReadMark()) {
      char base[kScriptPathSize];
      // When no base name can be made from the path, read_mark keeps its initial value.
      if (TrimFileName(process_->files[slot].path, base, sizeof base)) {
        block->read_mark = static_cast<int>(ReadPosition(base, block->name));
      }
    }
    *close_out = close_brace;
    return block;
  }

  // Says where the body went wrong: the '{' whose '}' is missing, a quote
  // that swallows the closing brace, a '}' too many, or no '{' at all.
  // A reason the load fails: a --verbose line, and kept for the start-up
  // failure's one line.
  void Failure(const char* position, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    char message[768];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    ScriptDiagnostic(process_, position, "%s", message);
    const int slot = process_->FileIndexOf(position);
    // The kept text has the form "path:line: message"; a position in none of the files leaves the
    // message alone. A later failure in the same load would replace it.
    if (slot >= 0) {
      g_last_load_failure = std::string(process_->files[slot].path) + ":" +
                            std::to_string(LineNumberAt(process_->files[slot].text(), position)) + ": " + message;
    } else {
      g_last_load_failure = message;
    }
  }

  void ReportMissingBody(int kind, const char* keyword, const char* name, const char* name_end,
                         const char* open_brace) {
    const std::string shown(name, static_cast<size_t>(name_end - name));
    const int kw = static_cast<int>(KeywordLength(kind));
    const char* text = process_->files[process_->FileIndexOf(keyword)].text();
    // Without any '{' there is nothing to examine; the empty result then leads to the default
    // case, which reports the missing body.
    const UnclosedAt why = *open_brace ? FindUnclosed(open_brace) : UnclosedAt{};
    const int line = why.position ? LineNumberAt(text, why.position) : 0;
    switch (why.kind) {
      case UnclosedKind::kBrace:
        Failure(why.position, "%.*s \"%s\" is never closed: the '{' on line %d has no matching '}'",
                         kw, keyword, shown.c_str(), line);
        break;
      case UnclosedKind::kQuote:
        Failure(why.position,
                         "%.*s \"%s\" is never closed: the quote on line %d never ends, so the '}' after it is "
                         "read as text", kw, keyword, shown.c_str(), line);
        break;
      case UnclosedKind::kStrayBrace:
        Failure(why.position, "%.*s \"%s\": the '}' on line %d closes more than was opened",
                         kw, keyword, shown.c_str(), line);
        break;
      default:
        Failure(keyword, "%.*s \"%s\" has no body: no '{' follows its name", kw, keyword,
                         shown.c_str());
        break;
    }
  }

  // From '(' to just after ')': up to 16 names, quoted or bare.
  static const char* ParseParameters(const char* p, int* count, int* kinds,
                                     char (*names)[kParameterNameSize]) {
    // p must stand on '('. For ("a", b) it stores a quoted "a" and a bare "b" and returns the
    // position behind ')'. An unclosed list ends at the NUL.
    ++p;
    while (*p) {
      p = SkipBlanksAndComments(p);
      if (*p == ')') return p + 1;
      if (*p == 0) break;
      const char* start;
      const char* end;
      int kind;
      if (*p == '"') {
        kind = kParameterQuoted;
        start = p + 1;
        end = start;
        while (*end && *end != '"') end = NextChar(end);
        p = *end ? end + 1 : end;
      } else {
        kind = kParameterBare;
        start = p;
        end = p;
        while (*end && !IsBlankAt(end) && *end != ',' && *end != ')' && !IsCommentStart(end)) end = NextChar(end);
        p = end;
      }
      // Names beyond kMaxParameters are read but not stored, so the position still ends up behind
      // ')'. An empty bare name, as between two commas, is dropped, while an empty quoted one
      // counts.
      if (*count < kMaxParameters && (end > start || kind == kParameterQuoted)) {
        kinds[*count] = kind;
        CopyText(names[*count], kParameterNameSize, start, static_cast<size_t>(end - start));
        ++*count;
      }
      // Whatever stands between a name and the next ',' or ')' is ignored.
      p = SkipBlanksAndComments(p);
      while (*p && *p != ',' && *p != ')') p = NextChar(p);
      if (*p == ',') ++p;
    }
    return p;
  }

  // "<PRE name>" ... "</PRE>": the entries go to parent, each '{' in an
  // entry's text becomes a brace block. Returns the position just after
  // "</PRE>", or null when the block is not closed.
  const char* ParseTextBlock(ScriptBlock* parent, int slot, const char* begin) {
    const char* q = begin + 4;
    char name[kTextNameSize];
    size_t length = 0;
    while (*q && *q != '>') {
      // Blanks are left out of the name: "<PRE my text>" is stored as "mytext". A name that is too
      // long is cut.
      if (int n = BlankLength(q)) {
        q += n;
        continue;
      }
      const char* next = NextChar(q);
      for (const char* b = q; b < next; ++b) {
        if (length + 1 < sizeof name) name[length++] = *b;
      }
      q = next;
    }
    name[length] = 0;
    if (*q != '>') return Unclosed(begin, name);
    ++q;

    // Entries keep the address of this block and parent keeps the addresses of entries, so both
    // containers must leave their elements in place while growing.
    TextBlock& block = process_->text_blocks.emplace_back();
    CopyText(block.name, sizeof block.name, name);
    block.file_index = slot;
    block.begin = begin;

    // Stays null until the first '['; text and braces before it belong to no entry.
    TextEntry* entry = nullptr;
    for (;;) {
      if (*q == 0) return Unclosed(begin, name);
      if (*q == '<' && StartsWithNoCase(q, "</PRE>")) {
        if (entry) entry->text_end = q;
        q += 6;
        break;
      }
      if (*q == '{') {
        const char* close = FindBlockEnd(q);
        if (!close) return Unclosed(begin, name);
        // The walk continues behind the '}', so a '[' or "</PRE>" inside the braces neither starts
        // an entry nor ends the text block.
        if (entry) SetBody(Append(kBlockBrace, slot), q, close);
        q = close + 1;
        continue;
      }
      if (*q == '[') {
        // An entry's text runs up to the next '[': in "[t1] Hello [t2] Bye</PRE>" the first is
        // "Hello " and the second "Bye".
        if (entry) entry->text_end = q;
        entry = &process_->text_entries.emplace_back();
        CopyText(entry->block_name, sizeof entry->block_name, name);
        entry->file_index = slot;
        entry->block = &block;
        size_t target_length = 0;
        ++q;
        // "</PRE>" also stops the target, so a missing ']' does not swallow the end of the text
        // block.
        while (*q && *q != ']' && !(*q == '<' && StartsWithNoCase(q, "</PRE>"))) {
          if (int n = BlankLength(q)) {
            q += n;
            continue;
          }
          const char* next = NextChar(q);
          for (const char* b = q; b < next; ++b) {
            if (target_length + 1 < sizeof entry->target) entry->target[target_length++] = *b;
          }
          q = next;
        }
        entry->target[target_length] = 0;
        if (*q == ']') ++q;
        q = SkipBlanks(q);
        entry->text = q;
        // Provisional, so the entry is valid but empty until the next '[' or "</PRE>" sets its
        // real end.
        entry->text_end = q;
        parent->entries.push_back(entry);
        continue;
      }
      q = NextChar(q);
    }
    block.end = q;
    return q;
  }

  // Returns null so that ParseTextBlock can report and fail in one statement. begin is the "<PRE",
  // so the message names the line where the block was opened.
  const char* Unclosed(const char* begin, const char* name) {
    Failure(begin, "text block <PRE %s> has no </PRE>", name);
    return nullptr;
  }

  void RollBack() {
    auto& blocks = process_->blocks;
    // Goes from newest to oldest, so a function being removed is the last one in its first-byte
    // list.
    while (blocks.size() > blocks_before_) {
      ScriptBlock* block = blocks.back().get();
      if (block->kind == kBlockFunction && block->name[0]) {
        auto& list = process_->functions_by_first_byte[static_cast<unsigned char>(block->name[0])];
        if (!list.empty() && list.back() == block) list.pop_back();
      }
      blocks.pop_back();
    }
    // The last block that remains would otherwise still point at a deleted one.
    if (!blocks.empty()) blocks.back()->next = nullptr;
    while (process_->text_entries.size() > entries_before_) process_->text_entries.pop_back();
    while (process_->text_blocks.size() > text_blocks_before_) process_->text_blocks.pop_back();
    // The texts go last, after the blocks and entries that point into them.
    for (int slot : slots_filled_) process_->files[slot] = ScriptFile();
  }

  ScriptProcess* process_;
  size_t blocks_before_ = 0;
  size_t text_blocks_before_ = 0;
  size_t entries_before_ = 0;
  std::vector<int> slots_filled_;
};

// The script-load lock is held for the whole load; while the engine shuts
// down it is not taken.
class ScriptLoadLock {
 public:
  // During shutdown Take is not called at all, and taken_ stays false so that the destructor
  // releases nothing.
  ScriptLoadLock() : taken_(!QuitRequested() && Take(kScriptLoadLock)) {}
  ~ScriptLoadLock() {
    if (taken_) Release(kScriptLoadLock);
  }
  // False when the lock could not be taken although the engine is not shutting down; the load is
  // then refused.
  bool usable() const { return taken_ || QuitRequested(); }

 private:
  bool taken_;
};

}  // namespace

// Callers see -1 for each kind of failure; the difference between kFailed and kNotLoaded matters
// to #include alone. Included files are loaded inside Loader, so the lock is taken once for the
// whole load.
int LoadScriptFile(ScriptProcess* process, const char* name) {
  if (!process || !name) return -1;
  ScriptLoadLock lock;
  if (!lock.usable()) return -1;
  int slot = Loader(process).Load(name, nullptr, 0, false);
  return slot >= 0 ? slot : -1;
}

// The bytes are copied, so data may be freed after the call. path is stored as given and not
// looked up, though #include lines in the text still read files. Null data is accepted with size 0
// and gives an empty text.
int LoadScriptText(ScriptProcess* process, const char* path, const char* data, size_t size) {
  if (!process || !path || (!data && size)) return -1;
  ScriptLoadLock lock;
  if (!lock.usable()) return -1;
  int slot = Loader(process).Load(path, data, size, true);
  return slot >= 0 ? slot : -1;
}

}  // namespace vm
