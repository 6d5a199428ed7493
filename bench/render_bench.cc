// Compositing speed against pixman (and memcpy) on the same pixels in the
// same run, one core. The test picture is a full-frame anti-aliased sprite:
// about 45 % of its pixels transparent, 25 % opaque, the rest in between.
// Each line of the closing table is the peer's time divided by ours, from
// interleaved repetitions of the two.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/compose.h"
#include "render/frame.h"
#include "render/png_write.h"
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

// The same sprite as a game has it: a PNG file, loaded as pictures from files
// are (its pixels shared and never written).
PicturePtr SpriteFromFile(const Picture& sprite) {
  const std::string path = "/tmp/vm_render_bench_" + std::to_string(::getpid()) + ".png";
  std::vector<uint32_t> pixels(static_cast<size_t>(sprite.width) * sprite.height);
  for (int y = 0; y < sprite.height; ++y) {
    std::memcpy(pixels.data() + static_cast<size_t>(y) * sprite.width, sprite.rows[y], sprite.width * 4u);
  }
  std::string error;
  PicturePtr p = WritePng(path, pixels.data(), sprite.width, sprite.height, true, &error)
                     ? LoadSharedPicture("file:" + path)
                     : nullptr;
  std::remove(path.c_str());
  if (!p || std::memcmp(p->pixels, sprite.pixels, pixels.size() * 4) != 0) {
    std::fprintf(stderr, "the sprite did not come back from its file unchanged %s\n", error.c_str());
    std::exit(1);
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
  static EngineCase sprite_file = Place(SpriteFromFile(*sprite.picture), 1000);
  static EngineCase opaque = Place(MakeSprite(kW, kH, kFormatJpeg), 1000);
  static EngineCase scaled = Place(MakeSprite(534, 400, kFormatPng), 1500);
  // Turned by 30 degrees about its middle: every row steps vertically in
  // the picture.
  static EngineCase turned = Place(MakeSprite(kW, kH, kFormatPng), 1000);
  SetReferencePoint("center", "middle", turned.surface->geometry.get(), kW, kH);
  turned.surface->geometry->angle_z = 30;
  ProjectGeometry(nullptr, turned.surface->geometry.get(), kGeometryRows, 0, 0);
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
    benchmark::RegisterBenchmark(("engine/additive_file_picture/" + l).c_str(), RunEngine, &sprite_file, level,
                                 kModeAdditive, 255)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("engine/smooth_x1.5/" + l).c_str(), RunEngine, &scaled, level, kModeSmoothNormal, 255)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("engine/smooth_turn30/" + l).c_str(), RunEngine, &turned, level, kModeSmoothNormal,
                                 255)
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
  // The same additive operation on a premultiplied source: what pixman does
  // fastest. The straight source with an a8 mask stays as a second line.
  PixmanCase* add = MakePixman(*sprite.picture, false);
  PixmanCase* add_a8 = MakePixman(*sprite.picture, true);
  PixmanCase* bilinear = MakePixman(*scaled.picture, false);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(1 / 1.5), pixman_double_to_fixed(1 / 1.5));
  pixman_image_set_transform(bilinear->src, &t);
  pixman_image_set_filter(bilinear->src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  PixmanCase* rotated = MakePixman(*sprite.picture, false);
  {
    // Turned by 30 degrees about the screen's middle, as the engine's case.
    pixman_transform_t r;
    pixman_transform_init_translate(&r, pixman_int_to_fixed(-kW / 2), pixman_int_to_fixed(-kH / 2));
    pixman_transform_rotate(nullptr, &r, pixman_double_to_fixed(std::cos(M_PI / 6)),
                            pixman_double_to_fixed(std::sin(M_PI / 6)));
    pixman_transform_translate(nullptr, &r, pixman_int_to_fixed(kW / 2), pixman_int_to_fixed(kH / 2));
    pixman_image_set_transform(rotated->src, &r);
    pixman_image_set_filter(rotated->src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  }
  benchmark::RegisterBenchmark("peer/pixman_over", RunPixman, over, PIXMAN_OP_OVER)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("peer/pixman_over_mask80", RunPixman, translucent, PIXMAN_OP_OVER)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("peer/pixman_add_premultiplied", RunPixman, add, PIXMAN_OP_ADD)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("peer/pixman_over_bilinear_x1.5", RunPixman, bilinear, PIXMAN_OP_OVER)
      ->Unit(benchmark::kMicrosecond);
#endif

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // The ratios: engine and peer alternating, at the best level.
  const std::string b = SimdLevelName(best);
  SetSimdLevelForTesting(best);
  auto engine = [](EngineCase* c, uint32_t mode, int alpha) {
    return [c, mode, alpha] {
      // Cases share surfaces: the first call after another case sets the
      // mode up again on a fresh background.
      static const void* configured = nullptr;
      static uint32_t configured_mode = 0;
      static int configured_alpha = -1;
      if (configured != c || configured_mode != mode || configured_alpha != alpha) {
        configured = c;
        configured_mode = mode;
        configured_alpha = alpha;
        c->surface->mode = (c->surface->mode & ~kModeSmoothing) | (mode & kModeSmoothing);
        SelectCompositing(c->surface.get(), mode);
        c->surface->alpha = alpha;
        FrameView f = AcquireFrame();
        FillBackground(f.pixels, static_cast<size_t>(kW) * kH);
        ReleaseFrame();
      }
      SetDirtyRect(DirtyRect{0, 0, kW, kH});
      ComposeDefault(c->surface.get(), nullptr);
      benchmark::ClobberMemory();
    };
  };
  static EngineCase narrow = Place(MakeSprite(64, kH, kFormatJpeg), 1000);
  ProjectGeometry(nullptr, narrow.surface->geometry.get(), kGeometryRows, (kW - 64) / 2, 0);

  std::printf("\nratios, engine (%s) and peer interleaved; median peer / engine time (lowest .. highest):\n",
              b.c_str());
  auto memcpy_full = [] {
    std::memcpy(copy_dst.data(), opaque.picture->pixels, copy_dst.size() * 4);
    benchmark::ClobberMemory();
  };
  auto memcpy_narrow = [] {
    // The same 64-pixel rows into a frame-wide buffer, one call per row.
    for (int y = 0; y < kH; ++y) {
      std::memcpy(copy_dst.data() + static_cast<size_t>(y) * kW + (kW - 64) / 2, narrow.picture->rows[y], 64 * 4);
    }
    benchmark::ClobberMemory();
  };
#if VM_HAVE_PIXMAN
  auto peer = [](PixmanCase* c, pixman_op_t op) {
    return [c, op] {
      pixman_image_composite32(op, c->src, c->mask, c->dst, 0, 0, 0, 0, 0, 0, kW, kH);
      benchmark::ClobberMemory();
    };
  };
  Interleaved::PrintSpeedup("normal blend vs pixman OVER",
                            Interleaved::Run(engine(&sprite, kModeNormal, 255), peer(over, PIXMAN_OP_OVER)), 1.5);
  Interleaved::PrintSpeedup("translucent 128 vs pixman OVER, solid 0x80 mask",
                            Interleaved::Run(engine(&sprite, kModeNormal, 128), peer(translucent, PIXMAN_OP_OVER)),
                            1.5);
  // A picture from a file (the usual sprite) is added from its table; one
  // that is drawn into at run time goes through the kernel each frame (the
  // 512-bit one where the processor has AVX-512BW).
  Interleaved::PrintSpeedup("additive (file picture) vs pixman ADD, premult.",
                            Interleaved::Run(engine(&sprite_file, kModeAdditive, 255), peer(add, PIXMAN_OP_ADD)), 1.0);
  Interleaved::PrintSpeedup("additive (written picture) vs pixman ADD, premult.",
                            Interleaved::Run(engine(&sprite, kModeAdditive, 255), peer(add, PIXMAN_OP_ADD)), 1.0);
  Interleaved::PrintSpeedup("additive vs pixman ADD, straight source + a8 mask",
                            Interleaved::Run(engine(&sprite, kModeAdditive, 255), peer(add_a8, PIXMAN_OP_ADD)), 0);
  Interleaved::PrintSpeedup("smoothed x1.5 vs pixman OVER bilinear",
                            Interleaved::Run(engine(&scaled, kModeSmoothNormal, 255), peer(bilinear, PIXMAN_OP_OVER)),
                            1.0);
  const Interleaved::Result rotation =
      Interleaved::Run(engine(&turned, kModeSmoothNormal, 255), peer(rotated, PIXMAN_OP_OVER));
  Interleaved::PrintSpeedup("smoothed 30-degree full-screen turn vs pixman", rotation, 0);
  std::printf("%-48s %9.2f ms  (goal <= 4 ms) %s\n", "smoothed full-screen rotation", rotation.ours_us.median / 1000,
              rotation.ours_us.median <= 4000 ? "ok" : "ABOVE GOAL");
#endif
  // Within 1.3x of memcpy means at least 1 / 1.3 of its speed.
  Interleaved::PrintSpeedup("unscaled opaque copy vs memcpy, full width",
                            Interleaved::Run(engine(&opaque, kModeNormal, 255), memcpy_full), 1 / 1.3);
  Interleaved::PrintSpeedup("unscaled opaque copy vs memcpy, 64-pixel rows",
                            Interleaved::Run(engine(&narrow, kModeNormal, 255), memcpy_narrow), 0);

  // One step of a revealing text: the draw pass over a background, a
  // translucent band and the text window's picture (glyphs with their own
  // alpha), for the rectangle of the character just drawn against the whole
  // window that a step used to mark.
  static EngineCase back = Place(MakeSprite(kW, kH, kFormatJpeg), 1000);
  static EngineCase band = Place(MakeSprite(740, 160, kFormatPng), 1000);
  static EngineCase text = Place(MakeSprite(700, 145, kFormatPng), 1000);
  band.surface->alpha = 144;
  ProjectGeometry(nullptr, band.surface->geometry.get(), kGeometryRows, 30, 420);
  ProjectGeometry(nullptr, text.surface->geometry.get(), kGeometryRows, 50, 430);
  auto reveal_step = [](DirtyRect dirty) {
    return [dirty] {
      for (EngineCase* c : {&back, &band, &text}) {
        SetDirtyRect(dirty);
        ComposeDefault(c->surface.get(), nullptr);
      }
      benchmark::ClobberMemory();
    };
  };
  // A 24-pixel character cell at an odd column inside the window.
  Interleaved::PrintSpeedup("reveal step: character cell vs whole text window",
                            Interleaved::Run(reveal_step(DirtyRect{311, 470, 311 + 25, 470 + 27}),
                                             reveal_step(DirtyRect{50, 430, 50 + 699, 430 + 144})),
                            0);
  benchmark::Shutdown();
  return 0;
}
