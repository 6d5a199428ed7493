// Commands on the script engine itself: ClearScore and LoadVMT.
#include <cstring>

#include "script/commands/command_handlers.h"
#include "script/script_text.h"
#include "script/variables.h"

namespace vm {

// ClearScore(kind): "ALL", "LOCAL" or "GLOBAL" in any case, quoted or not.
const char* CommandClearScore(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const char* kind = arguments.values[0];
  if (!ArgumentGiven(kind)) return arguments.next;
  char word[kArgumentBufferSize];
  size_t length = CopyText(word, sizeof word, kind);
  while (length > 0 && IsBlankAt(word + length - 1)) word[--length] = 0;
  ClearScore(word);
  return arguments.next;
}

// LoadVMT(x): reads its argument and does nothing else.
const char* CommandLoadVMT(CommandContext& context) {
  CommandArguments arguments;
  ReadCommandArguments(context, &arguments);
  return arguments.next;
}

}  // namespace vm
