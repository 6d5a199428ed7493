// The display's hot loops against peers on the same pixels in the same run,
// one core: the two software full-screen scalers (800 x 600 -> 1440 x 1080)
// against pixman's nearest and bilinear scaling of the same frame, and
// ClearFrame against memset of the same buffer; memcpy of the target bytes
// is the bandwidth anchor. The closing table gives each peer's time divided
// by ours, for the instruction set the engine chooses here, from interleaved
// repetitions of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "render/frame.h"
#include "render/screen_scaler.h"
#include "render/simd_level.h"
#include "ratio_reporter.h"

#if VM_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace vm {
namespace {

// Both axes grow by the same factor: 1440 / 800 = 1080 / 600 = 1.8. One target pixel therefore
// advances 5/9 of a source pixel, so nearest scaling repeats some source pixels twice and others
// once.
constexpr int kW = 1440, kH = 1080;

// The pixels shared by the engine's cases and pixman's. The frame has two rows beyond
// kFrameHeight; the constructor's loop stops before them, so they stay zero.
struct Buffers {
  std::vector<uint32_t> frame = std::vector<uint32_t>(kFrameWidth * (kFrameHeight + 2), 0);
  std::vector<uint32_t> target = std::vector<uint32_t>(static_cast<size_t>(kW) * kH, 0);
  Buffers() {
    // A fixed seed gives the same pixels in every run. The random value fills all 32 bits, so the
    // top byte of a pixel varies as well.
    std::mt19937 rng(7);
    for (size_t i = 0; i < static_cast<size_t>(kFrameWidth) * kFrameHeight; ++i) frame[i] = rng();
  }
};

// Built on the first call and kept until the program exits, which lets pixman images and jobs hold
// raw pointers into it. Several cases write the same target, so its contents mean nothing from one
// case to the next.
Buffers& Shared() {
  static Buffers b;
  return b;
}

using Scaler = void (*)(const ScalerJob&);

// Times one scaler called straight through its pointer. The level is used only for the check,
// which has to come before the call because the processor may lack the scaler's instructions; the
// selected level is left as it was.
void Scale(benchmark::State& state, Scaler scaler, SimdLevel level) {
  if (!SimdLevelSupported(level)) {
    state.SkipWithError("level not supported here");
    return;
  }
  Buffers& b = Shared();
  ScalerJob job{b.frame.data(), b.target.data(), kW, kW, kH, Rect{0, 0, kFrameWidth, kFrameHeight}};
  for (auto _ : state) {
    scaler(job);
    // Makes the compiler assume that memory is read here, so the stores of each pass can't be
    // dropped or merged with the next.
    benchmark::ClobberMemory();
  }
  // One pass writes 1440 * 1080 * 4 = 6,220,800 bytes. The product is taken in 64 bits, since 346
  // passes would already exceed a 32-bit int.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}

void MemcpyTarget(benchmark::State& state) {
  Buffers& b = Shared();
  // Filled before the loop, so the first touch of its pages isn't timed.
  std::vector<uint32_t> source(b.target.size(), 1);
  for (auto _ : state) {
    std::memcpy(b.target.data(), source.data(), source.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}

// ClearFrame takes no level, so it is set through SetSimdLevelForTesting instead. It isn't put
// back here: main selects the best level again before the closing table.
void Clear(benchmark::State& state, SimdLevel level) {
  if (!SetSimdLevelForTesting(level)) {
    state.SkipWithError("level not supported here");
    return;
  }
  for (auto _ : state) {
    ClearFrame();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameStride * kFrameRows * 4);
}

void MemsetFrame(benchmark::State& state) {
  FrameView f = AcquireFrame();
  // The same stride * rows * 4 bytes that Clear reports, so the two throughputs can be compared
  // directly.
  const size_t bytes = static_cast<size_t>(kFrameStride) * kFrameRows * 4;
  for (auto _ : state) {
    std::memset(f.pixels, 0, bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

#if VM_HAVE_PIXMAN
// Plain pointers without a destructor: copying the struct shares the images and releases nothing.
struct PixmanScale {
  pixman_image_t* src = nullptr;
  pixman_image_t* dst = nullptr;
};

// Wraps existing pixels in pixman images. pixman keeps the pointers and doesn't copy the pixels,
// so both buffers must outlive the images.
PixmanScale MakePixmanScale(pixman_filter_t filter) {
  Buffers& b = Shared();
  PixmanScale scale;
  PixmanScale* c = &scale;
  c->src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kFrameWidth, kFrameHeight, b.frame.data(), kFrameWidth * 4);
  // Static because the image returned keeps pointing at it. Nearest writes the engine's own target
  // instead, and bilinear writes this one.
  static std::vector<uint32_t> target(static_cast<size_t>(kW) * kH);
  c->dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                    filter == PIXMAN_FILTER_NEAREST ? b.target.data() : target.data(), kW * 4);
  pixman_transform_t t;
  // pixman's transform maps target positions back to the source, so the factor is 800 / 1440 =
  // 0.5556 and not 1.8. In 16.16 fixed point that is 36408.
  pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(kFrameWidth) / kW),
                              pixman_double_to_fixed(static_cast<double>(kFrameHeight) / kH));
  pixman_image_set_transform(c->src, &t);
  pixman_image_set_filter(c->src, filter, nullptr, 0);
  return scale;
}

void PixmanScaleRun(benchmark::State& state, PixmanScale* c) {
  for (auto _ : state) {
    // SRC replaces the target without blending, so the random top bytes of the source don't change
    // the work into a composite.
    pixman_image_composite32(PIXMAN_OP_SRC, c->src, nullptr, c->dst, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}
#endif

}  // namespace
}  // namespace vm

int main(int argc, char** argv) {
  using namespace vm;
  benchmark::Initialize(&argc, argv);
  // Taken before any benchmark runs, because the Clear cases change the level.
  const SimdLevel best = SelectSimdLevel();

  struct Variant {
    SimdLevel level;
    Scaler nearest, bilinear;
  } variants[] = {
      {SimdLevel::kScalar, ScaleNearestScalar, ScaleBilinearScalar},
      {SimdLevel::kSse2, ScaleNearestSse2, ScaleBilinearSse2},
      {SimdLevel::kAvx2, ScaleNearestAvx2, ScaleBilinearAvx2},
  };
  for (const Variant& v : variants) {
    // Listing the pointers for each level is harmless; only calling one needs the instructions, so
    // levels the processor lacks are never registered.
    if (!SimdLevelSupported(v.level)) continue;
    const std::string l = SimdLevelName(v.level);
    benchmark::RegisterBenchmark(("engine/nearest/" + l).c_str(), Scale, v.nearest, v.level)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("engine/bilinear/" + l).c_str(), Scale, v.bilinear, v.level)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("engine/clear_frame/" + l).c_str(), Clear, v.level)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("peer/memcpy_target", MemcpyTarget)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("peer/memset_frame", MemsetFrame)->Unit(benchmark::kMicrosecond);
#if VM_HAVE_PIXMAN
  // The images live for the whole run.
  static PixmanScale nearest = MakePixmanScale(PIXMAN_FILTER_NEAREST);
  static PixmanScale bilinear = MakePixmanScale(PIXMAN_FILTER_BILINEAR);
  benchmark::RegisterBenchmark("peer/pixman_nearest", PixmanScaleRun, &nearest)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("peer/pixman_bilinear", PixmanScaleRun, &bilinear)->Unit(benchmark::kMicrosecond);
#endif

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The last Clear case may have left a lower level selected, and ClearFrame is measured again
  // below.
  SetSimdLevelForTesting(best);

  const std::string l = SimdLevelName(best);
  std::printf("\nengine (%s) and peer interleaved; median peer / engine time (lowest .. highest)\n", l.c_str());
  // The scalar scalers are the fallback if no entry of the table matches best.
  Scaler best_nearest = ScaleNearestScalar, best_bilinear = ScaleBilinearScalar;
  for (const Variant& v : variants) {
    if (v.level == best) {
      best_nearest = v.nearest;
      best_bilinear = v.bilinear;
    }
  }
  Buffers& b = Shared();
  const ScalerJob job{b.frame.data(), b.target.data(), kW, kW, kH, Rect{0, 0, kFrameWidth, kFrameHeight}};
  // The inner closure copies the scaler but refers to main's job, so it must not outlive main's
  // scope.
  auto scale = [&job](Scaler scaler) {
    return [&job, scaler] {
      scaler(job);
      benchmark::ClobberMemory();
    };
  };
  static std::vector<uint32_t> source(b.target.size(), 1);
  auto memcpy_target = [&b] {
    std::memcpy(b.target.data(), source.data(), source.size() * 4);
    benchmark::ClobberMemory();
  };
#if VM_HAVE_PIXMAN
  auto pixman = [](PixmanScale* c) {
    return [c] {
      pixman_image_composite32(PIXMAN_OP_SRC, c->src, nullptr, c->dst, 0, 0, 0, 0, 0, 0, kW, kH);
      benchmark::ClobberMemory();
    };
  };
  Interleaved::PrintSpeedup("nearest 800x600 -> 1440x1080 vs pixman",
                            Interleaved::Run(scale(best_nearest), pixman(&nearest)), 1.0);
  Interleaved::PrintSpeedup("bilinear 800x600 -> 1440x1080 vs pixman",
                            Interleaved::Run(scale(best_bilinear), pixman(&bilinear)), 1.0);
#endif
  // The memset closure reads f by reference, so f has to stay in scope and the frame is released
  // only after the last measurement.
  FrameView f = AcquireFrame();
  const size_t bytes = static_cast<size_t>(kFrameStride) * kFrameRows * 4;
  Interleaved::PrintSpeedup("ClearFrame vs memset",
                            Interleaved::Run(
                                [] {
                                  ClearFrame();
                                  benchmark::ClobberMemory();
                                },
                                [&f, bytes] {
                                  std::memset(f.pixels, 0, bytes);
                                  benchmark::ClobberMemory();
                                }),
                            0);
  // Both sides write 6,220,800 bytes, but memcpy also reads that many while the scaler reads a
  // frame of 1,920,000. The result is therefore printed without a goal.
  Interleaved::PrintSpeedup("nearest vs memcpy of the target", Interleaved::Run(scale(best_nearest), memcpy_target),
                            0);
  ReleaseFrame();
  benchmark::Shutdown();
  return 0;
}
