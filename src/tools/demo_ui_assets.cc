// vmtool demo-assets: the system screens' pictures (see demo_ui_assets.h).
#include "tools/demo_ui_assets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "render/png_write.h"
#include "tools/demo_draw.h"

namespace vm::tool {
namespace {

namespace fs = std::filesystem;

// A segment of thickness 2r from (ax, ay) to (bx, by), round ends.
double Segment(double x, double y, double ax, double ay, double bx, double by, double r) {
  // The point is projected on the line, and t, clamped to 0..1, is the nearest place on the
  // segment. Past either end t stays at 0 or 1, which gives the round ends. The two ends must
  // differ, as their squared distance is the divisor.
  const double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - dx * t, py - dy * t) - r;
}

// A triangle pointing right, centred on (cx, cy), half height h.
double Play(double x, double y, double cx, double cy, double h) {
  // The larger of two edge tests keeps the points inside both: right of cx - 0.8h and between two
  // sloping sides. With h = 6 the left edge is at cx - 4.8 with corners at cy ± 6.9, and the tip
  // is at cx + 9. Off the slopes the value grows about 1.12 times as fast as the true distance.
  return std::max(cx - h * 0.8 - x, (x - cx) * 0.5 + std::fabs(y - cy) - h * 0.75);
}

using Shape = std::function<double(double, double)>;  // signed distance

// A picture held row by row in doubles, with colours not multiplied by their alpha. Each Paint
// goes over what is already there, so callers paint from back to front.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h, Rgba{0, 0, 0, 0}) {}  // transparent

  // Paints colour(x, y) over the picture where the shape covers it.
  void Paint(const Shape& shape, double edge, const std::function<Rgba(double, double)>& colour) {
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        // Shapes are sampled at pixel centres, so whole-number coordinates in a shape fall on the
        // borders between pixels.
        const double cx = x + 0.5, cy = y + 0.5;
        const double c = Soft(shape(cx, cy), edge);
        if (c <= 0) continue;
        const Rgba src = colour(cx, cy);
        // The coverage scales the colour's own alpha, so a half covered pixel of a 0.5 alpha
        // colour counts as 0.25.
        const double a = std::clamp(src.a * c, 0.0, 1.0);
        Rgba& dst = px_[static_cast<size_t>(y) * w_ + x];
        // The usual "over" rule: 0.5 painted over 0.5 leaves 0.5 + 0.5 * 0.5 = 0.75.
        const double out = a + dst.a * (1 - a);
        // Nothing painted on nothing would divide by zero below.
        if (out <= 0) continue;
        // Stored colours are unmultiplied, so each side is weighted by its alpha and the sum
        // divided by the new one. White at 0.5 over opaque black gives 0.5 / 1, a mid grey.
        dst.r = (src.r * a + dst.r * dst.a * (1 - a)) / out;
        dst.g = (src.g * a + dst.g * dst.a * (1 - a)) / out;
        dst.b = (src.b * a + dst.b * dst.a * (1 - a)) / out;
        // The alpha is stored last because the three lines above still need the old one.
        dst.a = out;
      }
    }
  }
  void Paint(const Shape& shape, double edge, const Rgba& colour) {
    // Holding colour by reference is enough, as the other Paint is done with the function before
    // it returns.
    Paint(shape, edge, [&](double, double) { return colour; });
  }

  bool Write(const fs::path& path, std::string* error) const {
    std::vector<uint32_t> argb(px_.size());
    for (size_t i = 0; i < px_.size(); ++i) {
      const Rgba& p = px_[i];
      // Packed as 0xAARRGGBB. The bytes are widened to 32 unsigned bits first, since shifting an
      // int by 24 could run into its sign bit.
      argb[i] = uint32_t{Byte(p.a)} << 24 | uint32_t{Byte(p.r)} << 16 | uint32_t{Byte(p.g)} << 8 | Byte(p.b);
    }
    return vm::WritePng(path.string(), argb.data(), w_, h_, true, error);
  }

  int width() const { return w_; }
  int height() const { return h_; }

 private:
  // Clamping comes before the cast, so a value slightly out of range cannot wrap round. Halves
  // round away from zero: 0.5 * 255 = 127.5 becomes 128.
  static uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }
  int w_, h_;
  std::vector<Rgba> px_;
};

// The night-blue family of the demo, with the star's gold as the accent.
const Rgba kPanelTop = Hex(0x1E2A5C, 0.86), kPanelLow = Hex(0x0C1230, 0.90);
const Rgba kRim = Hex(0xB8C8FF, 0.75), kGold = Hex(0xFFE08A);

// A translucent frame: a soft shadow, a gradient body, a light rim and a
// gold star on the top edge.
Canvas Frame(int w, int h, bool star) {
  Canvas c(w, h);
  // m is a clear margin round the body for the shadow and the star's glow to spread into. A 300 x
  // 440 frame has a 284 x 424 body at (8, 8).
  const double m = 8, r = 18;
  // The shadow goes first so that the body covers its middle. It sticks out 2 pixels on the left
  // and right and lies 2 lower.
  c.Paint([&](double x, double y) { return RoundRect(x, y, m - 2, m + 2, w - 2 * m + 4, h - 2 * m, r + 2); }, 8,
          Hex(0x000000, 0.45));
  c.Paint([&](double x, double y) { return RoundRect(x, y, m, m, w - 2 * m, h - 2 * m, r); }, 1.2,
          [&](double, double y) { return Mix(kPanelTop, kPanelLow, (y - m) / (h - 2 * m)); });
  c.Paint([&](double x, double y) { return std::fabs(RoundRect(x, y, m + 1, m + 1, w - 2 * m - 2, h - 2 * m - 2, r - 1)) - 0.9; },
          0.8, kRim);
  c.Paint([&](double x, double y) { return std::fabs(RoundRect(x, y, m + 6, m + 6, w - 2 * m - 12, h - 2 * m - 12, r - 6)) - 0.5; },
          0.8, Hex(0xB8C8FF, 0.22));
  if (star) {
    // The glow has to come before the star, or it would tint it.
    c.Paint([&](double x, double y) { return Circle(x, y, w / 2.0, m + 1, 16); }, 10, Hex(0xFFE08A, 0.35));
    c.Paint([&](double x, double y) { return Star(x, y, w / 2.0, m + 1, 11, 5); }, 0.9, kGold);
  }
  return c;
}

enum class State { kUsual, kOver, kClick };
// Items numbers the voice pictures by position here, so voice00 is usual, voice01 over and voice02
// click. A new order would swap those pictures.
constexpr State kStates[] = {State::kUsual, State::kOver, State::kClick};
// These words become part of the file names in Items, so changing one renames pictures.
const char* StateName(State s) { return s == State::kUsual ? "usual" : s == State::kOver ? "over" : "click"; }

// A rounded plate: calm when usual, glowing when hovered, pressed in (a
// little lower and darker) when clicked. extra draws on the plate, given
// the press offset.
Canvas Plate(int w, int h, double radius, State state, uint32_t tint,
             const std::function<void(Canvas&, double press, State)>& extra = nullptr) {
  Canvas c(w, h);
  // The margin of 4 holds the hover glow and the pressed plate. At h = 44 a pressed plate's shadow
  // ends at 4 + 2 + 1 + 36 = 43, still inside the picture.
  const double m = 4, press = state == State::kClick ? 2 : 0;
  const Rgba base = state == State::kUsual  ? Hex(tint)
                    : state == State::kOver ? Mix(Hex(tint), Hex(0x8FB0FF), 0.45)
                                            : Mix(Hex(tint), Hex(0x000000), 0.3);
  if (state == State::kOver)
    c.Paint([&](double x, double y) { return RoundRect(x, y, 1, 1, w - 2, h - 2, radius + 3); }, 3, Hex(0xBFD0FF, 0.55));
  c.Paint([&](double x, double y) { return RoundRect(x, y, m, m + press + 1, w - 2 * m, h - 2 * m, radius); }, 2,
          Hex(0x000000, 0.35));
  // One pixel shorter than its shadow, which also starts one lower, so a dark lip shows below the
  // plate. The gradient subtracts press and thus moves with the plate.
  c.Paint([&](double x, double y) { return RoundRect(x, y, m, m + press, w - 2 * m, h - 2 * m - 1, radius); }, 1.1,
          [&](double, double y) { return Mix(Mix(base, Hex(0xFFFFFF), 0.22), base, (y - m - press) / (h - 2 * m)); });
  // The light catches the upper rim.
  c.Paint(
      [&](double x, double y) {
        // The outer max cuts the outline off below m + press + 0.45h, which is y = 23.8 for an
        // unpressed plate 44 high.
        return std::max(std::fabs(RoundRect(x, y, m + 0.5, m + press + 0.5, w - 2 * m - 1, h - 2 * m - 2, radius - 0.5)) - 0.6,
                        y - (m + press + h * 0.45));
      },
      0.8, Hex(0xFFFFFF, state == State::kClick ? 0.15 : 0.35));
  // Runs last so that the extra drawing lies on top of the plate. It must add press to its own y
  // positions to sink with the plate.
  if (extra) extra(c, press, state);
  return c;
}

Rgba Ink(State s) { return s == State::kOver ? Hex(0xFFF6C8) : Hex(0xF0F2FF); }

// The quick-button glyphs, drawn in a 44 x 32 plate around (22, 16).
Shape QuickGlyph(const std::string& name, double cx, double cy) {
  // The returned shapes outlive this call, so they copy cx and cy. A name that matches no case
  // falls through to the menu bars. Within a shape, min joins parts and max keeps what they share.
  if (name == "save")  // a disk
    return [=](double x, double y) {
      const double body = RoundRect(x, y, cx - 8, cy - 8, 16, 16, 2);
      const double label = RoundRect(x, y, cx - 5, cy - 8, 10, 6, 1);
      // Negating the label cuts it out of the body, and the 1.2 widens the cut by that much all
      // round. As the label starts at the body's top edge, the cut is a notch open at the top.
      return std::max(body, -label + 1.2);
    };
  if (name == "load")  // an arrow out of a tray
    return [=](double x, double y) {
      const double tray = std::min(Segment(x, y, cx - 8, cy + 7, cx + 8, cy + 7, 1.4),
                                   std::min(Segment(x, y, cx - 8, cy + 2, cx - 8, cy + 7, 1.4),
                                            Segment(x, y, cx + 8, cy + 2, cx + 8, cy + 7, 1.4)));
      const double shaft = Segment(x, y, cx, cy + 3, cx, cy - 8, 1.5);
      const double head = std::min(Segment(x, y, cx, cy - 8, cx - 5, cy - 3, 1.5), Segment(x, y, cx, cy - 8, cx + 5, cy - 3, 1.5));
      return std::min(tray, std::min(shaft, head));
    };
  if (name == "auto")  // play, with a small "A" beside it
    return [=](double x, double y) {
      const double play = Play(x, y, cx - 3, cy, 7);
      // The crossbar's ends lie on the legs: at cy + 3 the left leg has gone 4/11 of its 3.5
      // pixels to the right, to about cx + 7.3.
      const double a = std::min(std::min(Segment(x, y, cx + 6, cy + 7, cx + 9.5, cy - 4, 1.1),
                                         Segment(x, y, cx + 9.5, cy - 4, cx + 13, cy + 7, 1.1)),
                                Segment(x, y, cx + 7.3, cy + 3, cx + 11.7, cy + 3, 1.0));
      return std::min(play, a);
    };
  if (name == "skip")  // two triangles and a bar
    return [=](double x, double y) {
      // With h = 6 the triangles span cx - 9.8 to cx + 4 and cx - 1.8 to cx + 12, so they overlap
      // and merge into one shape.
      return std::min(std::min(Play(x, y, cx - 5, cy, 6), Play(x, y, cx + 3, cy, 6)),
                      Segment(x, y, cx + 9, cy - 6, cx + 9, cy + 6, 1.3));
    };
  if (name == "log")  // lines of text
    return [=](double x, double y) {
      double d = 1e9;
      // The last line stops at cx + 3 instead of cx + 8, like the end of a paragraph.
      for (int i = -1; i <= 1; ++i) d = std::min(d, Segment(x, y, cx - 8, cy + i * 5.5, cx + (i == 1 ? 3 : 8), cy + i * 5.5, 1.2));
      return d;
    };
  if (name == "config")  // a gear
    return [=](double x, double y) {
      const double a = std::atan2(y - cy, x - cx);
      // Eight teeth per turn. Tripling and clamping the cosine flattens the tips at radius 10.2
      // and the gaps at 5.8, with steep flanks between. The factor on the angle must be whole, or
      // a seam would show where atan2 jumps from pi to -pi.
      const double tooth = 8 + 2.2 * std::clamp(std::cos(a * 8) * 3, -1.0, 1.0);
      const double ring = std::hypot(x - cx, y - cy) - tooth;
      return std::max(ring, -Circle(x, y, cx, cy, 3.2));
    };
  if (name == "voice")  // a speaker with one wave
    return [=](double x, double y) {
      const double box = RoundRect(x, y, cx - 7, cy - 3, 5, 6, 1);
      // The cone's half height grows from 2 at cx - 4 to 7.4 at cx + 2, where the inner max cuts
      // it off.
      const double cone = std::max(std::fabs(y - cy) - (x - (cx - 4)) * 0.9 - 2, std::max(cx - 4 - x, x - (cx + 2)));
      // A ring of radius 6.5 round (cx + 1, cy), kept only right of cx + 4 so that an arc is left.
      const double wave = std::max(std::fabs(Circle(x, y, cx + 1, cy, 6.5)) - 1.1, cx + 4 - x);
      return std::min(std::min(box, cone), wave);
    };
  // menu: three bars
  return [=](double x, double y) {
    double d = 1e9;
    for (int i = -1; i <= 1; ++i) d = std::min(d, Segment(x, y, cx - 8, cy + i * 5.5, cx + 8, cy + i * 5.5, 1.4));
    return d;
  };
}

// The track of a setting's scrollbar and its knob, a small glowing star.
Canvas Track(int w) {
  Canvas c(w, 14);
  c.Paint([&](double x, double y) { return RoundRect(x, y, 1, 3, w - 2, 8, 4); }, 1, Hex(0x05081A, 0.8));
  c.Paint([&](double x, double y) { return std::fabs(RoundRect(x, y, 1, 3, w - 2, 8, 4)) - 0.5; }, 0.8, Hex(0x8FA8E8, 0.6));
  for (int i = 0; i <= 10; ++i) {
    // Eleven marks, one per tenth. The inset of 13 is half the knob's width, so a knob flush with
    // the track's end is centred on the outer mark. For w = 300 they run from 13 to 287 in steps
    // of 27.4.
    const double tx = 13 + (w - 26) * i / 10.0;
    c.Paint([&](double x, double y) { return Circle(x, y, tx, 7, 1.1); }, 0.7, Hex(0xB8C8FF, 0.45));
  }
  return c;
}

Canvas Knob() {
  Canvas c(26, 26);
  c.Paint([](double x, double y) { return Circle(x, y, 13, 13, 9); }, 5, Hex(0xFFE08A, 0.45));
  // The gradient is centred up and left of the star's middle, as if lit from there.
  c.Paint([](double x, double y) { return Star(x, y, 13, 13.5, 11, 5); }, 0.9,
          [](double x, double y) { return Mix(Hex(0xFFF6C8), Hex(0xF5B83A), std::hypot(x - 11, y - 11) / 12); });
  return c;
}

// An on/off switch: a pill with its knob at the right (lit) or the left.
Canvas Switch(bool on, State state) {
  Canvas c(72, 32);
  const double press = state == State::kClick ? 1 : 0;
  const Rgba body = on ? Hex(0x4A6AD0) : Hex(0x2A3050);
  if (state == State::kOver) c.Paint([](double x, double y) { return RoundRect(x, y, 1, 1, 70, 30, 15); }, 3, Hex(0xBFD0FF, 0.5));
  c.Paint([&](double x, double y) { return RoundRect(x, y, 5, 5 + press, 62, 22, 11); }, 1.1,
          [&](double, double y) { return Mix(Mix(body, Hex(0xFFFFFF), 0.2), body, (y - 5) / 22); });
  c.Paint([&](double x, double y) { return std::fabs(RoundRect(x, y, 5, 5 + press, 62, 22, 11)) - 0.6; }, 0.8, Hex(0xB8C8FF, 0.55));
  // The pill spans x 5 to 67, so either position leaves 3.5 pixels between the knob, radius 8.5,
  // and the near end.
  const double kx = on ? 55 : 17;
  c.Paint([&](double x, double y) { return Circle(x, y, kx, 16 + press, 8.5); }, 1,
          [&](double x, double y) { return Mix(Hex(0xFFFFFF), on ? Hex(0xFFD870) : Hex(0xA0A8C0), std::hypot(x - kx + 3, y - 13) / 11); });
  return c;
}

// The picture of a slot that holds no save: a dim sky with a faint star.
Canvas EmptyThumbnail() {
  Canvas c(100, 75);
  c.Paint([](double x, double y) { return RoundRect(x, y, 0, 0, 100, 75, 3); }, 0.8,
          [](double, double y) { return Mix(Hex(0x0A1030), Hex(0x1C2850), y / 75); });
  c.Paint([](double x, double y) { return std::fabs(Star(x, y, 50, 39, 17, 8)) - 0.8; }, 0.8, Hex(0x8FA8E8, 0.5));
  return c;
}

// A save slot: the plate with a recessed well for the 100 x 75 thumbnail
// at (10, 4) and room for the number, date and text on the right.
Canvas Slot(State state) {
  return Plate(360, 84, 12, state, 0x2C3A78, [](Canvas& c, double press, State) {
    // The well is 2 pixels larger than the thumbnail on each side, hence (8, 2) and 104 x 79. When
    // pressed it sinks with the plate, down to y = 83 of 84.
    c.Paint([&](double x, double y) { return RoundRect(x, y, 8, 2 + press, 104, 79, 4); }, 1, Hex(0x05081A, 0.85));
    c.Paint([&](double x, double y) { return std::fabs(RoundRect(x, y, 8, 2 + press, 104, 79, 4)) - 0.5; }, 0.8,
            Hex(0xB8C8FF, 0.5));
  });
}

// Drawing is put off until draw is called, so the list stays small and WriteDemoUiAssets holds one
// canvas at a time.
struct Item {
  std::string path;
  std::function<Canvas()> draw;
};

std::vector<Item> Items() {
  // The list comes to 45 pictures: these six, three voice buttons and twelve for each of the three
  // states.
  std::vector<Item> items = {
      {"frame_menu.png", [] { return Frame(300, 440, true); }},
      {"frame_wide.png", [] { return Frame(780, 580, true); }},
      {"frame_dialog.png", [] { return Frame(460, 220, true); }},
      {"thumb_empty.png", EmptyThumbnail},
      {"track.png", [] { return Track(300); }},
      {"knob.png", Knob},
  };
  for (int i = 0; i < 3; ++i) {
    // The state is copied into each closure, because draw runs long after the loop has ended.
    const State s = kStates[i];
    items.push_back({"voice0" + std::to_string(i) + ".png", [s] {
                       return Plate(32, 26, 8, s, 0x33407A, [](Canvas& c, double press, State st) {
                         c.Paint([&](double x, double y) { return QuickGlyph("voice", 16, 13 + press)(x, y); }, 0.9, Ink(st));
                       });
                     }});
  }
  for (State s : kStates) {
    const std::string n = StateName(s);
    items.push_back({"button_" + n + ".png", [s] { return Plate(220, 44, 16, s, 0x3C4C8C); }});
    items.push_back({"small_" + n + ".png", [s] { return Plate(150, 44, 16, s, 0x3C4C8C); }});
    items.push_back({"slot_" + n + ".png", [s] { return Slot(s); }});
    items.push_back({"switch_on_" + n + ".png", [s] { return Switch(true, s); }});
    items.push_back({"switch_off_" + n + ".png", [s] { return Switch(false, s); }});
    for (const char* q : {"save", "load", "auto", "skip", "log", "config", "menu"}) {
      const std::string glyph = q;
      items.push_back({"quick_" + glyph + "_" + n + ".png", [s, glyph] {
                         // Capturing by reference is fine here, since Plate calls the function
                         // before it returns; the outer closure owns its copy of glyph.
                         return Plate(44, 32, 9, s, 0x33407A, [&](Canvas& c, double press, State st) {
                           c.Paint(QuickGlyph(glyph, 22, 16 + press), 0.9, Ink(st));
                         });
                       }});
    }
  }
  return items;
}

}  // namespace

bool WriteDemoUiAssets(const fs::path& out, std::string* error) {
  const fs::path folder = out / "ui" / "sys";
  // With an error code a failure comes back as false instead of an exception. A folder that
  // already exists is not an error.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *error = folder.string() + ": " + ec.message();
    return false;
  }
  for (const Item& item : Items()) {
    // Stops at the first failure, with the error set by Write; pictures written before it stay on
    // disk.
    if (!item.draw().Write(folder / item.path, error)) return false;
  }
  return true;
}

}  // namespace vm::tool
