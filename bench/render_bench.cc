// Compositing speed against pixman (and memcpy) on the same pixels in the
// same run, one core. The test picture is a full-frame anti-aliased sprite:
// about 45 % of its pixels transparent, 25 % opaque, the rest in between.
// Each line of the closing table is the peer's time divided by ours.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/compose.h"
#include "render/frame.h"
#include "render/simd_level.h"
#include "ratio_reporter.h"

#if VM_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace vm {
namespace {

constexpr int kW = 800, kH = 600;

// A soft disc: opaque inside, a wide anti-aliased rim, transparent outside,
// with the fractions of the brief's sprite.
PicturePtr MakeSprite(int w, int h, uint16_t format) {
  PicturePtr p = AllocatePicture(w, h);
  p->format = format;
  BuildRowTable(p.get());
  const double scale = std::sqrt(static_cast<double>(w) * h / (kW * kH));
  const double inner = std::sqrt(0.25 * kW * kH / M_PI) * scale, outer = std::sqrt(0.55 * kW * kH / M_PI) * scale;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double r = std::hypot(x - w / 2.0 + 0.5, y - h / 2.0 + 0.5);
      int a = r <= inner ? 255 : r >= outer ? 0 : static_cast<int>(255 * (outer - r) / (outer - inner));
      if (a == 0) {
        p->rows[y][x] = 0;  // as the PNG decoder leaves transparent pixels
        continue;
      }
      const uint32_t colour = static_cast<uint32_t>((x * 255 / w) << 16 | (y * 255 / h) << 8 | ((x ^ y) & 0xFF));
      p->rows[y][x] = static_cast<uint32_t>(a) << 24 | colour;
    }
  }
  return p;
}

void FillBackground(uint32_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
}

struct EngineCase {
  PicturePtr picture;
  SurfacePtr surface;
};

EngineCase Place(PicturePtr picture, int scale) {
  EngineCase c;
  c.picture = std::move(picture);
  c.surface = SurfaceForPicture(c.picture.get());
  SetReferencePoint("left", "top", c.surface->geometry.get(), c.picture->width, c.picture->height);
  c.surface->geometry->scale_x = c.surface->geometry->scale_y = scale;
  ProjectGeometry(nullptr, c.surface->geometry.get(), kGeometryRows, 0, 0);
  return c;
}

void RunEngine(benchmark::State& state, EngineCase* c, SimdLevel level, uint32_t mode, int alpha) {
  if (!SetSimdLevelForTesting(level)) {
    state.SkipWithError("level not supported here");
    return;
  }
  if (mode & kModeSmoothing) c->surface->mode |= kModeSmoothing;
  SelectCompositing(c->surface.get(), mode);
  c->surface->alpha = alpha;
  FrameView f = AcquireFrame();
  FillBackground(f.pixels, static_cast<size_t>(kW) * kH);
  SetDirtyRect(DirtyRect{0, 0, kW, kH});
  for (auto _ : state) {
    ComposeDefault(c->surface.get(), nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

#if VM_HAVE_PIXMAN
struct PixmanCase {
  std::vector<uint32_t> src_bits, mask_bits, dst_bits;
  pixman_image_t* src = nullptr;
  pixman_image_t* mask = nullptr;
  pixman_image_t* dst = nullptr;
  ~PixmanCase() {
    for (pixman_image_t* image : {src, mask, dst}) {
      if (image != nullptr) pixman_image_unref(image);
    }
  }
};

// A premultiplied copy of the picture, and optionally its alpha as an a8 mask.
PixmanCase* MakePixman(const Picture& p, bool alpha_mask) {
  static std::vector<std::unique_ptr<PixmanCase>> cases;  // live for the whole run
  PixmanCase* c = cases.emplace_back(std::make_unique<PixmanCase>()).get();
  c->src_bits.resize(static_cast<size_t>(p.width) * p.height);
  std::vector<uint8_t> a8;
  const int a8_stride = (p.width + 3) & ~3;
  if (alpha_mask) a8.resize(static_cast<size_t>(a8_stride) * p.height);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint32_t px = p.rows[y][x], a = px >> 24;
      uint32_t out = a << 24;
      for (int ch = 0; ch < 24; ch += 8) out |= (((px >> ch) & 0xFF) * a / 255) << ch;
      c->src_bits[static_cast<size_t>(y) * p.width + x] = alpha_mask ? px : out;
      if (alpha_mask) a8[static_cast<size_t>(y) * a8_stride + x] = static_cast<uint8_t>(a);
    }
  }
  c->src = pixman_image_create_bits(PIXMAN_a8r8g8b8, p.width, p.height, c->src_bits.data(), p.width * 4);
  if (alpha_mask) {
    c->mask_bits.resize(a8.size() / 4 + 1);
    std::memcpy(c->mask_bits.data(), a8.data(), a8.size());
    c->mask = pixman_image_create_bits(PIXMAN_a8, p.width, p.height, c->mask_bits.data(), a8_stride);
  }
  c->dst_bits.resize(static_cast<size_t>(kW) * kH);
  FillBackground(c->dst_bits.data(), c->dst_bits.size());
  c->dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, c->dst_bits.data(), kW * 4);
  return c;
}

void RunPixman(benchmark::State& state, PixmanCase* c, pixman_op_t op) {
  for (auto _ : state) {
    pixman_image_composite32(op, c->src, c->mask, c->dst, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
#endif

}  // namespace
}  // namespace vm

int main(int argc, char** argv) {
  using namespace vm;
  benchmark::Initialize(&argc, argv);
  const SimdLevel best = SelectSimdLevel();

  static EngineCase sprite = Place(MakeSprite(kW, kH, kFormatPng), 1000);
  static EngineCase opaque = Place(MakeSprite(kW, kH, kFormatJpeg), 1000);
  static EngineCase scaled = Place(MakeSprite(534, 400, kFormatPng), 1500);
  {
    size_t zero = 0, full = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint32_t a = sprite.picture->rows[y][x] >> 24;
        zero += a == 0;
        full += a == 255;
      }
    }
    std::printf("sprite: %.1f %% transparent, %.1f %% opaque, %.1f %% between; engine level %s\n",
                100.0 * zero / (kW * kH), 100.0 * full / (kW * kH), 100.0 * (kW * kH - zero - full) / (kW * kH),
                SimdLevelName(best));
  }

  for (SimdLevel level : {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2}) {
    if (!SimdLevelSupported(level)) continue;
    const std::string l = SimdLevelName(level);
    benchmark::RegisterBenchmark(("engine/normal/" + l).c_str(), RunEngine, &sprite, level, kModeNormal, 255)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("engine/translucent128/" + l).c_str(), RunEngine, &sprite, level, kModeNormal, 128)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("engine/additive/" + l).c_str(), RunEngine, &sprite, level, kModeAdditive, 255)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("engine/smooth_x1.5/" + l).c_str(), RunEngine, &scaled, level, kModeSmoothNormal, 255)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("engine/opaque_copy/" + l).c_str(), RunEngine, &opaque, level, kModeNormal, 255)
        ->Unit(benchmark::kMicrosecond);
  }

  static std::vector<uint32_t> copy_dst(static_cast<size_t>(kW) * kH);
  benchmark::RegisterBenchmark("peer/memcpy", [](benchmark::State& state) {
    for (auto _ : state) {
      std::memcpy(copy_dst.data(), opaque.picture->pixels, copy_dst.size() * 4);
      benchmark::ClobberMemory();
    }
  })->Unit(benchmark::kMicrosecond);

#if VM_HAVE_PIXMAN
  PixmanCase* over = MakePixman(*sprite.picture, false);
  PixmanCase* translucent = MakePixman(*sprite.picture, false);
  static const pixman_color_t half{0, 0, 0, 0x8080};
  translucent->mask = pixman_image_create_solid_fill(&half);
  PixmanCase* add = MakePixman(*sprite.picture, true);
  PixmanCase* bilinear = MakePixman(*scaled.picture, false);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(1 / 1.5), pixman_double_to_fixed(1 / 1.5));
  pixman_image_set_transform(bilinear->src, &t);
  pixman_image_set_filter(bilinear->src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  benchmark::RegisterBenchmark("peer/pixman_over", RunPixman, over, PIXMAN_OP_OVER)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("peer/pixman_over_mask80", RunPixman, translucent, PIXMAN_OP_OVER)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("peer/pixman_add_a8", RunPixman, add, PIXMAN_OP_ADD)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("peer/pixman_over_bilinear_x1.5", RunPixman, bilinear, PIXMAN_OP_OVER)
      ->Unit(benchmark::kMicrosecond);
#endif

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const std::string b = SimdLevelName(best);
  std::printf("\nratios (peer time / engine time, engine at %s):\n", b.c_str());
  reporter.PrintSpeedup("normal blend vs pixman OVER", "engine/normal/" + b, "peer/pixman_over", 1.5);
  reporter.PrintSpeedup("translucent 128 vs pixman OVER, solid 0x80 mask", "engine/translucent128/" + b,
                      "peer/pixman_over_mask80", 1.5);
  reporter.PrintSpeedup("additive vs pixman ADD, a8 alpha mask", "engine/additive/" + b, "peer/pixman_add_a8", 1.5);
  reporter.PrintSpeedup("smoothed x1.5 vs pixman OVER bilinear", "engine/smooth_x1.5/" + b,
                      "peer/pixman_over_bilinear_x1.5", 1.0);
  // Within 1.3x of memcpy means at least 1 / 1.3 of its speed.
  reporter.PrintSpeedup("unscaled opaque copy vs memcpy", "engine/opaque_copy/" + b, "peer/memcpy", 1 / 1.3);
  benchmark::Shutdown();
  return 0;
}
