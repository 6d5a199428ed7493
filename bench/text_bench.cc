// Glyphs: rasterising and colouring 1000 distinct kanji at 24 px beside the
// coverage rendering alone; the stamping passes per SIMD level; a cached
// glyph lookup beside a bare locked hash-map lookup.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/cp932.h"
#include "text/font.h"
#include "text/font_engine.h"
#include "text/glyph_cache.h"
#include "text/glyph_stamp.h"

namespace {

// BM_CoverageOnly and BM_RasteriseAndColour add this to their glyph count on each pass rather than
// the list's size, so the per-glyph figures hold only while Kanji() fills up completely.
constexpr int kKanji = 1000;
constexpr int32_t kSize = 24;

// Built once, on the first call; later calls return the same list, so the benchmarks here draw the
// same codes in the same order.
const std::vector<uint16_t>& Kanji() {
  static const std::vector<uint16_t> codes = [] {
    std::vector<uint16_t> out;
    for (int lead = 0x88; lead <= 0x9F && static_cast<int>(out.size()) < kKanji; ++lead) {
      for (int trail = 0x40; trail <= 0xFC && static_cast<int>(out.size()) < kKanji; ++trail) {
        uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
        // CP932 kanji start at 0x889F and 0x7F is never a trail byte. Lead 0x88 thus gives 94
        // codes and each following lead up to 188, so 1000 is reached under lead 0x8D.
        if (code >= 0x889F && trail != 0x7F && vm::Cp932ToUnicode(code)) out.push_back(code);
      }
    }
    return out;
  }();
  return codes;
}

bool MakeFont(vm::TextFont* font, uint16_t directions) {
  // The defaults must be loaded first, because the font is created from them and takes no settings
  // of its own.
  vm::LoadDefaultFontSettings(vm::Utf8ToCp932("ＭＳ ゴシック"), kSize, 400, 0xFFFFFF, 0);
  if (!vm::CreateFontFromDefaults(font)) return false;
  font->directions = directions;
  return true;
}

// Rate divides the count by the run time and invert turns that over, giving seconds per glyph:
// 2000 glyphs in 0.1 s are 20000 per second, shown as 50 us. Call it after the loop, with the
// total.
void PerGlyph(benchmark::State& state, int64_t glyphs) {
  state.counters["per_glyph"] =
      benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The rasteriser's own part: the coverage of each kanji, nothing coloured.
void BM_CoverageOnly(benchmark::State& state) {
  vm::TextFont font;
  if (!MakeFont(&font, 0)) return state.SkipWithError("no font");
  std::vector<uint8_t> coverage;
  vm::OsGlyphMetrics m;
  int64_t n = 0;
  for (auto _ : state) {
    for (uint16_t code : Kanji()) benchmark::DoNotOptimize(font.handle->RenderGlyph(code, &coverage, &m));
    n += kKanji;
  }
  PerGlyph(state, n);
}

// What a text does for a glyph the cache lacks: size, picture, rasterise, colour.
void BM_RasteriseAndColour(benchmark::State& state) {
  vm::TextFont font;
  if (!MakeFont(&font, static_cast<uint16_t>(state.range(0)))) return state.SkipWithError("no font");
  int64_t n = 0;
  for (auto _ : state) {
    for (uint16_t code : Kanji()) benchmark::DoNotOptimize(vm::MakeGlyphSprite(code, &font));
    n += kKanji;
  }
  PerGlyph(state, n);
}

void BM_Stamp(benchmark::State& state) {
  auto level = static_cast<vm::StampLevel>(state.range(0));
  if (!vm::StampLevelAvailable(level)) return state.SkipWithError("level not available");
  vm::TextFont font;
  if (!MakeFont(&font, 0)) return state.SkipWithError("no font");
  vm::OsGlyphMetrics m;
  std::vector<uint8_t> coverage;
  font.handle->RenderGlyph(0x8ABF, &coverage, &m);
  // Coverage rows are padded to a multiple of 4 bytes: a box 22 wide has a pitch of 24, one 24
  // wide stays at 24. The struct points into the vector, which must stay unchanged while stamping.
  vm::GlyphCoverage c{coverage.data(), static_cast<int32_t>((m.black_box_x + 3) & ~3u),
                      static_cast<int32_t>(m.black_box_x), static_cast<int32_t>(m.black_box_y)};
  // Counted in pixels, not bytes. Four spare columns and rows leave room for the outline.
  const int32_t stride = c.pitch + 4;
  std::vector<uint32_t> pixels(static_cast<size_t>(stride) * (c.height + 4));
  for (auto _ : state) {
    vm::StampGlyphWith(level, c, 0xFFFFFF, 0x000000, vm::kOutlineAround, pixels.data(), stride);
    benchmark::ClobberMemory();
  }
  state.SetLabel(vm::StampLevelName(level));
  PerGlyph(state, state.iterations());
}

void BM_CachedGlyphLookup(benchmark::State& state) {
  vm::TextFont font;
  if (!MakeFont(&font, 0)) return state.SkipWithError("no font");
  vm::ClearGlyphCache();
  // Filled before timing starts, so that the loop measures lookups and not rasterising.
  for (uint16_t code : Kanji()) vm::GlyphCacheAdd(&font, code);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vm::MakeGlyphSprite(Kanji()[i], &font));
    if (++i == Kanji().size()) i = 0;
  }
  // The cache outlives this function, so it is emptied to keep these glyphs out of other
  // benchmarks.
  vm::ClearGlyphCache();
}

// The floor for a shared lookup: a lock, one hash probe, a shared pointer copy.
void BM_LockedHashLookup(benchmark::State& state) {
  std::mutex mu;
  std::unordered_map<uint64_t, std::shared_ptr<int>> map;
  for (uint16_t code : Kanji()) map[static_cast<uint64_t>(12345) << 16 | code] = std::make_shared<int>(code);
  size_t i = 0;
  for (auto _ : state) {
    std::shared_ptr<int> found;
    {
      // The pointer is copied under the lock but released after it, as found is declared outside
      // the block.
      std::lock_guard<std::mutex> lock(mu);
      auto it = map.find(static_cast<uint64_t>(12345) << 16 | Kanji()[i]);
      if (it != map.end()) found = it->second;
    }
    benchmark::DoNotOptimize(found);
    if (++i == Kanji().size()) i = 0;
  }
}

BENCHMARK(BM_CoverageOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasteriseAndColour)->Arg(0)->Arg(vm::kOutlineAround)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stamp)->DenseRange(0, 2);
BENCHMARK(BM_CachedGlyphLookup);
BENCHMARK(BM_LockedHashLookup);

}  // namespace

BENCHMARK_MAIN();
