// CreateProcess: a cut or function of the calling process runs on a thread
// of its own, driven by the requests of its process object.
#include <cstring>

#include "commands/command_handlers.h"
#include "script/process.h"
#include "script/script_io.h"

namespace vm {

// CreateProcess(name, priority, x, y, block)
const char* CommandCreateProcess(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const char* name = arguments.values[0];
  const char* target = arguments.values[4];
  if (!ArgumentGiven(name) || !ArgumentGiven(target) || !context.process || !context.block) return arguments.next;
  char full[kObjectNameSize];
  if (!ResolveObjectName(name, context.block->object_prefix, full)) return arguments.next;
  ScriptBlock* block = FindBlock(*context.process, target, kBlockCut | kBlockFunction);
  if (!block) {
    ScriptDiagnostic(context.process, context.name, "CreateProcess: no cut or function \"%s\"", target);
    return arguments.next;
  }
  if (block == context.block) {
    ScriptDiagnostic(context.process, context.name, "CreateProcess: \"%s\" cannot run itself as a process", target);
    return arguments.next;
  }
  StartBlockProcess(context.process, context.block, block, full, arguments.rebuilt.text());
  return arguments.next;
}

}  // namespace vm
