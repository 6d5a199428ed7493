// Reading a command's arguments by the modes of its table row, and the
// handler of the commands whose operation is not wired yet.
#include <cstring>

#include "commands/command_handlers.h"
#include "script/script_io.h"
#include "core/script_text.h"

namespace vm {

// index counts from 0 and is printed from 1. For a missing value the reason in why is dropped,
// since the line already says what is wrong.
void ReportRefusedArgument(const CommandContext& context, int index, const char* value, const char* why) {
  if (value) {
    ScriptDiagnostic(context.process, context.name, "%s: argument %d (\"%s\") %s; the command is ignored",
                     context.command->name, index + 1, value, why);
  } else {
    ScriptDiagnostic(context.process, context.name, "%s: argument %d is missing; the command is ignored",
                     context.command->name, index + 1);
    (void)why;
  }
}

// Arguments are read even when no process owns the command, because arguments.next must be set for
// the handler to return. named stays false on the early return, so ready() is false.
NamedCommand::NamedCommand(CommandContext& c) : context(c) {
  accepted = ReadCommandArguments(c, &arguments);
  if (!accepted || !c.process) return;
  const char* prefix = c.block ? c.block->object_prefix : "";
  named = ArgumentGiven(arguments.values[0]) && ResolveObjectName(arguments.values[0], prefix, full_name);
}

bool ReadCommandArguments(CommandContext& context, CommandArguments* arguments) {
  const CommandInfo& command = *context.command;
  char text[kArgumentBufferSize];
  const char* after = context.name;
  if (!ExtractArguments(&after, text)) {
    ScriptDiagnostic(context.process, context.name,
                     "%s: the argument text is longer than %zu bytes; the command is ignored", command.name,
                     kArgumentBufferSize - 1);
    arguments->next = context.name + 1;  // scanning resumes inside the command text
    return false;
  }
  // Set before any argument is checked, so a command refused for a bad number is still skipped as
  // a whole.
  arguments->next = after + 1;
  arguments->reader.Reset(text);

  const bool rebuild = (command.flags & kRebuilds) != 0;
  RebuiltCommand* rebuilt = rebuild ? &arguments->rebuilt : nullptr;
  if (rebuilt) rebuilt->Start(command.name);

  const char* modes = command.modes;
  size_t fixed = std::strlen(modes);
  // A final '*' repeats the mode before it. With "tn*", fixed becomes 2: argument 0 is read as
  // 't', argument 1 as 'n', and further ones as 'n' until the text ends.
  const bool repeats = fixed > 0 && modes[fixed - 1] == '*';
  if (repeats) --fixed;

  bool accepted = true;
  // The bound keeps the index inside values, however many arguments a repeating row is given.
  for (size_t i = 0; i < static_cast<size_t>(kMaxCommandArguments); ++i) {
    char mode;
    if (i < fixed) {
      mode = modes[i];
    } else if (repeats && fixed > 0 && !arguments->reader.AtEnd()) {
      mode = modes[fixed - 1];
    } else {
      break;
    }
    // A row of fixed length closes with ')' on its last argument: with three modes, arguments 0
    // and 1 get ',' and 2 gets ')'. A repeating row cannot tell which is last and passes ','
    // throughout.
    const char separator = (!repeats && i + 1 == fixed) ? ')' : ',';
    const char* value;
    if (mode == 'p') {
      value = arguments->reader.NextPath(rebuilt, separator);
    } else {
      const ArgumentMode argument_mode =
          mode == 't' ? ArgumentMode::kText : mode == 'v' ? ArgumentMode::kName : ArgumentMode::kBare;
      value = arguments->reader.Next(context.block, rebuilt, separator, argument_mode);
    }
    arguments->values[i] = value;
    arguments->count = static_cast<int>(i) + 1;
    // Reading goes on after a refused number, so the later values are still filled in, but only
    // the first refusal is reported.
    if (mode == 'n' && accepted && !IsNumericArgument(value)) {
      ReportRefusedArgument(context, static_cast<int>(i), value, "is not a number");
      accepted = false;
    }
  }
  return accepted;
}

const char* CommandPending(CommandContext& context) {
  CommandArguments arguments;
  // A command refused while its arguments were read has already been reported, so it gets no
  // second line.
  if (ReadCommandArguments(context, &arguments)) {
    ScriptDiagnostic(context.process, context.name, "%s: this engine does not carry the command out yet; skipped",
                     context.command->name);
  }
  return arguments.next;
}

}  // namespace vm
