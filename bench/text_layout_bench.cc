// Text windows: laying out a full 2048-character kanji page whose glyphs are
// cached, beside as many bare cached glyph lookups; one reveal frame that
// stamps 40 new characters, beside 40 CopyPicture calls of the same glyphs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "core/cp932.h"
#include "render/picture.h"
#include "support/fixed_reveal_host.h"
#include "text/font.h"
#include "text/glyph_cache.h"
#include "text/text_layout.h"
#include "text/text_reveal.h"

namespace {

// A page of 2048 characters goes through these four times and then 48 more, so glyphs repeat as
// they would not in a list of unique ones.
constexpr int kDistinct = 500;
constexpr int32_t kSize = 24;
constexpr int kRevealed = 40;

const std::vector<uint16_t>& Kanji() {
  static const std::vector<uint16_t> codes = [] {
    std::vector<uint16_t> out;
    for (int lead = 0x88; lead <= 0x9F && static_cast<int>(out.size()) < kDistinct; ++lead) {
      for (int trail = 0x40; trail <= 0xFC && static_cast<int>(out.size()) < kDistinct; ++trail) {
        const uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
        if (code >= 0x889F && trail != 0x7F && vm::Cp932ToUnicode(code)) out.push_back(code);
      }
    }
    return out;
  }();
  return codes;
}

// count kanji, cycling through the distinct ones, as CP932 text.
std::string KanjiText(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // Both this and BM_CachedLookups2048 index by i modulo the list size, so the page and the bare
    // lookups ask for the same glyphs in the same order.
    const uint16_t code = Kanji()[static_cast<size_t>(i) % Kanji().size()];
    // Lead byte first, as CP932 text requires: 0x889F becomes 0x88, 0x9F.
    text.push_back(static_cast<char>(code >> 8));
    text.push_back(static_cast<char>(code & 0xFF));
  }
  return text;
}

// The glyphs as LoadFont leaves them: in the cache for the default font.
bool WarmCache(vm::TextFont* font) {
  vm::LoadDefaultFontSettings(vm::Utf8ToCp932("ＭＳ ゴシック"), kSize, 400, 0xFFFFFF, 0);
  if (!vm::CreateFontFromDefaults(font)) return false;
  // The first benchmark to run fills the cache and later ones reuse it. Any entry at all counts as
  // warm, so a benchmark that cached other glyphs first would leave these out.
  if (vm::GlyphCacheSize() == 0)
    for (uint16_t code : Kanji()) vm::GlyphCacheAdd(font, code);
  return true;
}

void BM_LayoutCachedPage(benchmark::State& state) {
  vm::TextFont font;
  if (!WarmCache(&font)) return state.SkipWithError("no font");
  const std::string text = KanjiText(vm::kTextCharLimit);
  vm::LayoutRequest request;
  request.text = text;
  request.width = 800;
  request.height = vm::kUnboundedExtent;
  for (auto _ : state) {
    // Layout and error string are made afresh on each pass, so building and freeing them is part
    // of the measured cost.
    vm::TextLayout layout;
    std::string error;
    if (!vm::LayOutText(request, &layout, &error)) return state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(layout.cells.data());
  }
}

void BM_CachedLookups2048(benchmark::State& state) {
  vm::TextFont font;
  if (!WarmCache(&font)) return state.SkipWithError("no font");
  for (auto _ : state) {
    for (int i = 0; i < vm::kTextCharLimit; ++i)
      benchmark::DoNotOptimize(vm::MakeGlyphSprite(Kanji()[static_cast<size_t>(i) % Kanji().size()], &font));
  }
}

// A laid-out line of 40 kanji and its text picture.
struct RevealFixture {
  vm::TextLayout layout;
  vm::PicturePtr picture;
  // Lays out the text first, since the picture takes its size from the resulting extents. False
  // means that the font, the layout or the picture failed, and the fixture must not be used.
  bool Make() {
    vm::TextFont font;
    if (!WarmCache(&font)) return false;
    const std::string text = KanjiText(kRevealed) + "<K>";
    vm::LayoutRequest request;
    request.text = text;
    request.width = 1200;
    std::string error;
    if (!vm::LayOutText(request, &layout, &error)) return false;
    picture = vm::NewPicture(layout.extent_width, layout.extent_height, 0, 0);
    return picture != nullptr;
  }
};

// 40 characters due at once (their time has come): one step stamps them.
void BM_RevealFrame40(benchmark::State& state) {
  RevealFixture f;
  if (!f.Make()) return state.SkipWithError("no font");
  vm::testing::FixedRevealHost host;  // no click arrives
  for (auto _ : state) {
    // A fresh state makes each pass reveal from the start; a reused one would already stand at 40
    // and stamp nothing.
    vm::RevealState reveal;
    reveal.last_step = 0;
    // With the last step at 0, a time of 600 allows 15 for each of the 40 characters. Change it
    // together with kRevealed.
    vm::StepReveal(f.layout, reveal, *f.picture, host, 40 * 15);
    // A step that showed fewer characters would look cheap, so the run ends with an error instead
    // of reporting its time.
    if (reveal.next != kRevealed) return state.SkipWithError("the step did not show 40 characters");
    benchmark::ClobberMemory();
  }
}

void BM_CopyPicture40(benchmark::State& state) {
  RevealFixture f;
  if (!f.Make()) return state.SkipWithError("no font");
  for (auto _ : state) {
    // Draws the same cells at the same places into the same kind of picture, without the reveal's
    // timing logic, as the baseline for BM_RevealFrame40.
    for (const vm::CharCell& c : f.layout.cells) vm::CopyPicture(f.picture.get(), *c.picture, c.x, c.y);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_LayoutCachedPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CachedLookups2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RevealFrame40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyPicture40)->Unit(benchmark::kMicrosecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN because the ratios need a reporter that has seen the
// results, so PrintCost comes after the run. Benchmarks are named by string here: renaming one
// means changing it below too. The exit code is 0 whatever the ratios are.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vm::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintCost("layout of a cached 2048-kanji page vs 2048 lookups", "BM_LayoutCachedPage",
                     "BM_CachedLookups2048", 3.0);
  reporter.PrintCost("reveal frame of 40 glyphs vs 40 CopyPicture", "BM_RevealFrame40", "BM_CopyPicture40", 1.5);
  benchmark::Shutdown();
  return 0;
}
