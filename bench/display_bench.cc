// Full-screen software scalers (800 x 600 -> 1440 x 1080), beside a memcpy
// of the same target bytes as the bandwidth anchor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/system.h"
#include "render/screen_scaler.h"

namespace {

constexpr int kW = 1440, kH = 1080;

struct Buffers {
  std::vector<uint32_t> frame = std::vector<uint32_t>(800 * 602, 0);
  std::vector<uint32_t> target = std::vector<uint32_t>(kW * kH, 0);
  Buffers() {
    std::mt19937 rng(7);
    for (size_t i = 0; i < 800 * 600; ++i) frame[i] = rng();
  }
};

Buffers& Shared() {
  static Buffers b;
  return b;
}

void Scale(benchmark::State& state, void (*scaler)(const vm::ScalerJob&), bool needs_avx2) {
  if (needs_avx2 && !vm::DetectCpuFeatures().avx2) {
    state.SkipWithError("no AVX2");
    return;
  }
  Buffers& b = Shared();
  vm::ScalerJob job{b.frame.data(), b.target.data(), kW, kW, kH, vm::Rect{0, 0, 800, 600}};
  for (auto _ : state) {
    scaler(job);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}

void BM_MemcpyTarget(benchmark::State& state) {
  Buffers& b = Shared();
  std::vector<uint32_t> source(b.target.size(), 1);
  for (auto _ : state) {
    std::memcpy(b.target.data(), source.data(), source.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}

BENCHMARK(BM_MemcpyTarget);
BENCHMARK_CAPTURE(Scale, nearest_scalar, vm::ScaleNearestScalar, false);
BENCHMARK_CAPTURE(Scale, nearest_sse2, vm::ScaleNearestSse2, false);
BENCHMARK_CAPTURE(Scale, nearest_avx2, vm::ScaleNearestAvx2, true);
BENCHMARK_CAPTURE(Scale, bilinear_scalar, vm::ScaleBilinearScalar, false);
BENCHMARK_CAPTURE(Scale, bilinear_sse2, vm::ScaleBilinearSse2, false);
BENCHMARK_CAPTURE(Scale, bilinear_avx2, vm::ScaleBilinearAvx2, true);

}  // namespace

BENCHMARK_MAIN();
