// Loads and indexes arbitrary script text, then offers every position of
// every block body to the dispatcher and the tokenizer, as the interpreter
// would. Includes named "self..." load the same text again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "script/dispatch.h"
#include "script/parser.h"
#include "script/script_io.h"
#include "script/script_types.h"
#include "script/variables.h"

namespace {
const uint8_t* g_data;
size_t g_size;

bool ReadSelf(const char* path, std::vector<char>* out) {
  if (std::strncmp(path, "self", 4) != 0) return false;
  out->assign(reinterpret_cast<const char*>(g_data), reinterpret_cast<const char*>(g_data) + g_size);
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  g_data = data;
  g_size = size;
  vm::SetScriptFileReader(&ReadSelf);
  vm::ClearTable(vm::VariableTable::kLocal);
  vm::ClearTable(vm::VariableTable::kGlobal);

  vm::InstallCommandHandlers(&vm::CommandHandlers());
  vm::ScriptProcess process;
  if (vm::LoadScriptText(&process, "fuzz.txt", reinterpret_cast<const char*>(data), size) < 0) return 0;

  size_t budget = 1 << 16;  // positions offered per input
  for (size_t b = 0; b < process.blocks.size() && budget; ++b) {
    vm::ScriptBlock* block = process.blocks[b].get();
    for (const char* p = block->body_start; p <= block->body_end && *p && budget; ++p, --budget) {
      if (const char* to = block->jump_table.Find(p)) {
        if (to < p) __builtin_trap();  // regions run forward
      }
      vm::DispatchResult r = vm::DispatchCommand(block, &process, p);
      if (r.cursor < p) __builtin_trap();
      if (vm::IsExpressionStart(*p)) {
        char text[vm::kArgumentBufferSize];
        const char* after = vm::CollectStatement(p, block->body_end, text);
        if (after < p || std::strlen(text) > 511) __builtin_trap();
      }
    }
    for (const vm::TextEntry* e : block->entries) {
      if (e->text_end < e->text) __builtin_trap();
    }
  }
  return 0;
}
