// Command matching over the table, the function-call fallback and the
// expression-statement tokenizer.
#include "script/dispatch.h"

#include <algorithm>
#include <array>
#include <vector>
#include <atomic>
#include <cstring>

#include "script/expression.h"
#include "script/script_io.h"
#include "core/script_text.h"
#include "script/variables.h"

namespace vm {
namespace {

constexpr CommandInfo kCommands[] = {
#define VM_COMMAND(name, modes, flags) {#name, sizeof(#name) - 1, CommandId::k##name, modes, flags},
#include "script/command_vocabulary.inc"
#undef VM_COMMAND
};
static_assert(sizeof kCommands / sizeof kCommands[0] == kCommandCount);

// The rows in order of their first byte, and where each byte's run starts,
// so that matching compares only the names that share the cursor's byte.
struct FirstByteIndex {
  std::array<uint8_t, kCommandCount> order{};
  std::array<uint8_t, 257> start{};
};

constexpr FirstByteIndex BuildIndex() {
  FirstByteIndex index;
  std::array<int, 257> counts{};
  for (const CommandInfo& c : kCommands) ++counts[static_cast<unsigned char>(c.name[0]) + 1];
  for (int i = 1; i <= 256; ++i) counts[i] += counts[i - 1];
  for (int i = 0; i <= 256; ++i) index.start[i] = static_cast<uint8_t>(counts[i]);
  std::array<int, 257> fill = counts;
  for (int i = 0; i < kCommandCount; ++i) {
    int slot = fill[static_cast<unsigned char>(kCommands[i].name[0])]++;
    index.order[slot] = static_cast<uint8_t>(i);
  }
  return index;
}
constexpr FirstByteIndex kIndex = BuildIndex();

bool EndsCommandName(const char* p) { return *p == '(' || IsBlankAt(p); }

constexpr bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Every name is made of letters only, so a name that matches, followed by a
// blank or '(', is exactly the run of letters at the cursor: comparing the
// run's length first rejects most names without reading them.
constexpr bool NamesAreLetters() {
  for (const CommandInfo& c : kCommands) {
    for (const char* p = c.name; *p; ++p) {
      if (!IsAsciiLetter(*p)) return false;
    }
  }
  return true;
}
static_assert(NamesAreLetters());

std::atomic<const CommandHandlerTable*> g_handlers{nullptr};

}  // namespace

void InstallCommandHandlers(const CommandHandlerTable* table) { g_handlers.store(table); }

const CommandInfo& GetCommandInfo(CommandId id) { return kCommands[static_cast<int>(id)]; }

int CommandNameDistance(std::string_view a, std::string_view b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j) * 2;
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i) * 2;
    for (size_t j = 1; j <= b.size(); ++j) {
      const int up = row[j];
      const char x = a[i - 1], y = b[j - 1];
      const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
      const int cost = x == y ? 0 : lower(x) == lower(y) ? 1 : 2;
      row[j] = std::min({row[j] + 2, row[j - 1] + 2, diagonal + cost});
      diagonal = up;
    }
  }
  return row[b.size()];
}

const char* NearestCommandName(std::string_view word) {
  const char* best = nullptr;
  int best_distance = 1 << 30;
  for (const CommandInfo& c : kCommands) {
    const int d = CommandNameDistance(word, c.name);
    if (d < best_distance) {
      best_distance = d;
      best = c.name;
    }
  }
  return NearEnough(best_distance, word) ? best : nullptr;
}

const CommandInfo* MatchCommand(const char* cursor) {
  const unsigned char first = static_cast<unsigned char>(*cursor);
  const int begin = kIndex.start[first], end = kIndex.start[first + 1];
  if (begin == end) return nullptr;
  size_t run = 1;
  while (IsAsciiLetter(cursor[run])) ++run;
  if (!EndsCommandName(cursor + run)) return nullptr;
  for (int i = begin; i < end; ++i) {
    const CommandInfo& c = kCommands[kIndex.order[i]];
    if (c.length == run && std::memcmp(cursor, c.name, run) == 0) return &c;
  }
  return nullptr;
}

DispatchResult DispatchCommand(ScriptBlock* block, ScriptProcess* process, const char* cursor) {
  DispatchResult result;
  result.cursor = cursor;
  if (const CommandInfo* command = MatchCommand(cursor)) {
    const CommandHandlerTable* handlers = g_handlers.load();
    if (handlers == nullptr) return result;
    CommandContext context{block, process, cursor, command};
    result.consumed = true;
    result.command = command;
    result.cursor = (*handlers)[static_cast<int>(command->id)](context);
    return result;
  }
  if (const char* after = CallFunctionByName(block, process, cursor)) {
    result.cursor = after;
    result.function_called = true;
  }
  return result;
}

const char* CallFunctionByName(ScriptBlock* caller, ScriptProcess* process, const char* cursor) {
  if (!process || !caller) return nullptr;
  ScriptBlock* function = nullptr;
  for (ScriptBlock* candidate : process->functions_by_first_byte[static_cast<unsigned char>(*cursor)]) {
    size_t length = std::strlen(candidate->name);
    if (std::strncmp(cursor, candidate->name, length) == 0 && EndsCommandName(cursor + length)) {
      function = candidate;
      break;
    }
  }
  if (!function) return nullptr;

  char text[kArgumentBufferSize];
  const char* after = cursor;
  if (!ExtractArguments(&after, text)) {
    ScriptDiagnostic(process, cursor, "%s: the argument text is longer than 511 bytes; the call is ignored",
                     function->name);
    return nullptr;
  }
  ArgumentReader reader;
  reader.Reset(text);
  for (int i = 0; i < function->parameter_count; ++i) {
    const char* parameter = function->ParameterName(i);
    const bool variable = parameter[0] == '#' || parameter[0] == '$';
    // Quotes around an argument are removed for every parameter: inside the
    // function the parameter stands for the text itself.
    const char* value = reader.Next(caller, nullptr, ',', ArgumentMode::kText);
    if (!value) value = "";
    if (variable) {
      // An ordinary variable, not local to the call; the parameter stands
      // for its name.
      if (IsNumericArgument(value)) {
        SetVariableInteger(parameter, ReadInteger(value));
      } else {
        SetVariableText(parameter, value);
      }
      function->SetArgumentText(i, parameter);
    } else {
      function->SetArgumentText(i, value);
    }
  }

  caller->callee = function;
  function->caller = caller;
  function->saved_cursor = function->body_start;
  function->state.store(kBlockRunning);
  caller->state.store(kBlockWaitingCallee);
  function->mode = caller->mode;
  function->owns_objects = 0;
  std::memcpy(function->object_prefix, caller->object_prefix, sizeof function->object_prefix);
  return after + 1;
}

const char* CollectStatement(const char* cursor, const char* body_end, char (&out)[kArgumentBufferSize]) {
  const char* p = cursor;
  size_t kept = 0;
  bool quoted = false;
  bool after_backslash = false;  // a lone '\' inside quotes, just before
  while (*p && (!body_end || p <= body_end)) {
    const char c = *p;
    if (!quoted) {
      if (c == ';' || c == '\n') {
        ++p;
        break;
      }
      if (c == '{') break;
      if (int n = BlankLength(p)) {
        p += n;
        continue;
      }
    }
    // A two-byte character is kept or dropped whole; its trail byte is never
    // a quote or an escaping backslash.
    const size_t width = (IsLeadByte(c) && p[1]) ? 2 : 1;
    if (kept + width > kArgumentBufferSize - 1) {
      p += width;  // the character that did not fit is consumed
      break;
    }
    for (size_t i = 0; i < width; ++i) out[kept++] = p[i];
    if (width == 1 && c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (!after_backslash) {
        quoted = false;
      }
    }
    after_backslash = quoted && width == 1 && c == '\\';
    p += width;
  }
  out[kept] = 0;
  return p;
}

void ExpressionStatement(ScriptBlock* block) {
  char text[kArgumentBufferSize];
  block->cursor = CollectStatement(block->cursor, block->body_end, text);
  Evaluate(block, text);
}

}  // namespace vm
