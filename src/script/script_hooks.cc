// The registrable hooks of the script core.
#include "script/script_hooks.h"

#include <atomic>

namespace vm {
namespace {
// Each hook is one atomic function pointer, which a setter replaces and a caller loads once into a
// local, so that clearing a hook between the test and the call cannot lead to a call through null.
std::atomic<ReadMarkLookup> g_read_mark{nullptr};
std::atomic<ScriptQueryHook> g_queries[static_cast<int>(ScriptQuery::kCount)] = {};
std::atomic<SaveGlobalsHook> g_save_globals{nullptr};
}  // namespace

void SetReadMarkLookup(ReadMarkLookup lookup) { g_read_mark.store(lookup); }

int LookUpReadMark(const char* file_base_name, const char* block_name) {
  ReadMarkLookup lookup = g_read_mark.load();
  return lookup ? lookup(file_base_name, block_name) : 0;
}

void SetScriptQueryHook(ScriptQuery query, ScriptQueryHook hook) {
  int i = static_cast<int>(query);
  if (i >= 0 && i < static_cast<int>(ScriptQuery::kCount)) g_queries[i].store(hook);
}

double RunScriptQuery(ScriptQuery query, const char* text, double number, const ScriptBlock* block) {
  int i = static_cast<int>(query);
  if (i < 0 || i >= static_cast<int>(ScriptQuery::kCount)) return 0;
  ScriptQueryHook hook = g_queries[i].load();
  // The hook gets "" for a null text, while block is passed on as it came, null included.
  return hook ? hook(text ? text : "", number, block) : 0;
}

void SetSaveGlobalsHook(SaveGlobalsHook hook) { g_save_globals.store(hook); }

bool SaveGlobalVariables() {
  SaveGlobalsHook hook = g_save_globals.load();
  // Unlike the two lookups above, an absent hook counts as success here.
  return hook ? hook() : true;
}

}  // namespace vm
