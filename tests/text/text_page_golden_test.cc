// A laid-out page of Japanese dialogue (ruby, a centred line, an outlined
// font, a colour change) revealed to its end, against its golden picture
// with a small per-channel tolerance: glyph edges may differ by a level or
// two between rasteriser builds. Skipped where the face maps to another
// font than the golden was drawn with. VM_UPDATE_TEXT_GOLDEN=1 writes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cp932.h"
#include "render/picture.h"
#include "render/png_write.h"
#include "support/fixed_reveal_host.h"
#include "text/font.h"
#include "text/font_engine.h"
#include "text/text_layout.h"
#include "text/text_reveal.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

// Lays out one page of dialogue with a fixed font and fixed layout rules, reveals it into a fresh
// picture and compares that picture pixel by pixel with the golden PNG. Layout reads the default
// font and the layout rules from shared settings, so the test sets both, lays out the text and
// puts the old values back before its first assertion. The reveal then runs against a fixed host,
// and its result is either written as the new golden or measured against the stored one.
constexpr const char* kGoldenFamily = "IPAGothic";
constexpr int kTolerance = 24;          // per channel
// With 200000 pixels, up to 1000 may stray beyond the tolerance before the test fails.
constexpr double kMostlyExact = 0.995;  // of the pixels within the tolerance

const fs::path kGolden = fs::path(VM_SOURCE_DIR) / "tests/text/golden/page.png";

TEST(TextPageGolden, ADialoguePageMatchesItsGolden) {
  const DefaultFontRecord saved = GetDefaultFont();
  const TextLayoutRules saved_rules = GetTextLayoutRules();
  const std::string face = Utf8ToCp932("ＭＳ ゴシック");
  std::shared_ptr<const FontFace> probe = FontFace::Open(face, 24, 400, false, false, false);
  // Both skips come before the settings are changed, so leaving here needs no restoring.
  if (!probe) GTEST_SKIP() << "no font can be opened here";
  if (probe->family() != kGoldenFamily) GTEST_SKIP() << "the face maps to " << probe->family() << ", not " << kGoldenFamily;
  DefaultFontRecord d;
  d.face = face;
  d.size = 24;
  d.fill = 0xFFFFFF;
  d.outline = 0x203060;
  d.directions = kOutlineAround;
  SetDefaultFont(d);
  TextLayoutRules rules;
  rules.ruby_rate = 50;
  rules.bad_start = Utf8ToCp932("。、」");
  SetTextLayoutRules(rules);

  const std::string text = Utf8ToCp932(
      "<CENTER>― 第一話 ―\n</CENTER>"
      "<RUBY TEXT=\"ほし\">星</RUBY>の子ホシは、<RUBY TEXT=\"よぞら\">夜空</RUBY>を見上げた。\n"
      "「<FONT INCOLOR=\"#FFE060\">きらきら</FONT>してるね」と、クモが言った。行の終わりで折り返す長い文です。\n");
  LayoutSources sources;
  sources.colour_of = [](std::string_view t) -> std::optional<uint32_t> {
    if (t == "#FFE060") return 0xFFE060;
    return std::nullopt;
  };
  LayoutRequest request;
  request.text = text;
  request.width = 560;
  request.height = 400;
  request.gap = 1;
  request.pitch = 32;
  request.sources = &sources;
  TextLayout layout;
  std::string error;
  const bool laid = LayOutText(request, &layout, &error);
  // Restored before the assertion, because a failed ASSERT returns at once and would leave the
  // changed font and rules to later tests.
  SetDefaultFont(saved);
  SetTextLayoutRules(saved_rules);
  ASSERT_TRUE(laid) << error;
  PicturePtr picture = NewPicture(layout.extent_width, layout.extent_height, 0, 0);
  ASSERT_TRUE(picture);
  // Every character at once, every click wait answered.
  testing::FixedRevealHost host;
  host.text_speed = 0;
  host.auto_wait = 0;
  host.voices = false;
  host.input = true;
  RevealState state;
  // The bound of 99 steps keeps a reveal that never finishes from hanging the test; the assertion
  // after the loop then reports it.
  for (uint32_t t = 1; t < 100 && StepReveal(layout, state, *picture, host, t) != kRevealDone; ++t) {
  }
  ASSERT_FALSE(RevealInProgress(layout, state));

  // The picture's rows lie buffer_width pixels apart, which may be more than width; copying them
  // row by row gives a packed array that can be indexed by y * width + x.
  std::vector<uint32_t> actual(static_cast<size_t>(picture->width) * picture->height);
  for (int y = 0; y < picture->height; ++y)
    std::copy_n(picture->pixels + static_cast<size_t>(y) * picture->buffer_width, picture->width,
                actual.begin() + static_cast<size_t>(y) * picture->width);
  const char* update = std::getenv("VM_UPDATE_TEXT_GOLDEN");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(WritePng(kGolden.string(), actual.data(), picture->width, picture->height, true, &error)) << error;
    // The skip also leaves the test, so a picture just written is not compared with itself.
    GTEST_SKIP() << "wrote " << kGolden;
  }
  std::ifstream in(kGolden, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Picture golden;
  ASSERT_TRUE(!bytes.empty() && DecodePng(bytes.data(), bytes.size(), &golden)) << kGolden << " is no readable PNG";
  ASSERT_EQ(golden.width, picture->width);
  ASSERT_EQ(golden.height, picture->height);
  size_t close = 0;
  int worst = 0;
  for (int y = 0; y < picture->height; ++y) {
    for (int x = 0; x < picture->width; ++x) {
      const uint32_t a = actual[static_cast<size_t>(y) * picture->width + x];
      const uint32_t g = golden.pixels[static_cast<size_t>(y) * golden.buffer_width + x];
      int diff = 0;
      // The channels are cast to int since unsigned subtraction would wrap: 0x20 against 0x2A must
      // give 10, not a huge number.
      for (int shift : {0, 8, 16, 24}) diff = std::max(diff, std::abs(int((a >> shift) & 255) - int((g >> shift) & 255)));
      worst = std::max(worst, diff);
      close += diff <= kTolerance;
    }
  }
  EXPECT_GE(static_cast<double>(close) / actual.size(), kMostlyExact) << "worst channel difference " << worst;
}

}  // namespace
}  // namespace vm
