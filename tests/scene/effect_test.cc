// Effects started by CreateEffect and DrawEffect: what each keeps on screen
// at its end and when it is replaced, the refusals, the particles' limits,
// the colour filters' exact pixels and the effects' save records. Frames
// are stepped by hand at a 16 ms pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "render/compose_kernels.h"
#include "render/pixel_ops.h"
#include "render/frame.h"
#include "render/picture.h"
#include "scene/effect.h"
#include "scene/effect_internal.h"
#include "scene/scene_draw.h"
#include "scene/scene_fixture.h"
#include "script/variables.h"

namespace vm::testing {
namespace {

// A picture pixel that differs everywhere, so a moved pixel shows.
uint32_t Pattern(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 7 + y * 13) & 0xFF) | static_cast<uint32_t>((x * 3) & 0xFF) << 8 |
         static_cast<uint32_t>((y * 5) & 0xFF) << 16;
}

class EffectTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    SetEngineState(kStateRunning);  // clocks advance only while the game runs
  }
  void TearDown() override {
    SceneTest::TearDown();
    ResetEngineStateAtStartup();
  }

  // A width x height picture object "p" at (x, y) showing Pattern.
  SceneObject* PatternPicture(int width, int height, int x = 0, int y = 0) {
    const std::string file = PictureFile("pattern.vmsi", width, height, Pattern);
    Run("CreateTexture(\"p\", 1, " + std::to_string(x) + ", " + std::to_string(y) + ", \"" + file + "\");");
    return Find("p");
  }

  // n update passes of 16 ms each on one object, as the render thread
  // steps the effect slot.
  static void Frames(SceneObject* o, int n, uint32_t ms = 16) {
    for (int i = 0; i < n; ++i) {
      SceneGuard guard;
      const uint32_t now = o->last_update + ms;
      const int r = RunEffectSlot(o, now);
      if (r <= 0 && r != -6) o->effect_slot = static_cast<int32_t>(SlotRoutine::kIdle);
      o->last_update = now;
    }
  }

  static bool SameAsPattern(const Picture& p) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        if (p.rows[y][x] != Pattern(x, y)) return false;
    return true;
  }
};

TEST_F(EffectTest, MosaicKeepsOrRestoresItsPictureAsItsEndStrengthSays) {
  // 100 x 60: the block side at 1000 is trunc(60 * 0.1) = 6.
  struct Case {
    int from, to;
    bool mosaic_stays;
  };
  for (const Case c : {Case{1000, 1000, true}, Case{0, 1000, false}, Case{1000, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    SceneObject* o = PatternPicture(100, 60);
    ASSERT_NE(o, nullptr);
    Run("DrawEffect(\"p\", 0, \"Mosaic\", " + std::to_string(c.from) + ", " + std::to_string(c.to) + ", NULL);");
    Frames(o, 5);
    const Picture& p = *o->surface->picture;
    if (c.mosaic_stays) {
      // Block (1, 2) holds the per-byte average of its pattern pixels.
      uint32_t sum[4] = {};
      for (int y = 12; y < 18; ++y)
        for (int x = 6; x < 12; ++x)
          for (int ch = 0; ch < 4; ++ch) sum[ch] += (Pattern(x, y) >> (8 * ch)) & 0xFF;
      uint32_t average = 0;
      for (int ch = 0; ch < 4; ++ch) average |= (sum[ch] / 36) << (8 * ch);
      for (int y = 12; y < 18; ++y)
        for (int x = 6; x < 12; ++x) ASSERT_EQ(p.rows[y][x], average) << x << "," << y;
      // The four columns right of the 16 whole blocks keep their pixels.
      for (int x = 96; x < 100; ++x) EXPECT_EQ(p.rows[30][x], Pattern(x, 30));
      EXPECT_STREQ(o->effect_data, "Mosaic");  // ended, not released
    } else {
      EXPECT_TRUE(SameAsPattern(p));
    }
    EXPECT_NE(o->effect_slot, kEffectMosaic);
    Run("Delete(\"p\");");
  }
}

TEST_F(EffectTest, AWaveToZeroRestoresThePlainPictureAndToNonZeroKeepsWaving) {
  for (const int to : {0, 500}) {
    SCOPED_TRACE(to);
    SceneObject* o = PatternPicture(200, 100, 100, 100);
    ASSERT_NE(o, nullptr);
    Geometry plain = *o->surface->geometry;
    Run("DrawEffect(\"p\", 100, \"HighWave\", 1000, " + std::to_string(to) + ", NULL);");
    ASSERT_NE(StateOf(*o), nullptr);
    Frames(o, 3, 40);
    // While it waves, some row is shifted off its plain place.
    bool shifted = false;
    for (int r = 100; r < 200; ++r) shifted |= o->surface->geometry->edges[r].left != plain.edges[r].left;
    EXPECT_TRUE(shifted);
    Frames(o, 20, 40);
    if (to == 0) {
      EXPECT_EQ(StateOf(*o), nullptr);
      EXPECT_EQ(o->effect_data[0], 0);
      for (int r = 0; r < kGeometryRows; ++r) ASSERT_EQ(o->surface->geometry->edges[r].left, plain.edges[r].left) << r;
    } else {
      EXPECT_EQ(o->effect_slot, kEffectWave);
      EXPECT_EQ(WaveAmplitudeForTest(*o), (200 >> 1) * 500 / 1000);
    }
    Run("Delete(\"p\");");
  }
}

TEST_F(EffectTest, ASecondRippleKeepsThePolarTablesAndRestartsItsClock) {
  SceneObject* o = PatternPicture(80, 40);
  ASSERT_NE(o, nullptr);
  Run("DrawEffect(\"p\", 1000, \"Ripple\", 0, 1000, NULL);");
  const float* tables = RippleDistancesForTest(*o);
  ASSERT_NE(tables, nullptr);
  Frames(o, 10, 33);
  Run("DrawEffect(\"p\", 0, \"Ripple\", 500, 0, NULL);");
  EXPECT_EQ(RippleDistancesForTest(*o), tables);
  // Its end amplitude is 0: the end releases everything and the untouched
  // picture returns.
  Frames(o, 4, 33);
  EXPECT_EQ(StateOf(*o), nullptr);
  EXPECT_TRUE(SameAsPattern(*o->surface->picture));
  // Out of range: refused, nothing changes.
  Run("DrawEffect(\"p\", 0, \"Ripple\", 0, 1001, NULL);");
  EXPECT_EQ(StateOf(*o), nullptr);
}

TEST_F(EffectTest, ASplitFromTheTopStartsAtTheBottomEdgeAndReleasesItsPieces) {
  struct Case {
    const char* name;
    size_t pieces;
  };
  for (const Case c : {Case{"SoftSplit", 32}, Case{"Split", 128}, Case{"HardSplit", 288}}) {
    SCOPED_TRACE(c.name);
    SceneObject* o = PatternPicture(120, 96, 40, 0);
    ASSERT_NE(o, nullptr);
    Run(std::string("DrawEffect(\"p\", 200, \"") + c.name + "\", 1000, 500, NULL);");
    EXPECT_EQ(SplitPieceCountForTest(*o), c.pieces);
    EXPECT_EQ(o->y, 600);  // y + (600 - y) * 1000 / 1000
    EXPECT_EQ(o->compose, ComposeRoutine::kEffect);
    Frames(o, 20);
    EXPECT_EQ(StateOf(*o), nullptr);
    EXPECT_EQ(o->y, 1200);
    EXPECT_EQ(o->compose, ComposeRoutine::kDefault);
    Run("Delete(\"p\");");
  }
}

TEST_F(EffectTest, TurnOverCutsAnEightHundredPixelPictureIntoColumnsOfTwentyFive) {
  SceneObject* o = PatternPicture(800, 64);
  ASSERT_NE(o, nullptr);
  Run("DrawEffect(\"p\", 500, \"TurnOver\", 0, 1000, NULL);");
  for (int c : {0, 1, 30}) {
    const Surface* tile = TurnOverTileForTest(*o, c, 0);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->geometry->tex_u[0], 25 * c);
    EXPECT_EQ(tile->geometry->tex_u[1], 25 * c + 25);
  }
  const Surface* last = TurnOverTileForTest(*o, 31, 31);
  EXPECT_EQ(last->geometry->tex_u[0], 775);
  EXPECT_EQ(last->geometry->tex_u[1], 799);
  EXPECT_EQ(last->geometry->tex_v[0], 62);  // rows of 2, the last 1 high
  Frames(o, 40);
  EXPECT_NE(StateOf(*o), nullptr);  // the tiles stay after the end
  EXPECT_EQ(o->effect_slot, static_cast<int32_t>(SlotRoutine::kIdle));
  Run("Delete(\"p\");");
}

TEST_F(EffectTest, ColourFiltersRecolourExactlyWhatLiesUnderTheEffectObject) {
  struct Case {
    const char* name;
    int tone;
  };
  for (const Case c : {Case{"NegaPosi", kernels::kToneNegative}, Case{"Monochrome", kernels::kToneGrey},
                       Case{"Sepia", kernels::kToneWarm}, Case{"MeloxaBlue", kernels::kToneCool}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(PatternPicture(400, 300), nullptr);
    Run(std::string("CreateEffect(\"f\", 5, 100, 50, 40, 30, \"") + c.name + "\");");
    SceneObject* f = Find("f");
    ASSERT_NE(f, nullptr);
    Draw();
    for (int y = 40; y < 90; ++y) {
      for (int x = 90; x < 150; ++x) {
        // The span table draws a picture's last row twice (rows 50 .. 80
        // for 30 rows), so row 80 repeats the recoloured row 79.
        const bool inside = x >= 100 && x < 140 && y >= 50 && y <= 80;
        const uint32_t under = Pattern(x, inside ? std::min(y, 79) : y);
        const uint32_t want = inside ? kernels::PxTone(c.tone, under) : under;
        ASSERT_EQ(Pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF) << x << "," << y;
      }
    }
    EXPECT_EQ(Pixel(399, 299), Pattern(399, 299));
    Run("Delete(\"*\");");
  }
}

TEST_F(EffectTest, ParticleCountsFollowTheirDensityLimits) {
  struct Case {
    const char* effect;
    const char* variable;
    double density;
    int count;
  };
  const Case cases[] = {
      {"Rain", "$SYSTEM_effect_rain_dencity", 500, 128}, {"Rain", "$SYSTEM_effect_rain_dencity", 127, 127},
      {"Rain", "$SYSTEM_effect_rain_dencity", 100, 100}, {"Drop", "$SYSTEM_effect_drop_dencity", 300, 256},
      {"Drop", "$SYSTEM_effect_drop_dencity", 255, 255}, {"Drop", "$SYSTEM_effect_drop_dencity", 100, 100},
      {"Drop", "$SYSTEM_effect_drop_dencity", -5, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.effect) + " " + std::to_string(c.density));
    ASSERT_TRUE(SetVariableNumber(c.variable, c.density));
    Run(std::string("CreateEffect(\"e\", 5, 0, 0, 200, 100, \"") + c.effect + "\");");
    SceneObject* e = Find("e");
    ASSERT_NE(e, nullptr);
    const int count = std::string(c.effect) == "Rain" ? RainDropCountForTest(*e) : DropParticleCountForTest(*e);
    EXPECT_EQ(count, c.count);
    Run("Delete(\"e\");");
    ClearTable(VariableTable::kLocal);
  }
}

TEST_F(EffectTest, RainDrawsStreaksAndDropWithoutAPictureShowsNothing) {
  Run("CreateEffect(\"r\", 5, 0, 0, 300, 200, \"Rain\");");
  SceneObject* r = Find("r");
  ASSERT_NE(r, nullptr);
  Frames(r, 30);
  const Picture& p = *r->surface->picture;
  int streak = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint32_t v = p.rows[y][x];
      if (v == 0) continue;
      EXPECT_EQ(v & 0xFFFFFF, 0xADADADu);
      ++streak;
    }
  EXPECT_GT(streak, 0);
  // LookupRain: one turned 4 x 16 streak of white at half alpha around
  // the middle, drawn the same every time.
  Run("CreateEffect(\"l\", 5, 0, 0, 100, 100, \"LookupRain\");");
  SceneObject* l = Find("l");
  ASSERT_NE(l, nullptr);
  Frames(l, 5, 40);
  const Picture& lp = *l->surface->picture;
  int lit = 0;
  for (int y = 0; y < lp.height; ++y)
    for (int x = 0; x < lp.width; ++x) {
      if (lp.rows[y][x] == 0) continue;
      EXPECT_EQ(lp.rows[y][x], 0xFFFFFFFFu);
      EXPECT_LE(std::abs(x - 52) + std::abs(y - 58), 24) << x << "," << y;
      ++lit;
    }
  EXPECT_GT(lit, 16);
  EXPECT_LE(lit, 100);
  Run("CreateEffect(\"d\", 5, 0, 0, 300, 200, \"Drop\");");
  SceneObject* d = Find("d");
  ASSERT_NE(d, nullptr);
  Frames(d, 30);
  const Picture& q = *d->surface->picture;
  for (int y = 0; y < q.height; ++y)
    for (int x = 0; x < q.width; ++x) ASSERT_EQ(q.rows[y][x] >> 24, 0u);
  Run("Delete(\"*\");");

  // With a picture, on curved paths: the particles show and move.
  ASSERT_TRUE(SetVariableText("$SYSTEM_effect_drop_image", SolidFile("petal.vmsi", 8, 8, 0xFFFF8080u).c_str()));
  ASSERT_TRUE(SetVariableNumber("$SYSTEM_effect_drop_swing", 40));
  ASSERT_TRUE(SetVariableNumber("$SYSTEM_effect_drop_dencity", 20));
  Run("CreateEffect(\"d\", 5, 0, 0, 300, 200, \"Drop\");");
  d = Find("d");
  ASSERT_NE(d, nullptr);
  auto petals = [d] {
    const Picture& p = *d->surface->picture;
    std::vector<uint32_t> lit;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        if (p.rows[y][x] == 0xFFFF8080u) lit.push_back(static_cast<uint32_t>(y * p.width + x));
    return lit;
  };
  Frames(d, 20, 43);
  const std::vector<uint32_t> before = petals();
  Frames(d, 3, 43);
  EXPECT_FALSE(before.empty());
  EXPECT_NE(petals(), before);
}

TEST_F(EffectTest, BubblesRiseInsideTheirWindowOnly) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::filesystem::create_directories(dir_ + "/data");
  PictureFile("data/particle.png", 24, 24, [](int x, int y) {
    const int dx = x - 12, dy = y - 12;
    return dx * dx + dy * dy < 100 ? 0xFFFFFFFFu : 0u;
  });
  Run("CreateColor(\"back\", 0, 0, 0, 800, 600, BLACK);");
  Run("CreateWindow(\"w\", 1, 200, 150, 300, 250, TRUE);");
  Run("CreateEffect(\"w/b\", 5, 0, 0, 300, 250, \"FloatBubble\");");
  SceneObject* b = Find("w/b");
  ASSERT_NE(b, nullptr);
  int lit_inside = 0, lit_outside = 0;
  for (int round = 0; round < 4; ++round) {
    Frames(b, 20);
    Draw();
    for (int y = 0; y < 600; y += 2)
      for (int x = 0; x < 800; x += 2) {
        if ((Pixel(x, y) & 0xFFFFFF) == 0) continue;
        const bool inside = x >= 200 && x < 500 && y >= 150 && y < 400;
        (inside ? lit_inside : lit_outside)++;
      }
  }
  EXPECT_GT(lit_inside, 0);
  EXPECT_EQ(lit_outside, 0);
  Run("Delete(\"*\");");
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(EffectTest, TheRainStreakRisesAndFalls) {
  const uint32_t* t = RainStreakTable();
  EXPECT_EQ(t[0], 0x14ADADADu);                         // alpha 20
  EXPECT_EQ(t[97] >> 24, 130u);                         // trunc(97 * 8 / 7) + 20
  EXPECT_EQ(t[98] >> 24, 129u);
  EXPECT_EQ(t[kRainStreakLength - 1] >> 24, 32u);
}

TEST_F(EffectTest, ASecondEffectReleasesTheFirst) {
  SceneObject* o = PatternPicture(100, 60);
  ASSERT_NE(o, nullptr);
  Run("DrawEffect(\"p\", 0, \"Mosaic\", 1000, 1000, NULL);");
  ASSERT_FALSE(SameAsPattern(*o->surface->picture));
  Run("DrawEffect(\"p\", 1000, \"LowWave\", 0, 100, NULL);");
  EXPECT_TRUE(SameAsPattern(*o->surface->picture));  // the mosaic gave the picture back
  EXPECT_STREQ(o->effect_data, "LowWave");
  // An unknown name starts nothing and releases nothing.
  Run("DrawEffect(\"p\", 0, \"LowWaves\", 0, 100, NULL);");
  EXPECT_STREQ(o->effect_data, "LowWave");
  EXPECT_NE(StateOf(*o), nullptr);
  // A colour filter has no size here: it is refused, the wave was already
  // released and the picture stays.
  Picture* before = o->surface->picture;
  Run("DrawEffect(\"p\", 0, \"Sepia\", 0, 0, NULL);");
  EXPECT_EQ(StateOf(*o), nullptr);
  EXPECT_EQ(o->surface->picture, before);
  EXPECT_TRUE(SameAsPattern(*o->surface->picture));
}

TEST_F(EffectTest, RefusedStartsLeaveNoObjectOrNoEffect) {
  const std::string creates[] = {
      "CreateEffect(\"e\", 1, 0, 0, 0, 100, \"Sepia\");",
      "CreateEffect(\"e\", 1, 0, 0, 100, 0, \"Rain\");",
      "CreateEffect(\"e\", 1, 0, 0, 100, 1, \"Rain\");",
      "CreateEffect(\"e\", 1, 0, 0, 100, 1, \"Drop\");",
      "CreateEffect(\"e\", 1, 0, 0, 100, 100, \"Sepiaa\");",
      "CreateEffect(\"e\", 1, 0, 0, 100, 100, \"Unknown\");",
      "CreateEffect(\"e\", 1, 0, 0, 100, 100, \"FloatBubble\");",  // no data/particle.png
      "CreateEffect(\"e\", 1, 0, 0, 100, 100, \"Mosaic\");",       // no picture to break up
  };
  for (const std::string& line : creates) {
    Run(line);
    EXPECT_EQ(Find("e"), nullptr) << line;
  }
  SceneObject* o = PatternPicture(40, 40);
  const std::string draws[] = {
      "DrawEffect(\"p\", 0, \"Mosaic\", -1, 100, NULL);", "DrawEffect(\"p\", 0, \"Split\", 0, 1001, NULL);",
      "DrawEffect(\"p\", 0, \"Rain\", 0, 0, NULL);",     "DrawEffect(\"p\", 0, \"Monochrome\", 0, 0, NULL);",
      "DrawEffect(\"p\", 0, \"Spiral\", 1001, 0, NULL);", "DrawEffect(\"p\", 0, \"Mosaic\t\", 1001, 0, NULL);",
  };
  for (const std::string& line : draws) {
    Run(line);
    EXPECT_EQ(StateOf(*o), nullptr) << line;
    EXPECT_TRUE(SameAsPattern(*o->surface->picture)) << line;
  }
  // A name node has no picture.
  Run("CreateName(\"n\");");
  Run("DrawEffect(\"n\", 0, \"HighWave\", 0, 100, NULL);");
  EXPECT_EQ(StateOf(*Find("n")), nullptr);
  // A name followed by a blank is still the name.
  Run("DrawEffect(\"p\", 0, \"Mosaic \", 0, 1000, NULL);");
  EXPECT_NE(StateOf(*o), nullptr);
}

// Pictures smaller than the grids and blocks, and pictures that change or
// go under a running effect: nothing is read or written out of place
// (the sanitizer runs watch).
TEST_F(EffectTest, TinyAndChangingPicturesAreSafe) {
  const char* effects[] = {"Mosaic", "LowWave", "SuperWave", "Spiral", "SoftSplit", "HardSplit", "TurnOver", "Ripple"};
  for (int side : {1, 2, 5}) {
    for (const char* effect : effects) {
      SCOPED_TRACE(std::string(effect) + " " + std::to_string(side));
      SceneObject* o = PatternPicture(side, side, 10, 10);
      ASSERT_NE(o, nullptr);
      Run(std::string("DrawEffect(\"p\", 100, \"") + effect + "\", 1000, 300, NULL);");
      Frames(o, 3, 40);
      Draw();
      Frames(o, 10, 40);
      Draw();
      Run("Delete(\"p\");");
    }
  }
  // A picture replaced by SetImage, or a borrowed one whose owner goes.
  const std::string other = SolidFile("other.vmsi", 30, 20, 0xFF00FF00u);
  for (const char* effect : effects) {
    SCOPED_TRACE(effect);
    SceneObject* o = PatternPicture(60, 40);
    Run("CreateTexture(\"q\", 2, 0, 0, \"" + other + "\");");
    Run(std::string("DrawEffect(\"p\", 500, \"") + effect + "\", 0, 800, NULL);");
    Frames(o, 2, 40);
    Run("SetImage(\"p\", \"q\");");
    EXPECT_EQ(StateOf(*o), nullptr);
    Frames(o, 2, 40);
    Draw();
    Run("CreateTexture(\"b\", 3, 100, 100, \"q\");");  // shows q's picture without owning it
    SceneObject* b = Find("b");
    ASSERT_NE(b, nullptr);
    Run(std::string("DrawEffect(\"b\", 500, \"") + effect + "\", 0, 800, NULL);");
    Frames(b, 2, 40);
    Run("Delete(\"q\");");
    Frames(b, 2, 40);
    Draw();
    Run("Delete(\"*\");");
  }
}

TEST_F(EffectTest, SpiralWindsAwayAndUnwindsToThePlainPicture) {
  SceneObject* o = PatternPicture(120, 80);
  ASSERT_NE(o, nullptr);
  Run("DrawEffect(\"p\", 200, \"Spiral\", 0, 1000, NULL);");
  int count = 0, half = 0;
  ASSERT_TRUE(SpiralCircleForTest(*o, 100, &count, &half));
  EXPECT_LE(count, static_cast<int>(100 * M_PI));
  EXPECT_EQ(half * 2, count);  // the middle row is met again half way round
  Frames(o, 6);
  EXPECT_FALSE(SameAsPattern(*o->surface->picture));
  Frames(o, 20);
  const Picture& p = *o->surface->picture;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) ASSERT_EQ(p.rows[y][x], 0u) << "nothing is left at 1000";
  Run("DrawEffect(\"p\", 200, \"Spiral\", 1000, 0, NULL);");
  Frames(o, 30);
  EXPECT_EQ(StateOf(*o), nullptr);
  EXPECT_TRUE(SameAsPattern(*o->surface->picture));
}

TEST_F(EffectTest, SaveRecordsReadBackOntoTheRestartedEffect) {
  SceneObject* o = PatternPicture(100, 60);
  ASSERT_NE(o, nullptr);
  Run("DrawEffect(\"p\", 1000, \"MiddleWave\", 0, 500, NULL);");
  Frames(o, 7);
  std::vector<uint8_t> record;
  SaveEffectRecord(*o, &record);
  ASSERT_EQ(record.size(), 4u + std::strlen("MiddleWave") + 4 + 4);
  // Re-made as a load would: the same effect started again, then the record.
  Run("Delete(\"p\");");
  o = PatternPicture(100, 60);
  Run("DrawEffect(\"p\", 1000, \"MiddleWave\", 0, 500, NULL);");
  EXPECT_EQ(LoadEffectRecord(o, record.data(), record.size()), static_cast<long>(record.size()));
  std::vector<uint8_t> again;
  SaveEffectRecord(*o, &again);
  EXPECT_EQ(again, record);

  // Rain and Drop records round-trip; on an object that runs no effect the
  // record is skipped whole.
  for (const char* effect : {"Rain", "Drop"}) {
    SCOPED_TRACE(effect);
    Run(std::string("CreateEffect(\"e\", 5, 0, 0, 200, 100, \"") + effect + "\");");
    SceneObject* e = Find("e");
    ASSERT_NE(e, nullptr);
    Frames(e, 10, 50);
    std::vector<uint8_t> r;
    SaveEffectRecord(*e, &r);
    Run(std::string("CreateEffect(\"e\", 5, 0, 0, 200, 100, \"") + effect + "\");");
    e = Find("e");
    EXPECT_EQ(LoadEffectRecord(e, r.data(), r.size()), static_cast<long>(r.size()));
    std::vector<uint8_t> back;
    SaveEffectRecord(*e, &back);
    EXPECT_EQ(back, r);
    Run("CreateName(\"plain\");");
    EXPECT_EQ(LoadEffectRecord(Find("plain"), r.data(), r.size()), static_cast<long>(r.size()));
    EXPECT_EQ(Find("plain")->effect_data[0], 0);
    // Cut short: damaged.
    EXPECT_EQ(LoadEffectRecord(e, r.data(), r.size() - 5), -1);
  }
  // A Drop record naming a particle picture outside the game folder is
  // damage, on the running effect and when it is only skipped.
  Run("CreateEffect(\"e\", 5, 0, 0, 200, 100, \"Drop\");");
  std::vector<uint8_t> drop;
  SaveEffectRecord(*Find("e"), &drop);
  ASSERT_EQ(drop.size(), 4u + 4 + 4 + 8 + 256 * 8 + 256 * 12 + 4);  // no particle picture named
  for (const char* name : {"file:/etc/passwd", "../../secret.png", "/etc/passwd", "cg\\..\\..\\x.png"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> hostile(drop.begin(), drop.end() - 4);  // the record ends in its empty name
    hostile.insert(hostile.end(), name, name + std::strlen(name));
    hostile.insert(hostile.end(), 4, 0);
    EXPECT_EQ(LoadEffectRecord(Find("e"), hostile.data(), hostile.size()), -1);
    EXPECT_EQ(LoadEffectRecord(Find("plain"), hostile.data(), hostile.size()), -1);
  }
  // A particle clock past the end of its path is damage too; particles of
  // any spin turn on for ever (the angle never overflows).
  {
    const size_t clocks = 12 + 8 + 256 * 4, spins = clocks + 256 * 4;
    std::vector<uint8_t> past = drop;
    past[clocks + 2] = 4000 & 0xFF;  // the first clock at point 4000
    past[clocks + 3] = 4000 >> 8;
    EXPECT_EQ(LoadEffectRecord(Find("e"), past.data(), past.size()), -1);
    EXPECT_EQ(LoadEffectRecord(Find("plain"), past.data(), past.size()), -1);
    std::vector<uint8_t> spinning = drop;
    for (size_t at = spins; at < spins + 256 * 12; at += 4) {
      spinning[at] = spinning[at + 1] = spinning[at + 2] = 0xFF;
      spinning[at + 3] = 0x7F;
    }
    ASSERT_EQ(LoadEffectRecord(Find("e"), spinning.data(), spinning.size()), static_cast<long>(spinning.size()));
    Frames(Find("e"), 8, 50);
  }
  // No effect: the flag alone.
  std::vector<uint8_t> none;
  SaveEffectRecord(*Find("plain"), &none);
  EXPECT_EQ(none, (std::vector<uint8_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace vm::testing
