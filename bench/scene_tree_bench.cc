// Object bookkeeping at scale: creating 10 000 named colour planes under one
// parent and deleting them again, by one pattern and one by one, and the
// heap each object takes besides its pixels. The goals are absolute (no
// peer): 100 ms for the whole create-and-delete, 4 KB per object.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "render/compose.h"
#include "render/picture.h"
#include "render/surface.h"
#include "scene/scene_layout.h"
#include "scene/scene_tree.h"

namespace vm {
namespace {

constexpr int kOwner = 7;
constexpr int kObjects = 10000;
constexpr int kPlane = 16;

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (int i = 0; i < kObjects; ++i) names.push_back("plane" + std::to_string(i));
  return names;
}

// What the colour-plane command leaves behind: a named object showing its
// own colour picture, placed and projected.
void CreatePlanes(const std::vector<std::string>& names) {
  SceneGuard guard;
  int i = 0;
  for (const std::string& name : names) {
    SceneObject* o = CreateObject(kOwner, name.c_str());
    o->own_surface = SurfaceFromColour(kPlane, kPlane, 0x204080, 255);
    o->surface = o->own_surface.get();
    o->surface->clip = &o->area->bytes4;
    o->x = (i * 37) % 736;
    o->y = (i * 53) % 536;
    o->draw_slot() = SlotRoutine::kPictureDraw;
    ProjectObject(o);
    ++i;
  }
}

void Prepare() {
  ResetSceneTree();
  RegisterProcessRoot(kOwner);
}

void CreateAndDeleteByPattern(benchmark::State& state) {
  const std::vector<std::string> names = Names();
  for (auto _ : state) {
    Prepare();
    CreatePlanes(names);
    DeleteMatching(kOwner, "*");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

// Each deleted by its own command, oldest first (the worst order for a
// plain list), or in a shuffled order (deletes from the middle of the lists).
void CreateAndDeleteOneByOne(benchmark::State& state, bool shuffled) {
  const std::vector<std::string> names = Names();
  std::vector<std::string> order = names;
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(19));
  for (auto _ : state) {
    Prepare();
    CreatePlanes(names);
    for (const std::string& name : order) DeleteMatching(kOwner, name.c_str());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

void PrintBookkeeping() {
  const std::vector<std::string> names = Names();
  Prepare();
  malloc_trim(0);
  const size_t before = mallinfo2().uordblks;
  CreatePlanes(names);
  const size_t after = mallinfo2().uordblks;
  size_t pixels = 0;
  {
    SceneGuard guard;
    for (SceneObject* o = TopLevelObjects(kOwner); o; o = o->next_sibling) {
      const Picture* p = o->surface->picture;
      pixels += static_cast<size_t>(p->buffer_width) * (p->buffer_height + 2) * 4;
    }
  }
  DeleteMatching(kOwner, "*");
  const double per_object = (static_cast<double>(after - before) - static_cast<double>(pixels)) / kObjects;
  std::printf("\nbookkeeping per %dx%d colour plane besides its pixels: %.0f bytes (goal <= 4096) %s\n", kPlane,
              kPlane, per_object, per_object <= 4096 ? "ok" : "ABOVE GOAL");
  std::printf("goal: the create-and-delete of %d objects <= 100 ms\n", kObjects);
}

}  // namespace
}  // namespace vm

int main(int argc, char** argv) {
  using namespace vm;
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("tree/create_delete_10000/pattern", CreateAndDeleteByPattern)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tree/create_delete_10000/one_by_one", CreateAndDeleteOneByOne, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tree/create_delete_10000/one_by_one_shuffled", CreateAndDeleteOneByOne, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  PrintBookkeeping();
  benchmark::Shutdown();
  return 0;
}
