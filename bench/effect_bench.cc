// The effects' hot paths against a memcpy of the 800 x 600 frame in the
// same run: each colour filter's pass from the frame into its picture (at
// every SIMD level), Mosaic's block averaging (every level), Ripple's recomputation of an
// 800 x 600 picture (goal 4 ms, a eighth of its 32 ms cadence), and one
// Drop redraw of 256 particles.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "render/compose_kernels.h"
#include "render/frame.h"
#include "render/picture.h"
#include "render/simd_level.h"
#include "scene/effect.h"
#include "scene/effect_internal.h"
#include "scene/scene_layout.h"
#include "scene/scene_tree.h"
#include "ratio_reporter.h"

namespace vm {
namespace {

constexpr int kOwner = 9;
constexpr int kW = 800, kH = 600;

PicturePtr PatternPicture() {
  PicturePtr p = AllocatePicture(kW, kH);
  p->format = kFormatJpeg;
  p->width = kW;
  p->height = kH;
  BuildRowTable(p.get());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) p->rows[y][x] = 0xFF000000u | (x * 7u & 0xFF) << 16 | (y * 3u & 0xFF) << 8 | ((x + y) & 0xFF);
  return p;
}

std::vector<uint32_t>& FrameCopy() {
  static std::vector<uint32_t> frame = [] {
    std::vector<uint32_t> f(static_cast<size_t>(kW) * kH);
    for (size_t i = 0; i < f.size(); ++i) f[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    return f;
  }();
  return frame;
}

void Memcpy(benchmark::State& state) {
  std::vector<uint32_t>& src = FrameCopy();
  std::vector<uint32_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::ClobberMemory();
  }
}

// A filter's pass: every frame row recoloured into the effect picture's row.
void Filter(benchmark::State& state, SimdLevel level, int tone) {
  SetSimdLevelForTesting(level);
  const kernels::Kernels& k = kernels::ActiveKernels();
  std::vector<uint32_t>& src = FrameCopy();
  PicturePtr picture = AllocatePicture(kW, kH);
  BuildRowTable(picture.get());
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) k.filter[tone](picture->rows[y], src.data() + static_cast<size_t>(y) * kW, kW);
    benchmark::ClobberMemory();
  }
}

// One object with an effect, stepped as the update pass steps it.
struct EffectObject {
  SceneObject* object = nullptr;
  PicturePtr picture;
};

EffectObject Make(const char* name, const EffectRequest& request, bool with_picture) {
  EffectObject e;
  ResetSceneTree();
  RegisterProcessRoot(kOwner);
  SceneGuard guard;
  e.object = CreateObject(kOwner, name);
  if (with_picture) {
    e.picture = PatternPicture();
    e.object->own_surface = SurfaceForPicture(e.picture.get());
    e.object->surface = e.object->own_surface.get();
    ProjectObject(e.object);
  }
  EffectRequest r = request;
  r.area = e.object->area;
  const char* why = nullptr;
  if (!StartEffect(e.object, r, &why)) std::fprintf(stderr, "%s did not start: %s\n", name, why ? why : "?");
  return e;
}

// Steps the effect `ms` later each time, so that every call redraws.
void StepEvery(benchmark::State& state, EffectObject& e, uint32_t ms) {
  SceneObject* o = e.object;
  for (auto _ : state) {
    SceneGuard guard;
    const uint32_t now = o->last_update + ms;
    benchmark::DoNotOptimize(RunEffectSlot(o, now));
    o->last_update = now;
  }
  SceneGuard guard;
  DeleteObject(kOwner, o);
}

void Ripple(benchmark::State& state, SimdLevel level) {
  SetSimdLevelForTesting(level);
  EffectRequest r;
  r.name = "Ripple";
  r.time = 100000000;
  r.from = r.to = 1000;
  EffectObject e = Make("ripple", r, true);
  StepEvery(state, e, 33);
}

// One rebuild of an 800 x 600 picture per step, the block size going
// round 2 .. 60 (what Mosaic does each time its size changes).
void Mosaic(benchmark::State& state, SimdLevel level) {
  SetSimdLevelForTesting(level);
  PicturePtr untouched = PatternPicture(), working = PatternPicture();
  std::vector<uint32_t> sums;
  int s = 2;
  for (auto _ : state) {
    MosaicBlocks(*untouched, working.get(), s, &sums);
    s = s == 60 ? 2 : s + 1;
    benchmark::ClobberMemory();
  }
}

void Drop(benchmark::State& state, SimdLevel level) {
  SetSimdLevelForTesting(level);
  EffectRequest r;
  r.name = "Drop";
  r.width = kW;
  r.height = kH;
  EffectObject e = Make("drop", r, false);
  StepEvery(state, e, 43);
}

}  // namespace
}  // namespace vm

int main(int argc, char** argv) {
  using namespace vm;
  benchmark::Initialize(&argc, argv);
  SetEngineState(kStateRunning);  // the effects' clocks advance only while the game runs
  const SimdLevel best = SelectSimdLevel();
  static const char* kFilters[4] = {"Monochrome", "Sepia", "MeloxaBlue", "NegaPosi"};  // tone order
  benchmark::RegisterBenchmark("peer/memcpy_frame", Memcpy)->Unit(benchmark::kMicrosecond);
  std::vector<std::string> names;
  for (SimdLevel level : {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2}) {
    if (level > best) continue;
    for (int tone = 0; tone < 4; ++tone) {
      names.push_back(std::string("filter/") + kFilters[tone] + "/" + SimdLevelName(level));
      benchmark::RegisterBenchmark(names.back().c_str(), Filter, level, tone)->Unit(benchmark::kMicrosecond);
    }
  }
  const std::string level = SimdLevelName(best);
  for (SimdLevel l : {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2}) {
    if (l > best) continue;
    names.push_back(std::string("mosaic/800x600/") + SimdLevelName(l));
    benchmark::RegisterBenchmark(names.back().c_str(), Mosaic, l)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark(("ripple/800x600/" + level).c_str(), Ripple, best)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("drop/256/" + level).c_str(), Drop, best)->Unit(benchmark::kMicrosecond);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ncolour filters over the 800 x 600 frame against a memcpy of it\n");
  for (int tone = 0; tone < 4; ++tone) {
    const std::string name = std::string("filter/") + kFilters[tone] + "/" + level;
    reporter.PrintCost(name + " vs memcpy", name, "peer/memcpy_frame", 1.5);
  }
  std::printf("\none step of each, against a memcpy of the frame\n");
  for (SimdLevel l : {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2}) {
    if (l > best) continue;
    const std::string name = std::string("mosaic/800x600/") + SimdLevelName(l);
    reporter.PrintCost(name + " vs memcpy", name, "peer/memcpy_frame", 0);
  }
  reporter.PrintCost("drop/256/" + level + " vs memcpy", "drop/256/" + level, "peer/memcpy_frame", 0);
  reporter.PrintCost("ripple/800x600/" + level + " vs memcpy", "ripple/800x600/" + level, "peer/memcpy_frame", 0);
  reporter.PrintTime("ripple/800x600/" + level + " recomputation", "ripple/800x600/" + level, 4000);
  benchmark::Shutdown();
  return 0;
}
