// vmtool demo-assets: draws every picture of the bundled demo game (skies,
// rooms, two characters, buttons in their three states, rule pictures) and
// makes its sounds, so that the repository holds no binary assets.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "render/png_write.h"
#include "tools/demo_draw.h"
#include "tools/demo_sounds.h"
#include "tools/demo_ui_assets.h"
#include "tools/tool_common.h"

namespace vm::tool {

namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: vmtool demo-assets OUTDIR\n"
    "       vmtool demo-assets --icons OUTDIR\n"
    "       vmtool demo-assets --movie-frames OUTDIR\n"
    "\n"
    "Draws the demo game's pictures as PNG files into OUTDIR (bg/, chara/, ui/,\n"
    "rule/, fx/) and synthesises its sounds (sound/: the title tune as Ogg\n"
    "Vorbis, the button effects as WAVE); pack OUTDIR as the game's data.vma.\n"
    "With --icons it draws the program's icon instead, as\n"
    "OUTDIR/hicolor/NxN/apps/vmengine.png in the usual sizes. With\n"
    "--movie-frames it draws the frames of the demo's movies (opening/,\n"
    "title_star/, sparkles/, each 000.png on), for the ffmpeg command to encode. The same\n"
    "run always makes the same bytes.\n";

// The sizes desktops look for in the hicolor icon theme.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};


// The pixels a small shape can touch, so that a field of stars does not
// visit the whole picture once per star.
struct Box {
  double left = -1e9, top = -1e9, right = 1e9, bottom = 1e9;
};
Box Around(double cx, double cy, double radius) { return {cx - radius, cy - radius, cx + radius, cy + radius}; }

class Image {
 public:
  Image(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h) {}
  int width() const { return w_; }
  int height() const { return h_; }
  void Fill(const std::function<Rgba(double x, double y)>& f) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) px_[Index(x, y)] = f(x + 0.5, y + 0.5);
  }
  // Paints a shape over the picture: coverage(x, y) in 0..1 times colour's
  // alpha; nothing outside box.
  void Paint(const std::function<double(double x, double y)>& coverage, const std::function<Rgba(double, double)>& colour,
             const Box& box = {}) {
    const int x0 = static_cast<int>(std::clamp(std::floor(box.left), 0.0, double(w_)));
    const int x1 = static_cast<int>(std::clamp(std::ceil(box.right), 0.0, double(w_)));
    const int y0 = static_cast<int>(std::clamp(std::floor(box.top), 0.0, double(h_)));
    const int y1 = static_cast<int>(std::clamp(std::ceil(box.bottom), 0.0, double(h_)));
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        const double c = coverage(cx, cy);
        if (c <= 0) continue;
        Rgba src = colour(cx, cy);
        const double a = std::clamp(src.a * c, 0.0, 1.0);
        Rgba& dst = px_[Index(x, y)];
        const double out_a = a + dst.a * (1 - a);
        if (out_a <= 0) continue;
        dst.r = (src.r * a + dst.r * dst.a * (1 - a)) / out_a;
        dst.g = (src.g * a + dst.g * dst.a * (1 - a)) / out_a;
        dst.b = (src.b * a + dst.b * dst.a * (1 - a)) / out_a;
        dst.a = out_a;
      }
    }
  }
  void PaintSolid(const std::function<double(double, double)>& coverage, const Rgba& colour, const Box& box = {}) {
    Paint(coverage, [&](double, double) { return colour; }, box);
  }

  bool WritePng(const std::string& path, bool alpha, std::string* error) const {
    std::vector<uint32_t> argb(px_.size());
    for (size_t i = 0; i < px_.size(); ++i) {
      const Rgba& p = px_[i];
      argb[i] = uint32_t{Byte(p.a)} << 24 | uint32_t{Byte(p.r)} << 16 | uint32_t{Byte(p.g)} << 8 | Byte(p.b);
    }
    return vm::WritePng(path, argb.data(), w_, h_, alpha, error);
  }

 private:
  size_t Index(int x, int y) const { return static_cast<size_t>(y) * w_ + x; }
  static uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

  int w_, h_;
  std::vector<Rgba> px_;
};

// --- shapes (more in demo_draw.h) -----------------------------------------
// Pseudo-random but fixed: the same star field every run.
double Hash(int i) {
  uint32_t v = static_cast<uint32_t>(i) * 2654435761u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return (v & 0xFFFFFF) / double(0xFFFFFF);
}

void StarField(Image* img, int count, double max_y, uint32_t seed) {
  for (int i = 0; i < count; ++i) {
    const double sx = Hash(static_cast<int>(seed) + i * 3) * img->width();
    const double sy = Hash(static_cast<int>(seed) + i * 3 + 1) * max_y;
    const double sr = 0.8 + Hash(static_cast<int>(seed) + i * 3 + 2) * 1.6;
    img->PaintSolid([&](double x, double y) { return Soft(Circle(x, y, sx, sy, sr), 0.8); }, Hex(0xFFF8E0, 0.9),
                    Around(sx, sy, sr + 2));
  }
}

Image TitleBackground() {
  Image img(800, 600);
  const Rgba top = Hex(0x1B1446), mid = Hex(0x6A3F8F), low = Hex(0xF2A86B);
  img.Fill([&](double, double y) { return y < 360 ? Mix(top, mid, y / 360) : Mix(mid, low, (y - 360) / 240); });
  StarField(&img, 90, 330, 17);
  // Rolling hills in front.
  img.PaintSolid([](double x, double y) { return Soft(520 + 28 * std::sin(x / 90) - y, 1.5); }, Hex(0x2B2450));
  img.PaintSolid([](double x, double y) { return Soft(560 + 18 * std::sin(x / 57 + 2) - y, 1.5); }, Hex(0x16122E));
  return img;
}

Image MeadowBackground() {
  Image img(800, 600);
  img.Fill([](double, double y) { return Mix(Hex(0x4F9BE8), Hex(0xCDEBFF), y / 420); });
  img.PaintSolid([](double x, double y) { return Soft(Circle(x, y, 640, 110, 52), 2); }, Hex(0xFFF3B0));
  img.PaintSolid([](double x, double y) { return Soft(Circle(x, y, 640, 110, 80), 30); }, Hex(0xFFF3B0, 0.35));
  img.Paint([](double x, double y) { return Soft(430 + 30 * std::sin(x / 120) - y, 1.5); },
            [](double, double y) { return Mix(Hex(0x7CC46A), Hex(0x3E8A3A), (y - 400) / 200); });
  // A striped path through the grass.
  img.Paint([](double x, double y) { return y > 450 ? Soft(std::fabs(x - 400) - (y - 430) * 0.6, 1.5) : 0.0; },
            [](double, double y) { return Mix(Hex(0xE8D3A0), Hex(0xC9AE74), (y - 450) / 150); });
  return img;
}

Image NightBackground() {
  Image img(800, 600);
  img.Fill([](double, double y) { return Mix(Hex(0x050818), Hex(0x1E3060), y / 600); });
  StarField(&img, 160, 600, 101);
  img.PaintSolid([](double x, double y) { return Soft(Circle(x, y, 180, 140, 60), 1.5); }, Hex(0xF4F1DC));
  // The crescent: the sky itself covers the rest of the disc.
  img.Paint([](double x, double y) { return Soft(Circle(x, y, 205, 125, 55), 1.5); },
            [](double, double y) { return Mix(Hex(0x050818), Hex(0x1E3060), y / 600); });
  img.PaintSolid([](double x, double y) { return Soft(540 - y + 12 * std::sin(x / 40), 1.5); }, Hex(0x03040C));
  return img;
}

Image RoomBackground() {
  Image img(800, 600);
  img.Fill([](double x, double y) {
    if (y < 400) {
      // Wallpaper: soft vertical stripes.
      const double stripe = 0.5 + 0.5 * std::cos(x / 40 * kPi);
      return Mix(Hex(0xF3E3D3), Hex(0xE6CDB8), stripe * 0.6 + y / 1600);
    }
    // Floor: a checker board.
    const bool dark = (static_cast<int>(x / 80) + static_cast<int>((y - 400) / 50)) % 2 != 0;
    return dark ? Hex(0x8A5A3C) : Hex(0xA8744E);
  });
  // A window showing the evening.
  img.PaintSolid([](double x, double y) { return Soft(RoundRect(x, y, 470, 70, 220, 200, 10), 1); }, Hex(0x6E4A32));
  img.Paint([](double x, double y) { return Soft(RoundRect(x, y, 482, 82, 196, 176, 6), 1); },
            [](double, double y) { return Mix(Hex(0xFF9E6B), Hex(0x6A3F8F), (y - 82) / 176); });
  img.PaintSolid([](double x, double y) { return Soft(std::fabs(x - 580) - 4, 1) * (y > 82 && y < 258); }, Hex(0x6E4A32));
  return img;
}

// Hoshi, a star spirit: a plump star with a face.
Image HoshiCharacter() {
  Image img(240, 240);
  img.Fill([](double, double) { return Rgba{0, 0, 0, 0}; });
  img.PaintSolid([](double x, double y) { return Soft(Star(x, y, 120, 126, 116, 58), 6) * 0.5; }, Hex(0xFFE27A));
  img.Paint([](double x, double y) { return Soft(Star(x, y, 120, 126, 104, 54), 1.5); },
            [](double x, double y) { return Mix(Hex(0xFFF4B8), Hex(0xF5B83A), std::hypot(x - 100, y - 100) / 110); });
  for (double ex : {100.0, 140.0})
    img.PaintSolid([ex](double x, double y) { return Soft(Circle(x, y, ex, 118, 7), 1); }, Hex(0x3A2A1A));
  img.PaintSolid([](double x, double y) { return Soft(std::fabs(Circle(x, y, 120, 136, 14)) - 2.5, 1) * (y > 138); },
                 Hex(0x3A2A1A));
  for (double cx : {86.0, 154.0})
    img.PaintSolid([cx](double x, double y) { return Soft(Circle(x, y, cx, 140, 9), 4) * 0.6; }, Hex(0xFF8A8A));
  return img;
}

// The program's icon: Hoshi on a rounded night-sky tile, drawn at each size
// rather than scaled, so small icons stay sharp.
Image AppIcon(int size) {
  Image img(size, size);
  const double k = size / 256.0;
  img.Fill([](double, double) { return Rgba{0, 0, 0, 0}; });
  auto tile = [&](double x, double y) {
    // A rounded square: distance to a square of half-side 112 with corners of 40.
    const double qx = std::fabs(x / k - 128) - 88, qy = std::fabs(y / k - 128) - 88;
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0);
    return Soft((outside - 40) * k, 0.75);
  };
  img.Paint(tile, [&](double, double y) { return Mix(Hex(0x1B2A5A), Hex(0x4A3A7A), y / size); });
  for (const auto& dot : {std::array<double, 3>{60, 62, 5}, {196, 54, 4}, {206, 176, 5}, {48, 190, 4}}) {
    img.PaintSolid([&](double x, double y) { return Soft(Circle(x / k, y / k, dot[0], dot[1], dot[2]) * k, 0.75) * 0.8; },
                   Hex(0xFFFFFF));
  }
  img.Paint([&](double x, double y) { return Soft(Star(x / k, y / k, 128, 136, 92, 46) * k, 0.75); },
            [&](double x, double y) {
              return Mix(Hex(0xFFF4B8), Hex(0xF5B83A), std::hypot(x / k - 110, y / k - 110) / 100);
            });
  if (size >= 32) {
    for (double ex : {112.0, 144.0})
      img.PaintSolid([&](double x, double y) { return Soft(Circle(x / k, y / k, ex, 128, 7) * k, 0.75); },
                     Hex(0x3A2A1A));
  }
  return img;
}

// Kumo, a cloud companion made of overlapping puffs.
Image KumoCharacter() {
  Image img(260, 200);
  img.Fill([](double, double) { return Rgba{0, 0, 0, 0}; });
  const double puffs[][3] = {{70, 120, 52}, {130, 90, 64}, {190, 118, 50}, {130, 136, 56}};
  auto body = [&](double x, double y) {
    double d = 1e9;
    for (const auto& p : puffs) d = std::min(d, Circle(x, y, p[0], p[1], p[2]));
    return d;
  };
  img.PaintSolid([&](double x, double y) { return Soft(body(x, y), 5) * 0.4; }, Hex(0xBFD8FF));
  img.Paint([&](double x, double y) { return Soft(body(x, y), 1.5); },
            [](double, double y) { return Mix(Hex(0xFFFFFF), Hex(0xC9DAF2), (y - 40) / 150); });
  for (double ex : {112.0, 150.0})
    img.PaintSolid([ex](double x, double y) { return Soft(Circle(x, y, ex, 112, 6), 1); }, Hex(0x34405A));
  img.PaintSolid([](double x, double y) { return Soft(Circle(x, y, 131, 132, 7), 1); }, Hex(0x34405A));
  return img;
}

enum class ButtonState { kUsual, kOver, kClick };
enum class ButtonIcon { kPlay, kGallery, kQuit, kBack, kChoice };

// A rounded plate with an icon: usual is calm, over glows, click is pressed
// in. The choice plate is wider and keeps its middle free for a label.
Image Button(ButtonIcon icon, ButtonState state) {
  const int w = icon == ButtonIcon::kChoice ? 240 : 200;
  Image img(w, 64);
  img.Fill([](double, double) { return Rgba{0, 0, 0, 0}; });
  const double press = state == ButtonState::kClick ? 3 : 0;
  const Rgba base = state == ButtonState::kUsual  ? Hex(0x3C4C8C)
                    : state == ButtonState::kOver ? Hex(0x5A78D8)
                                                  : Hex(0x2A3668);
  // A soft shadow under the plate, then the glow of the hovered one.
  img.PaintSolid([&](double x, double y) { return Soft(RoundRect(x, y, 9, 12 + press, w - 18, 48, 22), 3) * 0.35; },
                 Hex(0x000010));
  if (state == ButtonState::kOver)
    img.PaintSolid([&](double x, double y) { return Soft(RoundRect(x, y, 2, 2, w - 4, 60, 28), 4) * 0.6; }, Hex(0xBFD0FF));
  img.Paint([&](double x, double y) { return Soft(RoundRect(x, y, 8, 8 + press, w - 16, 48, 22), 1.2); },
            [&](double, double y) { return Mix(Mix(base, Hex(0xFFFFFF), 0.25), base, (y - 8 - press) / 48); });
  // A thin light rim along the top edge.
  img.PaintSolid(
      [&](double x, double y) {
        return Soft(std::fabs(RoundRect(x, y, 9, 9 + press, w - 18, 46, 21)) - 0.6, 0.8) * (y < 30 + press);
      },
      Hex(0xFFFFFF, state == ButtonState::kClick ? 0.15 : 0.35));
  const Rgba ink = state == ButtonState::kOver ? Hex(0xFFF6C8) : Hex(0xF0F0FA);
  const double cx = icon == ButtonIcon::kChoice ? 34 : w / 2.0, cy = 32 + press;
  std::function<double(double, double)> shape;
  switch (icon) {
    case ButtonIcon::kPlay:  // a triangle pointing right
      shape = [=](double x, double y) {
        const double d = std::max({cx - 12 - x, (x - cx) * 0.5 + std::fabs(y - cy) - 9});
        return Soft(d, 1);
      };
      break;
    case ButtonIcon::kGallery:  // four small squares
      shape = [=](double x, double y) {
        double d = 1e9;
        for (double ox : {-9.0, 9.0})
          for (double oy : {-9.0, 9.0}) d = std::min(d, RoundRect(x, y, cx + ox - 7, cy + oy - 7, 14, 14, 3));
        return Soft(d, 1);
      };
      break;
    case ButtonIcon::kQuit:  // a cross
      shape = [=](double x, double y) {
        const double u = (x - cx + y - cy) / std::sqrt(2.0), v = (x - cx - (y - cy)) / std::sqrt(2.0);
        const double d = std::min(std::max(std::fabs(u) - 3.5, std::fabs(v) - 15), std::max(std::fabs(v) - 3.5, std::fabs(u) - 15));
        return Soft(d, 1);
      };
      break;
    case ButtonIcon::kBack:  // an arrow pointing left
      shape = [=](double x, double y) {
        const double head = std::max(x - (cx - 2), (cx - 16 - x) * 0.0 + std::fabs(y - cy) - (x - (cx - 16)) * 0.9);
        const double shaft = std::max({std::fabs(y - cy) - 3.5, cx - 6 - x, x - (cx + 14)});
        return Soft(std::min(std::max(head, cx - 16 - x), shaft), 1);
      };
      break;
    case ButtonIcon::kChoice:  // a small star before the label
      shape = [=](double x, double y) { return Soft(Star(x, y, cx, cy, 13, 6), 1); };
      break;
  }
  img.PaintSolid(shape, ink);
  return img;
}

// Rule pictures: the grey level is when a pixel appears (dark first).
Image WipeRule() {
  Image img(800, 600);
  img.Fill([](double x, double y) {
    const double v = std::clamp((x + y * 0.25) / 950, 0.0, 1.0);
    return Rgba{v, v, v, 1};
  });
  return img;
}

Image IrisRule() {
  Image img(800, 600);
  img.Fill([](double x, double y) {
    const double v = std::clamp(std::hypot(x - 400, y - 300) / 500, 0.0, 1.0);
    return Rgba{v, v, v, 1};
  });
  return img;
}

Image Sparkle() {
  Image img(48, 48);
  img.Fill([](double, double) { return Rgba{0, 0, 0, 0}; });
  img.PaintSolid([](double x, double y) { return Soft(Circle(x, y, 24, 24, 14), 8); }, Hex(0xFFF2A8, 0.7));
  img.PaintSolid([](double x, double y) { return Soft(Star(x, y, 24, 24, 20, 5), 1); }, Hex(0xFFFFFF));
  return img;
}

// The click-wait icons: a small triangle that bobs over four frames at a
// line's end, a star at a page's end.
Image WaitLine(int frame) {
  Image img(20, 20);
  img.Fill([](double, double) { return Rgba{0, 0, 0, 0}; });
  const double dy = std::sin(frame * kPi / 2) * 2.5;
  img.PaintSolid(
      [dy](double x, double y) {
        const double top = 5 + dy;
        // Pointing down: 14 wide at its top edge, its apex 10 below.
        const double d = std::max(top - y, (std::fabs(x - 10) - 0.7 * (top + 10 - y)) / 1.22);
        return Soft(d, 0.8);
      },
      Hex(0xFFE8A0));
  return img;
}

Image WaitPage() {
  Image img(20, 20);
  img.Fill([](double, double) { return Rgba{0, 0, 0, 0}; });
  img.PaintSolid([](double x, double y) { return Soft(Star(x, y, 10, 10, 9, 4), 0.8); }, Hex(0xFFE8A0));
  return img;
}

// --- the story's places --------------------------------------------------------

// Soft round tree crowns along a line: a layer of the wood.
double Crowns(double x, double y, double base, double size, int seed) {
  double d = base - y + 6 * std::sin(x / 70 + seed);
  for (int i = -1; i < 12; ++i) {
    const double cx = i * size * 1.3 + Hash(seed * 31 + i) * size * 0.8;
    const double cy = base - size * (0.5 + 0.5 * Hash(seed * 37 + i));
    d = std::min(d, Circle(x, y, cx, cy, size * (0.7 + 0.3 * Hash(seed * 41 + i))));
  }
  return d;
}

// The wood under a grey sky: three layers of trees in the mist.
Image ForestBackground() {
  Image img(800, 600);
  img.Fill([](double, double y) { return Mix(Hex(0x5E6E88), Hex(0xB7C3CF), y / 600); });
  const uint32_t layers[] = {0x7C8C9E, 0x4E6276, 0x2E4254};
  const double bases[] = {330, 420, 520}, sizes[] = {46, 62, 80};
  for (int l = 0; l < 3; ++l) {
    img.PaintSolid([&](double x, double y) { return Soft(Crowns(x, y, bases[l], sizes[l], l + 3), 1.5); }, Hex(layers[l]));
    // Mist lies in front of every layer but the nearest.
    if (l < 2)
      img.PaintSolid([&](double, double y) { return Soft(std::fabs(y - bases[l] + 10) - 40, 40) * 0.35; }, Hex(0xC8D2DC));
  }
  // The big tree on the right, with its crown over the top.
  img.PaintSolid([](double x, double y) { return Soft(std::fabs(x - 690) - 26 - (y - 200) * 0.05, 1.2) * (y > 150); },
                 Hex(0x2A2420));
  img.Paint([](double x, double y) {
              return Soft(std::min({Circle(x, y, 690, 120, 120), Circle(x, y, 590, 170, 80), Circle(x, y, 790, 170, 90)}), 1.5);
            },
            [](double, double y) { return Mix(Hex(0x2F5A48), Hex(0x1E3C30), y / 260); });
  img.Paint([](double x, double y) { return Soft(560 + 8 * std::sin(x / 50) - y, 1.5); },
            [](double, double y) { return Mix(Hex(0x3C5A44), Hex(0x22382A), (y - 550) / 50); });
  return img;
}

// A band of faint light across the sky, made of many dim stars.
void MilkyWay(Image* img, uint32_t seed) {
  img->PaintSolid(
      [](double x, double y) {
        const double d = std::fabs((y - 80) - (x - 100) * 0.45) / std::sqrt(1 + 0.45 * 0.45);
        return Soft(d - 30, 50) * 0.18;
      },
      Hex(0xB8C4FF));
  for (int i = 0; i < 260; ++i) {
    const double t = Hash(static_cast<int>(seed) + i * 5) * 900 - 50;
    const double off = (Hash(static_cast<int>(seed) + i * 5 + 1) - 0.5) * 90;
    const double sx = t, sy = 80 + (t - 100) * 0.45 + off;
    const double sr = 0.5 + Hash(static_cast<int>(seed) + i * 5 + 2) * 0.9;
    img->PaintSolid([&](double x, double y) { return Soft(Circle(x, y, sx, sy, sr), 0.7); }, Hex(0xE8ECFF, 0.7),
                    Around(sx, sy, sr + 2));
  }
}

// The hill at night: the star-filled sky of Hoshi's home, a hill in front.
Image HillBackground() {
  Image img(800, 600);
  img.Fill([](double, double y) { return Mix(Mix(Hex(0x060A22), Hex(0x1C2A66), y / 420), Hex(0x3A3C7A), std::max(0.0, (y - 380) / 220)); });
  MilkyWay(&img, 211);
  StarField(&img, 140, 430, 233);
  img.PaintSolid([](double x, double y) { return Soft(470 + 25 * std::sin(x / 110 + 1) - y, 1.5); }, Hex(0x1A1E46));
  // The hill they stand on rises to the left of the middle.
  img.Paint([](double x, double y) { return Soft(410 - 95 * std::exp(-std::pow((x - 330) / 300, 2)) - y, 1.5); },
            [](double, double y) { return Mix(Hex(0x24403E), Hex(0x0E1C20), (y - 315) / 285); });
  // Grass tips catch the starlight along its crest.
  img.PaintSolid(
      [](double x, double y) {
        const double crest = 410 - 95 * std::exp(-std::pow((x - 330) / 300, 2));
        return Soft(std::fabs(y - crest - 2) - 1, 1) * 0.5;
      },
      Hex(0x6A9A8A));
  return img;
}

// The memory: a lost little mist on a dark mountain, one star shining down.
Image MemoryBackground() {
  Image img(800, 600);
  img.Fill([](double, double y) { return Mix(Hex(0x0A0E26), Hex(0x2A3060), y / 600); });
  StarField(&img, 40, 300, 401);
  img.PaintSolid([](double x, double y) { return Soft(Circle(x, y, 560, 120, 90), 60) * 0.5; }, Hex(0xFFF2B0));
  img.PaintSolid([](double x, double y) { return Soft(Star(x, y, 560, 120, 26, 10), 1.2); }, Hex(0xFFF6D0));
  // A beam from the star to the mist.
  img.PaintSolid(
      [](double x, double y) {
        const double t = (y - 120) / 200;
        if (t < 0 || t > 1) return 0.0;
        const double cx = 560 + (340 - 560) * t;
        return Soft(std::fabs(x - cx) - (8 + 50 * t), 18) * 0.22 * (1 - t * t);
      },
      Hex(0xFFF2B0));
  img.PaintSolid([](double x, double y) { return Soft(std::fabs(x - 300) * 0.7 + 330 - y, 1.5); }, Hex(0x141830));
  img.PaintSolid([](double x, double y) { return Soft(std::fabs(x - 620) * 0.9 + 380 - y, 1.5); }, Hex(0x10142A));
  // The little lost mist on the mountain's shoulder, where the beam ends.
  img.PaintSolid(
      [](double x, double y) { return Soft(std::min(Circle(x, y, 330, 318, 20), Circle(x, y, 354, 324, 15)), 6) * 0.85; },
      Hex(0xE0E8F8));
  return img;
}

// The lamp: the cloud's warm glow, on a transparent picture over the hill.
Image LampOverlay() {
  Image img(800, 600);
  img.Fill([](double, double) { return Rgba{0, 0, 0, 0}; });
  img.PaintSolid([](double x, double y) { return Soft(Circle(x, y, 560, 235, 40), 220) * 0.55; }, Hex(0xFFD890));
  img.PaintSolid([](double x, double y) { return Soft(Circle(x, y, 560, 235, 30), 60) * 0.6; }, Hex(0xFFF0C8));
  for (int i = 0; i < 14; ++i) {
    const double a = Hash(500 + i) * 2 * kPi, r = 70 + Hash(520 + i) * 150;
    const double sx = 560 + std::cos(a) * r, sy = 235 + std::sin(a) * r * 0.7;
    img.PaintSolid([&](double x, double y) { return Soft(Star(x, y, sx, sy, 7, 2), 0.8); }, Hex(0xFFF6D8, 0.85));
  }
  return img;
}

Image GalleryBackground() {
  Image img(800, 600);
  img.Fill([](double, double y) { return Mix(Hex(0x120E30), Hex(0x3A2A5E), y / 600); });
  StarField(&img, 70, 600, 601);
  img.PaintSolid([](double, double y) { return Soft(std::fabs(y - 102) - 0.6, 0.8) * 0.4; }, Hex(0xFFE9A8));
  return img;
}

Image CreditsBackground() {
  Image img(800, 600);
  img.Fill([](double, double y) { return Mix(Hex(0x04061A), Hex(0x18204C), y / 600); });
  MilkyWay(&img, 701);
  StarField(&img, 90, 600, 733);
  return img;
}

// --- the text window -----------------------------------------------------------

// A translucent deep-blue pane with a double light rim: the text stays
// readable over any background. The quick-button bar takes its lower right.
Image TextWindow() {
  Image img(768, 196);
  img.Fill([](double, double) { return Rgba{0, 0, 0, 0}; });
  const double l = 4, t = 4, w = 760, h = 188, r = 18;
  img.PaintSolid([&](double x, double y) { return Soft(RoundRect(x, y, l, t + 3, w, h - 3, r), 4) * 0.35; }, Hex(0x000010));
  img.Paint([&](double x, double y) { return Soft(RoundRect(x, y, l, t, w, h, r), 1); },
            [&](double, double y) { return Mix(Hex(0x1A2450, 0.80), Hex(0x0A1030, 0.88), (y - t) / h); });
  img.PaintSolid([&](double x, double y) { return Soft(std::fabs(RoundRect(x, y, l + 1, t + 1, w - 2, h - 2, r - 1)) - 0.8, 0.8); },
                 Hex(0xC8D4FF, 0.55));
  img.PaintSolid([&](double x, double y) { return Soft(std::fabs(RoundRect(x, y, l + 6, t + 6, w - 12, h - 12, r - 5)) - 0.4, 0.7); },
                 Hex(0xC8D4FF, 0.18));
  return img;
}

// The name plate: a small gold-rimmed tab over the window's top edge.
Image NamePlate() {
  Image img(180, 44);
  img.Fill([](double, double) { return Rgba{0, 0, 0, 0}; });
  img.Paint([](double x, double y) { return Soft(RoundRect(x, y, 2, 2, 176, 40, 14), 1); },
            [](double, double y) { return Mix(Hex(0x4A5CB0), Hex(0x26306E), y / 44); });
  img.PaintSolid([](double x, double y) { return Soft(std::fabs(RoundRect(x, y, 3, 3, 174, 38, 13)) - 0.8, 0.8); },
                 Hex(0xFFE09A, 0.8));
  return img;
}

// The glow behind the title.
Image TitleRibbon() {
  Image img(500, 120);
  img.Fill([](double, double) { return Rgba{0, 0, 0, 0}; });
  img.PaintSolid(
      [](double x, double y) {
        const double d = std::hypot((x - 250) / 240, (y - 60) / 50);
        return Soft(d - 0.55, 0.35) * 0.45;
      },
      Hex(0x2A1E5E));
  img.PaintSolid([](double x, double y) { return Soft(std::fabs(y - 104) - 0.6, 0.8) * Soft(std::fabs(x - 250) - 170, 40); },
                 Hex(0xFFE9A8, 0.8));
  return img;
}

// --- the gallery's frames ---------------------------------------------------------

// A gold frame around a small picture drawn by `inside` (0..1 coordinates).
Image Framed(const std::function<Rgba(double u, double v)>& inside) {
  Image img(310, 232);
  img.Fill([](double, double) { return Rgba{0, 0, 0, 0}; });
  img.PaintSolid([](double x, double y) { return Soft(RoundRect(x, y, 4, 8, 302, 222, 10), 4) * 0.4; }, Hex(0x000010));
  img.Paint([](double x, double y) { return Soft(RoundRect(x, y, 2, 2, 306, 226, 10), 1); },
            [](double, double y) { return Mix(Hex(0xFFE9A8), Hex(0xC08A3A), y / 232); });
  img.Paint([](double x, double y) { return Soft(RoundRect(x, y, 10, 10, 290, 210, 6), 1); },
            [&](double x, double y) { return inside((x - 10) / 290, (y - 10) / 210); });
  return img;
}

Image GallerySky() {
  return Framed([](double u, double v) {
    Rgba c = Mix(Hex(0x060A22), Hex(0x2A3A7A), v);
    const double glow = std::exp(-std::pow(std::hypot(u - 0.55, v - 0.32) / 0.12, 2));
    c = Mix(c, Hex(0xFFF2B0), glow);
    if (Star(u * 290, v * 210, 160, 68, 16, 7) < 0) c = Hex(0xFFF6D0);
    for (int i = 0; i < 40; ++i)
      if (std::hypot(u - Hash(900 + i), v - Hash(950 + i) * 0.8) < 0.006) c = Hex(0xFFFFFF);
    // The rain the cloud became, falling on the meadow.
    if (v > 0.8) c = Mix(Hex(0x2A5A3A), Hex(0x163020), (v - 0.8) / 0.2);
    return c;
  });
}

Image GalleryStay() {
  return Framed([](double u, double v) {
    Rgba c = Mix(Hex(0x0A0E30), Hex(0x3A3C7A), v);
    for (int i = 0; i < 40; ++i)
      if (std::hypot(u - Hash(800 + i), v - Hash(850 + i) * 0.6) < 0.006) c = Hex(0xFFFFFF);
    if (v > 0.7 + 0.08 * std::sin(u * 6)) c = Mix(Hex(0x203A3A), Hex(0x0E1C20), (v - 0.7) / 0.3);
    const double glow = std::exp(-std::pow(std::hypot(u - 0.5, (v - 0.55) * 1.3) / 0.16, 2));
    c = Mix(c, Hex(0xFFD890), glow * 0.9);
    const double puff = std::min({std::hypot(u - 0.45, v - 0.56), std::hypot(u - 0.55, v - 0.52), std::hypot(u - 0.5, v - 0.6)});
    if (puff < 0.06) c = Mix(c, Hex(0xFFF4DA), 0.85);
    return c;
  });
}

Image GalleryLocked() {
  return Framed([](double u, double v) {
    Rgba c = Mix(Hex(0x1C1A3A), Hex(0x2A2650), v);
    // A keyhole in the middle.
    const double x = u * 290, y = v * 210;
    const double hole = std::min(Circle(x, y, 145, 92, 18), std::max(std::fabs(x - 145) - 8 - (y - 92) * 0.2, std::fabs(y - 124) - 30));
    c = Mix(c, Hex(0x0C0A1E), Soft(hole, 1));
    return c;
  });
}

struct Asset {
  const char* path;
  bool alpha;
  std::function<Image()> draw;
};

std::vector<Asset> AllAssets() {
  std::vector<Asset> assets = {
      {"bg/title.png", false, TitleBackground},   {"bg/meadow.png", false, MeadowBackground},
      {"bg/night.png", false, NightBackground},   {"bg/room.png", false, RoomBackground},
      {"chara/hoshi.png", true, HoshiCharacter},  {"chara/kumo.png", true, KumoCharacter},
      {"rule/wipe.png", false, WipeRule},         {"rule/iris.png", false, IrisRule},
      {"fx/sparkle.png", true, Sparkle},
      {"bg/forest.png", false, ForestBackground}, {"bg/hill.png", false, HillBackground},
      {"bg/memory.png", false, MemoryBackground}, {"bg/lamp.png", true, LampOverlay},
      {"bg/gallery.png", false, GalleryBackground}, {"bg/credits.png", false, CreditsBackground},
      {"ui/window.png", true, TextWindow},        {"ui/nameplate.png", true, NamePlate},
      {"ui/ribbon.png", true, TitleRibbon},
      {"gallery/sky.png", true, GallerySky},      {"gallery/stay.png", true, GalleryStay},
      {"gallery/locked.png", true, GalleryLocked},
      {"ui/wait_line00.png", true, [] { return WaitLine(0); }},
      {"ui/wait_line01.png", true, [] { return WaitLine(1); }},
      {"ui/wait_line02.png", true, [] { return WaitLine(2); }},
      {"ui/wait_line03.png", true, [] { return WaitLine(3); }},
      {"ui/wait_page00.png", true, WaitPage},
  };
  struct Named {
    const char* name;
    ButtonIcon icon;
  };
  static const Named kButtons[] = {{"start", ButtonIcon::kPlay},   {"gallery", ButtonIcon::kGallery},
                                   {"end", ButtonIcon::kQuit},     {"back", ButtonIcon::kBack},
                                   {"choice", ButtonIcon::kChoice}};
  struct StateName {
    const char* suffix;
    ButtonState state;
  };
  static const StateName kStates[] = {
      {"usual", ButtonState::kUsual}, {"over", ButtonState::kOver}, {"click", ButtonState::kClick}};
  static std::vector<std::string> names;  // Asset keeps a pointer to its path
  names.clear();
  names.reserve(std::size(kButtons) * std::size(kStates));
  for (const Named& b : kButtons) {
    for (const StateName& s : kStates) {
      names.push_back(std::string("ui/") + b.name + "_" + s.suffix + ".png");
      const ButtonIcon icon = b.icon;
      const ButtonState state = s.state;
      assets.push_back({names.back().c_str(), true, [icon, state] { return Button(icon, state); }});
    }
  }
  return assets;
}

// --- movie frames ------------------------------------------------------------

constexpr int kOpeningFrames = 84;    // 3.5 s at 24 frames per second
constexpr int kTitleStarFrames = 36;  // 1.5 s
constexpr int kTitleStarSize = 128;
constexpr int kSparkleFrames = 48;    // 2 s, looping
constexpr int kSparkleSize = 140;

// The opening: a night sky over the meadow; one star slips, falls as a
// shooting star with a glowing tail, and lands in the grass with a soft
// flash that fades to the dark.
Image OpeningFrame(int i) {
  const double t = i / double(kOpeningFrames - 1);
  Image img(400, 300);
  img.Fill([](double, double y) { return Mix(Hex(0x050A24), Hex(0x2A2C6E), y / 300); });
  MilkyWay(&img, 7);
  StarField(&img, 70, 230, 7);
  img.PaintSolid([](double x, double y) { return Soft(250 + 12 * std::sin(x / 60) - y, 1.2); }, Hex(0x101A34));
  img.PaintSolid([](double x, double y) { return Soft(262 + 8 * std::sin(x / 37 + 1) - y, 1.2); }, Hex(0x0A1224));
  // 0..0.25 the star twinkles in place; 0.25..0.7 it falls; then the flash.
  const double sx0 = 300, sy0 = 50, sx1 = 150, sy1 = 255;
  const double fall = std::clamp((t - 0.25) / 0.45, 0.0, 1.0);
  const double e = fall * fall * (3 - 2 * fall);
  const double cx = sx0 + (sx1 - sx0) * e, cy = sy0 + (sy1 - sy0) * e;
  if (t < 0.72) {
    const double twinkle = 0.5 + 0.5 * std::sin(t * 40);
    if (fall > 0) {
      // The tail: a soft line back along the path, fading out.
      const double tail = 0.35 * std::min(fall * 3, 1.0);
      img.PaintSolid(
          [&](double x, double y) {
            const double dx = sx0 - sx1, dy = sy0 - sy1, len = std::hypot(dx, dy);
            const double ux = dx / len, uy = dy / len;
            const double along = (x - cx) * ux + (y - cy) * uy;
            const double across = std::fabs((x - cx) * -uy + (y - cy) * ux);
            if (along < 0 || along > len * tail) return 0.0;
            const double k = 1 - along / (len * tail);
            return Soft(across - 3 * k, 1.5) * k;
          },
          Hex(0xFFF2B0, 0.9));
    }
    const double r = 5 + 2 * twinkle + 4 * fall;
    img.PaintSolid([&](double x, double y) { return Soft(Circle(x, y, cx, cy, r * 2.5), r * 2) * 0.6; }, Hex(0xFFF2A8));
    img.PaintSolid([&](double x, double y) { return Soft(Star(x, y, cx, cy, r * 1.6, r * 0.7), 1); }, Hex(0xFFE066));
  } else {
    // The landing: a warm flash over the grass that fades again.
    const double f = (t - 0.72) / 0.28;
    const double glow = std::exp(-f * 3) * 1.1;
    img.PaintSolid([&](double x, double y) { return Soft(Circle(x, y, sx1, sy1, 30 + 220 * f), 80) * std::min(glow, 1.0) * 0.8; },
                   Hex(0xFFF2C8));
    img.PaintSolid([&](double x, double y) { return Soft(Star(x, y, sx1, sy1 - 6, 9, 4), 1) * (1 - f * 0.3); }, Hex(0xFFE066));
  }
  return img;
}

// Sparkles for the night of the sky ending: the top half their colours,
// the bottom half the mask (green is alpha); little stars twinkle in turn
// over a loop of kSparkleFrames.
Image SparkleFrame(int i) {
  const double t = i / double(kSparkleFrames);
  const int n = kSparkleSize;
  Image img(n, 2 * n);
  img.Fill([&](double x, double y) {
    if (y >= n) return Rgba{0, 0, 0, 1};
    return Mix(Hex(0xFFFFFF), Hex(0xFFE080), std::hypot(x - n / 2.0, y - n / 2.0) / n);
  });
  for (int k = 0; k < 7; ++k) {
    const double px = 14 + Hash(300 + k) * (n - 28), py = 14 + Hash(320 + k) * (n - 28);
    const double phase = t + k / 7.0;
    const double s = std::pow(std::max(0.0, std::sin(2 * kPi * phase)), 3);
    if (s <= 0.01) continue;
    const double r = 4 + 9 * s;
    img.PaintSolid([&](double x, double y) {
      if (y < n) return 0.0;
      const double star = Soft(Star(x, y - n, px, py, r, r * 0.25), 1);
      const double glow = 0.5 * s * Soft(Circle(x, y - n, px, py, r * 0.6), r * 0.6);
      return std::max(star, glow);
    },
                   Hex(0xFFFFFF));
  }
  return img;
}

// The title's star: the top half its colours, the bottom half the mask
// whose green is the star's alpha (a twinkling star with a soft glow).
Image TitleStarFrame(int i) {
  const double t = i / double(kTitleStarFrames);
  const int n = kTitleStarSize;
  Image img(n, 2 * n);
  const double c = n / 2.0;
  const double pulse = 0.5 - 0.5 * std::cos(2 * kPi * t);
  img.Fill([&](double x, double y) {
    if (y >= n) return Rgba{0, 0, 0, 1};
    // Colour everywhere the mask may reach, so that the codec's blur at the
    // mask's edge does not bring in black.
    return Mix(Hex(0xFFF8D0), Hex(0xFFB030), std::hypot(x - c, y - c) / c);
  });
  const double outer = 40 + 12 * pulse, inner = outer * 0.42;
  auto mask = [&](double x, double y) {
    if (y < n) return 0.0;
    const double star = Soft(Star(x, y - n, c, c, outer, inner), 1.5);
    const double glow = 0.55 * Soft(Circle(x, y - n, c, c, 18 + 22 * pulse), 14);
    return std::max(star, glow);
  };
  img.PaintSolid(mask, Hex(0xFFFFFF));
  return img;
}

struct MovieFrames {
  const char* folder;
  int count;
  std::function<Image(int)> draw;
};

int WriteMovieFrames(const fs::path& out) {
  const MovieFrames movies[] = {{"opening", kOpeningFrames, OpeningFrame},
                                {"title_star", kTitleStarFrames, TitleStarFrame},
                                {"sparkles", kSparkleFrames, SparkleFrame}};
  for (const MovieFrames& movie : movies) {
    const fs::path folder = out / movie.folder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Fail(kExitFailure, folder.string() + ": " + ec.message());
    for (int i = 0; i < movie.count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%03d.png", i);
      std::string error;
      if (!movie.draw(i).WritePng((folder / name).string(), false, &error)) return Fail(kExitFailure, error);
    }
  }
  return kExitOk;
}

}  // namespace

int RunDemoAssetsCommand(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (args.size() == 2 && args[0] == "--movie-frames") return WriteMovieFrames(args[1]);
  const bool icons = !args.empty() && args[0] == "--icons";
  if (args.size() != (icons ? 2u : 1u)) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const fs::path out = args.back();
  if (icons) {
    for (int size : kIconSizes) {
      const std::string dim = std::to_string(size) + "x" + std::to_string(size);
      const fs::path path = out / "hicolor" / dim / "apps" / "vmengine.png";
      std::error_code ec;
      fs::create_directories(path.parent_path(), ec);
      if (ec) return Fail(kExitFailure, path.parent_path().string() + ": " + ec.message());
      std::string error;
      if (!AppIcon(size).WritePng(path.string(), true, &error)) return Fail(kExitFailure, error);
    }
    return kExitOk;
  }
  for (const Asset& asset : AllAssets()) {
    const fs::path path = out / asset.path;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Fail(kExitFailure, path.parent_path().string() + ": " + ec.message());
    std::string error;
    if (!asset.draw().WritePng(path.string(), asset.alpha, &error)) return Fail(kExitFailure, error);
  }
  std::string error;
  if (!WriteDemoUiAssets(out, &error)) return Fail(kExitFailure, error);
  if (!WriteDemoSounds(out / "sound", &error)) return Fail(kExitFailure, error);
  return kExitOk;
}

}  // namespace vm::tool
