// Shared pieces of the command handlers: reading a command's arguments by
// the modes of its table row, and the handlers named in the table.
#pragma once

#include "script/arguments.h"
#include "commands/animation_commands.h"
#include "commands/effect_commands.h"
#include "commands/object_commands.h"
#include "script/dispatch.h"

namespace vm {

// The arguments of one command, read in the order and modes of its row.
struct CommandArguments {
  ArgumentReader reader;
  const char* values[kMaxCommandArguments] = {};  // null: not given
  int count = 0;
  RebuiltCommand rebuilt;     // for rows with kRebuilds
  const char* next = nullptr; // what the handler returns
};

// Extracts and reads every argument of the command. False when the command
// must do nothing: its argument text is longer than 511 bytes (next is one
// byte past the start of the name) or a numeric argument fails the numeric
// test (next is past the arguments). Refusals print a line with --verbose.
bool ReadCommandArguments(CommandContext& context, CommandArguments* arguments);

// A command on the objects its first argument names (the animations, the
// effects): its arguments read, and the name made full with the block's
// object prefix. Not ready (the command does nothing) when the arguments
// were refused, no process owns the objects, or the name is missing or does
// not fit.
struct NamedCommand {
  explicit NamedCommand(CommandContext& c);
  const char* operator[](int i) const { return i < kMaxCommandArguments ? arguments.values[i] : nullptr; }
  int owner() const { return context.process ? context.process->id : -1; }
  bool ready() const { return accepted && named; }

  CommandContext& context;
  CommandArguments arguments;
  bool accepted = false;
  bool named = false;
  char full_name[kObjectNameSize] = {};
};

// A refused argument, for handlers that check their own arguments.
void ReportRefusedArgument(const CommandContext& context, int index, const char* value, const char* why);

// Reads the arguments and does nothing more (operation not wired yet).
const char* CommandPending(CommandContext& context);
const char* CommandClearScore(CommandContext& context);
const char* CommandLoadVMT(CommandContext& context);
const char* CommandSetFont(CommandContext& context);
const char* CommandSetBacklog(CommandContext& context);
const char* CommandClearBacklog(CommandContext& context);
const char* CommandLoadText(CommandContext& context);
const char* CommandCreateText(CommandContext& context);
const char* CommandSetBaseTextInterval(CommandContext& context);
// The engine commands and CreateProcess.
const char* CommandWait(CommandContext& context);
const char* CommandWaitKey(CommandContext& context);
const char* CommandCursorPosition(CommandContext& context);
const char* CommandDateTime(CommandContext& context);
const char* CommandWriteFile(CommandContext& context);
const char* CommandSystem(CommandContext& context);
const char* CommandReset(CommandContext& context);
const char* CommandExit(CommandContext& context);
const char* CommandCreateProcess(CommandContext& context);
// The save slots.
const char* CommandSave(CommandContext& context);
const char* CommandLoad(CommandContext& context);
const char* CommandDeleteSaveFile(CommandContext& context);
// MoviePlay (movie_commands.cc).
const char* CommandMoviePlay(CommandContext& context);

}  // namespace vm
