/*
 * Builds, at compile time, an array of handlers indexed by command id and hands it out by
 * reference. The rows come from an included list through the VM_HANDLER macro, and a command with
 * no row or with two stops the build.
 */
#include "commands/command_table.h"

#include "commands/command_handlers.h"

namespace vm {
namespace {

struct HandlerRow {
  CommandId id;
  CommandHandler handler;
};

constexpr HandlerRow kRows[] = {
#define VM_HANDLER(name, handler) {CommandId::k##name, handler},
#include "commands/command_table.inc"
#undef VM_HANDLER
};

// Every command of the vocabulary has exactly one row.
constexpr bool EveryCommandOnce() {
  int seen[kCommandCount] = {};
  for (const HandlerRow& row : kRows) ++seen[static_cast<int>(row.id)];
  for (int count : seen) {
    if (count != 1) return false;
  }
  return true;
}
static_assert(sizeof kRows / sizeof kRows[0] == kCommandCount && EveryCommandOnce(),
              "every command of script/command_vocabulary.inc needs one row in commands/command_table.inc");

constexpr CommandHandlerTable BuildTable() {
  // Entries start empty; the check above ensures each is assigned once, so the order of rows does
  // not matter.
  CommandHandlerTable table{};
  for (const HandlerRow& row : kRows) table[static_cast<int>(row.id)] = row.handler;
  return table;
}
constexpr CommandHandlerTable kHandlers = BuildTable();

}  // namespace

const CommandHandlerTable& CommandHandlers() { return kHandlers; }

}  // namespace vm
