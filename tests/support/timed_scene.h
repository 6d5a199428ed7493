// A scene whose frames are known at every millisecond: a 1000 ms linear
// fade and a 1000 ms linear move started at one moment, and what the clock
// and easing rules make the frame of each moment show. Tests of the driven
// clock (harness and autoplay) shoot it part way through.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vm::testing {

// A white box at (0, 0) fading out (waited for) over black, and a white box
// at (0, 300) moving to (400, 300) beside it; then $done and a key wait.
inline constexpr const char* kFadeAndMoveScript =
    "chapter main\n{\n"
    " CreateColor(\"back\", 0, 0, 0, 800, 600, BLACK);\n"
    " CreateColor(\"box\", 1, 0, 0, 100, 100, WHITE);\n"
    " CreateColor(\"mover\", 1, 0, 300, 100, 100, WHITE);\n"
    " Move(\"mover\", 1000, 400, 300, NULL, null);\n"
    " Fade(\"box\", 1000, 0, NULL, true);\n"
    " $done = 1;\n"
    " WaitKey();\n"
    "}\n";

struct FadeAndMoveFrame {
  uint32_t box;  // the fading box's colour (sampled at 50, 50)
  int mover_x;   // the moving box's left edge (it spans 100 pixels at y 300..399)
};

// The frame t ms after both started. Frames come every 16 ms from the
// start; a step uses the frame index its clock reached by the frame before
// and only then advances it, so the frame at 16 m shows step m - 1 of
// N = 60. A linear table of amplitude A holds trunc(A k / N): the fade's
// alpha is 255 - trunc(255 k / 60), composed over black as
// 0 + ((255 - 0) alpha) >> 8 per channel; the move's path has 401 points
// (x 0 ... 399, then the target 400), so the box is at x = trunc(401 k / 60).
inline FadeAndMoveFrame FadeAndMoveFrameAt(uint32_t t) {
  const int k = std::max(static_cast<int>(t / 16) - 1, 0);
  const int alpha = 255 - 255 * k / 60;
  const uint32_t c = static_cast<uint32_t>((255 * alpha) >> 8);
  return {0xFF000000u | c << 16 | c << 8 | c, std::min(401 * k / 60, 400)};
}

}  // namespace vm::testing
