// The dispatcher: the command vocabulary, matching a command name at the cursor
// (the name must be followed by a blank or '('), the fallback to calls of
// script functions by name, and the tokenizer of expression statements.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/arguments.h"
#include "script/script_types.h"

namespace vm {

enum class CommandId : int {
#define VM_COMMAND(name, modes, flags) k##name,
#include "script/command_vocabulary.inc"
#undef VM_COMMAND
  kCount
};
inline constexpr int kCommandCount = static_cast<int>(CommandId::kCount);

enum : uint32_t { kRebuilds = 1 };  // the command rebuilds its text for its object

struct CommandInfo;

// What a handler is called with: the calling block and process and the
// position of the command name in the block's text.
struct CommandContext {
  ScriptBlock* block;
  ScriptProcess* process;
  const char* name;
  const CommandInfo* command;
};
// Returns the new cursor: normally one byte past the ')' of the argument list.
using CommandHandler = const char* (*)(CommandContext& context);

struct CommandInfo {
  const char* name;
  size_t length;
  CommandId id;
  const char* modes;
  uint32_t flags;
};

const CommandInfo& GetCommandInfo(CommandId id);

// The handlers, one per command of the vocabulary by CommandId: the
// commands layer's table (commands/command_table.h), installed once at
// start-up. Until then a command that matches reads nothing and the cursor
// stays where it was.
using CommandHandlerTable = std::array<CommandHandler, kCommandCount>;
void InstallCommandHandlers(const CommandHandlerTable* table);

// The command name nearest to word (an edit distance in which a slip of
// letter case counts half), or null when none is near enough to suggest.
const char* NearestCommandName(std::string_view word);
int CommandNameDistance(std::string_view a, std::string_view b);
// Whether a distance is near enough to suggest the name for a word.
inline bool NearEnough(int distance, std::string_view word) {
  return distance <= (static_cast<int>(word.size()) * 2 / 3 > 4 ? static_cast<int>(word.size()) * 2 / 3 : 4);
}

// The command whose name stands at cursor followed by a blank or '(', or null.
const CommandInfo* MatchCommand(const char* cursor);

struct DispatchResult {
  bool consumed = false;                 // a command ran
  const char* cursor = nullptr;          // the new cursor (moved past a function call too)
  const CommandInfo* command = nullptr;  // the command that ran
  bool function_called = false;          // a script function was called instead
};
// Dispatch a command at cursor for block of process.
DispatchResult DispatchCommand(ScriptBlock* block, ScriptProcess* process, const char* cursor);

// The function-call rule: the first function of the process whose name
// stands at cursor followed by '(' or a blank. Binds the parameters, links
// the call (the caller waits for the function) and returns the cursor past
// the call; null when no function matches.
const char* CallFunctionByName(ScriptBlock* caller, ScriptProcess* process, const char* cursor);

// The interpreter's test for an expression statement at a byte.
inline bool IsExpressionStart(char c) { return c == '#' || c == '$' || c == '(' || c == '+' || c == '-'; }

// Collects one expression statement from cursor into out (blanks outside
// quotes dropped, at most 511 bytes kept, never reading past body_end, the
// last byte of the body) and returns the position after it.
const char* CollectStatement(const char* cursor, const char* body_end, char (&out)[kArgumentBufferSize]);

// Collects and evaluates the expression statement at the block's cursor; the
// cursor moves past it.
void ExpressionStatement(ScriptBlock* block);

}  // namespace vm
