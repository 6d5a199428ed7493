// The effect part of a frames record read back onto the effect a load has
// started again (and onto an object that runs none, as a slot's check does):
// the first byte picks the effect, the rest is its own record. Whatever is
// accepted is stepped and drawn for a while, saved again and read back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "core/engine_state.h"
#include "render/picture.h"
#include "scene/effect.h"
#include "scene/scene_draw.h"
#include "scene/scene_state.h"
#include "scene/scene_tree.h"
#include "script/dispatch.h"
#include "script/script_types.h"
#include "script/variables.h"

namespace {

constexpr int kOwner = 7;

struct Effect {
  const char* name;
  bool own_object;  // made by CreateEffect, else drawn on a picture
};
constexpr Effect kEffects[] = {
    {"Rain", true},       {"Drop", true},       {"FloatBubble", true}, {"LookupRain", true},
    {"NegaPosi", false},  {"Monochrome", false}, {"Sepia", false},     {"MeloxaBlue", false},
    {"Mosaic", false},    {"LowWave", false},   {"MiddleWave", false}, {"HighWave", false},
    {"SuperWave", false}, {"Spiral", false},    {"SoftSplit", false},  {"Split", false},
    {"HardSplit", false}, {"TurnOver", false},  {"Ripple", false},
};

void Run(vm::ScriptBlock* block, vm::ScriptProcess* process, const std::string& line) {
  vm::DispatchCommand(block, process, line.c_str());
}

vm::SceneObject* Find(const char* name) {
  vm::SceneGuard guard;
  return vm::FindObjectFor(kOwner, name);
}

// n steps of the effect, and the frame drawn after every fourth (drawing
// is what takes the time).
void Frames(vm::SceneObject* o, int n) {
  for (int i = 1; i <= n; ++i) {
    {
      vm::SceneGuard guard;
      const uint32_t now = o->last_update + 33;
      const int r = vm::RunEffectSlot(o, now);
      if (r <= 0 && r != -6) o->effect_slot = static_cast<int32_t>(vm::SlotRoutine::kIdle);
      o->last_update = now;
    }
    if (i % 4 == 0) vm::RedrawAll();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 14) return 0;
  const Effect& effect = kEffects[data[0] % (sizeof kEffects / sizeof kEffects[0])];
  const bool skipped = (data[0] & 0x80) != 0;  // onto an object that runs no effect
  vm::SetDecodePixelLimit(1 << 16);
  vm::SetEngineState(vm::kStateRunning);
  vm::ClearTable(vm::VariableTable::kLocal);
  vm::ResetSceneTree();
  vm::RegisterProcessRoot(kOwner);
  vm::InstallCommandHandlers(&vm::CommandHandlers());
  vm::ScriptProcess process;
  process.id = kOwner;
  vm::ScriptBlock block;
  block.kind = vm::kBlockChapter;

  const std::string name(effect.name);
  if (skipped) {
    Run(&block, &process, "CreateColor(\"e\",1,0,0,64,48,RED);");
  } else if (effect.own_object) {
    Run(&block, &process, "CreateEffect(\"e\",5,0,0,160,120,\"" + name + "\");");
  } else {
    Run(&block, &process, "CreateColor(\"e\",1,10,10,64,48,RED);");
    Run(&block, &process, "DrawEffect(\"e\",500,\"" + name + "\",0,1000,NULL);");
  }
  vm::SceneObject* o = Find("e");
  if (o) {
    std::vector<uint8_t> record = {1, 0, 0, 0};
    record.insert(record.end(), name.begin(), name.end());
    record.insert(record.end(), 4, 0);
    record.insert(record.end(), data + 1, data + size);
    long used;
    {
      vm::SceneGuard guard;
      used = vm::LoadEffectRecord(o, record.data(), record.size());
    }
    if (used > static_cast<long>(record.size())) __builtin_trap();
    if (used >= 0) {
      Frames(o, 12);
      std::vector<uint8_t> again;
      {
        vm::SceneGuard guard;
        vm::SaveEffectRecord(*o, &again);
        if (vm::LoadEffectRecord(o, again.data(), again.size()) != static_cast<long>(again.size())) __builtin_trap();
      }
      Frames(o, 4);
    }
  }
  vm::RemoveProcessRoot(kOwner);
  vm::ResetSceneTree();
  return 0;
}
