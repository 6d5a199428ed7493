// Evaluates arbitrary expression text: the input is cut into statements by
// the tokenizer and each is evaluated in turn, so that assignments made by
// one are read by the next.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "script/dispatch.h"
#include "script/expression.h"
#include "script/script_io.h"
#include "script/script_types.h"
#include "script/variables.h"

namespace {
bool ReadNothing(const char*, std::vector<char>*) { return false; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  vm::SetScriptFileReader(&ReadNothing);
  vm::ClearTable(vm::VariableTable::kLocal);
  vm::ClearTable(vm::VariableTable::kGlobal);
  static vm::ScriptBlock block;
  std::strcpy(block.object_prefix, "win");

  std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  const char* p = text.c_str();
  const char* end = p + std::strlen(p);
  while (p < end) {
    char statement[vm::kArgumentBufferSize];
    const char* next = vm::CollectStatement(p, nullptr, statement);
    if (next == p) ++next;  // a '{' ends a statement without consuming it
    char value[vm::kExpressionTextSize];
    vm::Evaluate(&block, statement, value);
    if (std::strlen(value) >= vm::kExpressionTextSize) __builtin_trap();
    p = next;
  }
  // The whole input as one text too (longer than any statement).
  vm::Evaluate(&block, text.c_str());
  return 0;
}
