// One frame of the scene (update pass and draw pass) over a full-screen
// background and six 300 x 500 per-pixel-alpha sprites - two moving, one
// fading, one rotated, one smoothed and zoomed - against the bare pixman
// composites of the same pictures, and a frame of 1 000 moving 64 x 64
// sprites against the bare blend kernel over the same pixels: what the
// scene costs per object. Engine and peer run interleaved.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "render/compose.h"
#include "render/compose_kernels.h"
#include "render/frame.h"
#include "render/picture.h"
#include "render/simd_level.h"
#include "render/surface.h"
#include "scene/scene_draw.h"
#include "scene/scene_layout.h"
#include "scene/scene_tree.h"
#include "ratio_reporter.h"

#if VM_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace vm {
namespace {

constexpr int kOwner = 7;
constexpr int kSpriteW = 300, kSpriteH = 500;
// Where the six sprites stand, for the scene and for the peer.
constexpr int kPlaces[6][2] = {{0, 50}, {100, 80}, {250, 40}, {400, 90}, {520, 60}, {200, 20}};

// The frame drawn at the kernels of one level, presented nowhere and paced
// by nothing.
void UseBareFrame(SimdLevel level) {
  SetSimdLevelForTesting(level);
  SetPresentHook(nullptr);
  SetFrameIntervalHook(nullptr);
}

PicturePtr MakePicture(int w, int h, uint16_t format, bool alpha) {
  PicturePtr p = AllocatePicture(w, h);
  p->format = format;
  BuildRowTable(p.get());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A round sprite with a soft edge: transparent corners, an opaque
      // middle and a ring in between, as game sprites are.
      const double dx = (x - w / 2.0) / (w / 2.0), dy = (y - h / 2.0) / (h / 2.0);
      const double r = std::sqrt(dx * dx + dy * dy);
      uint32_t a = 255;
      if (alpha) a = r >= 1.0 ? 0 : r <= 0.8 ? 255 : static_cast<uint32_t>((1.0 - r) / 0.2 * 255);
      const uint32_t rgb = ((x * 7u) & 0xFF) << 16 | ((y * 3u) & 0xFF) << 8 | ((x + y) & 0xFF);
      p->rows[y][x] = a << 24 | rgb;
    }
  }
  return p;
}

struct Scene {
  PicturePtr background;
  PicturePtr sprites[6];
  SceneObject* objects[7] = {};
};

SceneObject* AddPicture(const char* name, Picture* picture, int priority, int x, int y) {
  SceneObject* o = CreateObject(kOwner, name);
  o->own_surface = SurfaceForPicture(picture);
  o->surface = o->own_surface.get();
  o->surface->clip = &o->area->bytes4;
  SelectCompositing(o->surface, kModeNormal);
  o->priority = priority;
  o->x = x;
  o->y = y;
  o->draw_slot() = SlotRoutine::kPictureDraw;
  o->clock_running = 1;
  ProjectObject(o);
  return o;
}

Scene& BuildScene() {
  static Scene scene;
  ResetSceneTree();
  RegisterProcessRoot(kOwner);
  scene.background = MakePicture(800, 600, kFormatJpeg, false);
  for (PicturePtr& s : scene.sprites) s = MakePicture(kSpriteW, kSpriteH, kFormatPng, true);
  scene.objects[0] = AddPicture("bg", scene.background.get(), 0, 0, 0);
  static const char* kNames[6] = {"move1", "move2", "fade", "rotate", "zoom", "still"};
  for (int i = 0; i < 6; ++i)
    scene.objects[i + 1] = AddPicture(kNames[i], scene.sprites[i].get(), i + 1, kPlaces[i][0], kPlaces[i][1]);
  scene.objects[3]->surface->alpha = 128;
  scene.objects[4]->surface->geometry->angle_z = 30;
  ProjectObject(scene.objects[4]);
  SceneObject* zoom = scene.objects[5];
  SelectCompositing(zoom->surface, kModeSmoothNormal);
  zoom->surface->geometry->scale_x = zoom->surface->geometry->scale_y = 1200;
  ProjectObject(zoom);
  return scene;
}

// Two sprites move by a pixel each frame; the rest is redrawn as the whole
// screen is dirty (a full frame, as the peer composes it).
void SceneFrame(Scene& scene, int& frame) {
  for (int i = 1; i <= 2; ++i) {
    SceneObject* o = scene.objects[i];
    o->x += (frame & 1) ? -1 : 1;
    ProjectObject(o);
  }
  InvalidateRect(0, 0, 800, 600);
  UpdateAllObjects();
  DrawAllObjects();
  ++frame;
  benchmark::ClobberMemory();
}

void RunScenePass(benchmark::State& state, SimdLevel level) {
  UseBareFrame(level);
  Scene& scene = BuildScene();
  int frame = 0;
  for (auto _ : state) SceneFrame(scene, frame);
  state.SetItemsProcessed(state.iterations());
}

// --- 1 000 moving sprites ------------------------------------------------------

constexpr int kMany = 1000;
constexpr int kSmall = 64;

struct ManyScene {
  PicturePtr sprite;
  std::vector<SceneObject*> objects;
  int frame = 0;
};

int ManyX(int i, int frame) { return (i * 97) % (800 - kSmall - 2) + (frame & 1); }
int ManyY(int i) { return (i * 61) % (600 - kSmall); }

ManyScene& BuildMany() {
  static ManyScene scene;
  ResetSceneTree();
  RegisterProcessRoot(kOwner);
  scene.sprite = MakePicture(kSmall, kSmall, kFormatPng, true);
  scene.objects.clear();
  for (int i = 0; i < kMany; ++i) {
    const std::string name = "s" + std::to_string(i);
    scene.objects.push_back(AddPicture(name.c_str(), scene.sprite.get(), i, ManyX(i, 0), ManyY(i)));
  }
  UpdateAllObjects();
  return scene;
}

// Every sprite moves by a pixel; the update and draw passes redraw the
// frame they invalidated (the whole screen, as the sprites cover it).
void ManyFrame(ManyScene& scene) {
  ++scene.frame;
  for (int i = 0; i < kMany; ++i) {
    SceneObject* o = scene.objects[i];
    InvalidateSceneObject(*o);
    o->x = ManyX(i, scene.frame);
    ProjectObject(o);
    InvalidateSceneObject(*o);
  }
  UpdateAllObjects();
  DrawAllObjects();
  benchmark::ClobberMemory();
}

// The same pixels through the same kernel, without the scene: the frame
// cleared, then each sprite's rows blended at its place.
void BareManyFrame(ManyScene& scene, std::vector<uint32_t>& frame) {
  ++scene.frame;
  const kernels::Kernels& k = kernels::ActiveKernels();
  k.clear(frame.data(), frame.size());
  for (int i = 0; i < kMany; ++i) {
    const int x = ManyX(i, scene.frame), y = ManyY(i);
    for (int r = 0; r < kSmall; ++r) {
      k.opaque[kernels::kNormal](frame.data() + static_cast<size_t>(y + r) * 800 + x, scene.sprite->rows[r], kSmall);
    }
  }
  benchmark::ClobberMemory();
}

#if VM_HAVE_PIXMAN
struct PixmanScene {
  std::vector<uint32_t> frame = std::vector<uint32_t>(800 * 600);
  pixman_image_t* dst = nullptr;
  pixman_image_t* bg = nullptr;
  pixman_image_t* sprites[6] = {};
  pixman_image_t* half = nullptr;
};

PixmanScene& BuildPixman() {
  static PixmanScene p;
  static PicturePtr bg = MakePicture(800, 600, kFormatJpeg, false);
  static PicturePtr sprites[6];
  p.dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, 800, 600, p.frame.data(), 800 * 4);
  p.bg = pixman_image_create_bits(PIXMAN_x8r8g8b8, 800, 600, bg->pixels, bg->buffer_width * 4);
  for (int i = 0; i < 6; ++i) {
    sprites[i] = MakePicture(kSpriteW, kSpriteH, kFormatPng, true);
    p.sprites[i] = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSpriteW, kSpriteH, sprites[i]->pixels,
                                            sprites[i]->buffer_width * 4);
  }
  static const pixman_color_t half{0, 0, 0, 0x8080};
  p.half = pixman_image_create_solid_fill(&half);
  // Rotated by 30 degrees about the sprite's corner, and zoomed 1.2x with
  // bilinear filtering.
  pixman_transform_t t;
  pixman_transform_init_rotate(&t, pixman_double_to_fixed(std::cos(M_PI / 6)), pixman_double_to_fixed(std::sin(M_PI / 6)));
  pixman_image_set_transform(p.sprites[3], &t);
  pixman_transform_init_scale(&t, pixman_double_to_fixed(1 / 1.2), pixman_double_to_fixed(1 / 1.2));
  pixman_image_set_transform(p.sprites[4], &t);
  pixman_image_set_filter(p.sprites[4], PIXMAN_FILTER_BILINEAR, nullptr, 0);
  return p;
}

// The background copied, the six sprites composed over it (the rotated one
// over its bounding box, the zoomed one over its zoomed size).
void PixmanFrame(PixmanScene& p) {
  pixman_image_composite32(PIXMAN_OP_SRC, p.bg, nullptr, p.dst, 0, 0, 0, 0, 0, 0, 800, 600);
  for (int i = 0; i < 6; ++i) {
    const int w = i == 4 ? kSpriteW * 6 / 5 : i == 3 ? 500 : kSpriteW;
    const int h = i == 4 ? kSpriteH * 6 / 5 : i == 3 ? 580 : kSpriteH;
    pixman_image_composite32(PIXMAN_OP_OVER, p.sprites[i], i == 2 ? p.half : nullptr, p.dst, 0, 0, 0, 0,
                             kPlaces[i][0], kPlaces[i][1], w, h);
  }
  benchmark::ClobberMemory();
}

void RunPixmanPass(benchmark::State& state) {
  PixmanScene& p = BuildPixman();
  for (auto _ : state) PixmanFrame(p);
  state.SetItemsProcessed(state.iterations());
}
#endif

}  // namespace
}  // namespace vm

int main(int argc, char** argv) {
  using namespace vm;
  const SimdLevel best = SelectSimdLevel();
  // "--frames N" draws N frames of the 1 000 sprites and nothing else, for a
  // profiler or an instruction count of the engine's side alone, and prints
  // the median processor time of a frame over batches of ten.
  if (argc == 3 && std::string(argv[1]) == "--frames") {
    UseBareFrame(best);
    ManyScene& scene = BuildMany();
    std::vector<double> batches;
    for (int n = std::atoi(argv[2]); n > 0; n -= 10) {
      const double start = Interleaved::ThreadSeconds();
      for (int i = 0; i < std::min(n, 10); ++i) ManyFrame(scene);
      batches.push_back((Interleaved::ThreadSeconds() - start) / std::min(n, 10) * 1e3);
    }
    std::sort(batches.begin(), batches.end());
    if (!batches.empty()) std::printf("%.3f ms a frame (median of %zu batches)\n", batches[batches.size() / 2], batches.size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  const std::string ours = std::string("scene/frame/") + SimdLevelName(best);
  benchmark::RegisterBenchmark(ours.c_str(), RunScenePass, best)->Unit(benchmark::kMicrosecond);
#if VM_HAVE_PIXMAN
  benchmark::RegisterBenchmark("peer/pixman_frame", RunPixmanPass)->Unit(benchmark::kMicrosecond);
#endif
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  UseBareFrame(best);
  std::printf("\nengine (%s) and peer interleaved; medians (lowest .. highest)\n", SimdLevelName(best));
#if VM_HAVE_PIXMAN
  {
    Scene& scene = BuildScene();
    int frame = 0;
    PixmanScene& p = BuildPixman();
    auto ours = [&scene, &frame] { SceneFrame(scene, frame); };
    auto peer = [&p] { PixmanFrame(p); };
    Interleaved::PrintCost("six-sprite frame vs the same composites in pixman", Interleaved::Run(ours, peer), 1.2);
  }
#endif
  {
    ManyScene& scene = BuildMany();
    static std::vector<uint32_t> bare_frame(800 * 600);
    const Interleaved::Result r =
        Interleaved::Run([&scene] { ManyFrame(scene); }, [&scene] { BareManyFrame(scene, bare_frame); });
    Interleaved::PrintCost("1000 moving 64x64 sprites vs the bare blend", r, 0);
    // From each repetition's pair of batches, so that the spread shows.
    const double per_object = r.extra_us.median / kMany;
    std::printf("%-48s %9.2f us per object on top of the bare blend (%.2f .. %.2f) (goal <= 5) %s\n", "",
                per_object, r.extra_us.low / kMany, r.extra_us.high / kMany, per_object <= 5 ? "ok" : "ABOVE GOAL");
  }
  benchmark::Shutdown();
  return 0;
}
