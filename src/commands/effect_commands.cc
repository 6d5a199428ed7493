// The effect commands: each reads its arguments by its table row, turns the
// object name into a full name with the block's object prefix and starts
// the named effect with the process id as owner. A start an object refuses
// is reported with --verbose, naming the object and the reason.
#include "commands/effect_commands.h"

#include "scene/effect.h"
#include "commands/command_handlers.h"
#include "script/script_io.h"
#include "core/script_text.h"

namespace vm {
namespace {

int Integer(const char* value) { return value ? ReadInteger(value) : 0; }

struct EffectCommand : NamedCommand {
  using NamedCommand::NamedCommand;

  void Report(const char* format, const char* effect, const EffectFailures& failures) const {
    for (const std::string& line : failures) {
      ScriptDiagnostic(context.process, context.name, format, context.command->name, effect, line.c_str());
    }
  }
};

}  // namespace

// CreateEffect(name, priority, x, y, width, height, effect)
const char* CommandCreateEffect(CommandContext& context) {
  EffectCommand c(context);
  if (!c.ready()) return c.arguments.next;
  CreateContext create;
  create.owner = c.owner();
  create.full_name = c.full_name;
  create.base_path = context.block ? context.block->object_prefix : "";
  create.command = c.arguments.rebuilt.text();
  EffectRequest request;
  request.name = c[6] ? c[6] : "";
  request.width = Integer(c[4]);
  request.height = Integer(c[5]);
  EffectFailures failures;
  CreateEffectObject(create, Integer(c[1]), c[2], c[3], request, &failures);
  c.Report("%s: nothing was made: effect \"%s\" did not start: %s", request.name, failures);
  return c.arguments.next;
}

// DrawEffect(name, time, effect, from, to, easing)
const char* CommandDrawEffect(CommandContext& context) {
  EffectCommand c(context);
  if (!c.ready()) return c.arguments.next;
  EffectRequest request;
  request.name = c[2] ? c[2] : "";
  request.time = Integer(c[1]);
  request.from = Integer(c[3]);
  request.to = Integer(c[4]);
  request.easing = c[5];
  EffectFailures failures;
  DrawEffectObjects(c.owner(), c.full_name, request, &failures);
  c.Report("%s: effect \"%s\" did not start on %s", request.name, failures);
  return c.arguments.next;
}

}  // namespace vm
