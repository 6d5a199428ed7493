// Runs arbitrary lines of object and property commands against one scene
// (names, patterns, aliases, placement texts, sizes, filter words) and
// checks after each line that the tree and the draw list still agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/picture.h"
#include "scene/scene_draw.h"
#include "scene/scene_state.h"
#include "scene/scene_tree.h"
#include "commands/command_table.h"
#include "script/dispatch.h"
#include "script/script_types.h"
#include "script/variables.h"

namespace {

constexpr int kOwner = 7;

// Commands that read or write files (or are not the scene's) stay out.
const char* const kAllowed[] = {
    "CreateName(", "CreateChoice(", "CreateColor(", "CreateWindow(", "CreateCamera(", "LoadColor(",
    "Delete(", "Disable(", "Request(", "SetAlias(", "SetChip(", "SetVertex(", "SetShade(", "SetTone(",
    "SetImage(", "SetComposite(", "SetBlur(", "SetNextFocus(",
};

bool Allowed(const std::string& line) {
  for (const char* c : kAllowed) {
    if (line.compare(0, std::strlen(c), c) == 0) return true;
  }
  return false;
}

void Check(const vm::SceneObject* o, const vm::SceneObject* parent, size_t* seen) {
  for (const vm::SceneObject* c = o; c; c = c->next_sibling) {
    if (c->parent != parent) __builtin_trap();
    if (c->next_sibling && c->next_sibling->prev_sibling != c) __builtin_trap();
    ++*seen;
    Check(c->first_child, c, seen);
  }
}

void CheckTree() {
  vm::SceneGuard guard;
  size_t seen = 0;
  for (auto& root : vm::SceneGlobals().roots) Check(root->root.first_child, &root->root, &seen);
  if (seen != vm::FamilyList(vm::kSceneFamily).entries.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 13) return 0;
  vm::SetDecodePixelLimit(1 << 16);
  vm::ClearTable(vm::VariableTable::kLocal);
  vm::ResetSceneTree();
  vm::RegisterProcessRoot(kOwner);
  vm::InstallCommandHandlers(&vm::CommandHandlers());
  vm::ScriptProcess process;
  process.id = kOwner;
  vm::ScriptBlock block;
  block.kind = vm::kBlockChapter;
  std::strcpy(block.object_prefix, "s");
  vm::CreateObject(kOwner, "s");

  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    line = line.c_str();  // up to the first NUL
    if (!Allowed(line)) continue;
    vm::DispatchCommand(&block, &process, line.c_str());
    CheckTree();
  }
  vm::StartClocks();
  vm::RedrawAll();
  vm::RemoveProcessRoot(kOwner);
  CheckTree();
  if (!vm::FamilyList(vm::kSceneFamily).entries.empty()) __builtin_trap();
  return 0;
}
