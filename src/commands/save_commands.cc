// Save(slot), Load(slot) and DeleteSaveFile(slot).
#include "commands/command_handlers.h"
#include "core/script_text.h"
#include "script/script_host.h"
#include "script/script_types.h"
#include "slots/save_slots.h"

namespace vm {

// Save(slot): a load continues with the statement after the Save, so the
// block's resume point is moved past it while the script state is taken.
const char* CommandSave(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const int slot = ReadInteger(arguments.values[0]);
  Host().SetCursorShape(CursorShape::Wait);
  const char* resume = nullptr;
  if (context.block) {
    resume = context.block->saved_cursor;
    context.block->saved_cursor = arguments.next;
  }
  const bool saved = SaveSlot(slot);
  if (context.block) context.block->saved_cursor = resume;
  if (saved) Host().SetCursorShape(CursorShape::Arrow);
  return arguments.next;
}

// Load(slot): the main thread loads; this script ends with the game it
// belongs to.
const char* CommandLoad(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  RequestSlotLoad(ReadInteger(arguments.values[0]));
  return arguments.next;
}

const char* CommandDeleteSaveFile(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  Host().SetCursorShape(CursorShape::Wait);
  DeleteSlot(ReadInteger(arguments.values[0]));
  Host().SetCursorShape(CursorShape::Arrow);
  return arguments.next;
}

}  // namespace vm
