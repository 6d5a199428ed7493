// Movies in a whole engine, headless on the virtual clock: movie objects
// (loop default, WaitPlay, the alpha mask on the frame, the same frames every
// run, bad files) and MoviePlay with its end question.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "core/sync.h"
#include "movie/full_window.h"
#include "movie_test_util.h"
#include "scene/engine_scene_fixture.h"
#include "scene/render_thread.h"
#include "scene/scene_movie.h"
#include "scene/scene_tree.h"
#include "support/engine_harness.h"

namespace vm::testing {
namespace {

std::string MovieFile(const char* name) { return "file:" + (kMovieData / name).string(); }

class MovieEngineTest : public EngineSceneTest {
 protected:
  void StartScript(const std::string& body, MessageBoxResult answer = MessageBoxResult::No) {
    engine_.WriteText("start.txt", "// test\nchapter main\n{\n" + body + "}\n");
    engine_.SetAnswer(answer);
    engine_.Start();
  }
  // Lets engine time pass in steps until done() holds (at most max_ms).
  bool AdvanceUntil(const std::function<bool()>& done, uint32_t max_ms = 20000, uint32_t step_ms = 10) {
    for (uint32_t t = 0; t < max_ms && !done(); t += step_ms)
      if (!engine_.Advance(step_ms)) return false;
    return done();
  }
  static int MovieState(const char* name) {
    SceneGuard guard;
    SceneObject* o = FindObjectAnyRoot(name);
    MovieStream* stream = o ? ObjectMovie(*o) : nullptr;
    return stream ? stream->State() : -1;
  }
};

TEST_F(MovieEngineTest, WithoutTheLoopArgumentAMovieLoopsAndWaitPlayReturnsAtTheEndOfOneThatDoesNot) {
  SKIP_WITHOUT_MOVIES();
  // "once" starts 1.5 s after "loop"; when it ends "loop" has gone round.
  StartScript(" CreateMovie(\"loop\", 1, 0, 0, , FALSE, \"" + MovieFile(kMpegMovie) + "\");\n"
              " Wait(1500);\n"
              " CreateMovie(\"once\", 2, 400, 0, false, false, \"" + MovieFile(kMpegMovie) + "\");\n"
              " WaitPlay(\"once\", 10000);\n"
              " $once = RemainTime(\"once\");\n"
              " $loop = RemainTime(\"loop\");\n"
              " $length = DurationTime(\"loop\");\n"
              " WaitKey();\n");
  ASSERT_TRUE(AdvanceUntil([this] { return engine_.Variable("$length").has_value(); }));
  EXPECT_NEAR(engine_.Variable("$length")->number, 3011, 2);
  EXPECT_LT(engine_.Variable("$once")->number, 40) << "WaitPlay returned before the end";
  // 4.5 s after it started, the looping movie is 1.5 s into its second round.
  EXPECT_NEAR(engine_.Variable("$loop")->number, 3011 - 1500, 150);
  EXPECT_EQ(MovieState("once"), kMovieStopped);
  EXPECT_EQ(MovieState("loop"), kMoviePlaying);
}

TEST_F(MovieEngineTest, AnAlphaMaskMovieShowsWhatIsBehindWhereItsMaskIsBlack) {
  SKIP_WITHOUT_MOVIES();
  StartScript(" CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
              " CreateMovie(\"m\", 1, 100, 100, FALSE, TRUE, \"" + MovieFile(kAlphaMovie) + "\");\n"
              " Request(\"m\", \"Pause\");\n"
              " Draw();\n"
              " WaitKey();\n");
  ASSERT_TRUE(engine_.Settle());
  {
    SceneGuard guard;
    SceneObject* o = FindObjectAnyRoot("m");
    ASSERT_TRUE(o && o->surface && o->surface->picture);
    EXPECT_EQ(o->surface->picture->width, 320);
    EXPECT_EQ(o->surface->picture->height, 240);
  }
  auto blue = [](uint32_t p) { return static_cast<int>(p & 0xFF); };
  auto red = [](uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); };
  // The disc sits at (160, 120) of the movie in its first frame: the
  // movie's own colours there; outside it the blue plane (Theora's ringing
  // leaves a few levels).
  const uint32_t outside = Pixel(100 + 5, 100 + 5);
  EXPECT_GE(blue(outside), 245);
  EXPECT_LE(red(outside), 10);
  const uint32_t beyond = Pixel(100 + 300, 100 + 120);
  EXPECT_GE(blue(beyond), 245);
  EXPECT_LE(red(beyond), 10);
  // Inside the disc the frame is the movie's, not blue: compare with the
  // opaque picture of the same frame.
  auto source = MovieSource::Open(OpenMovieFile((kMovieData / kAlphaMovie).string()), MovieLayout::kAlphaMask, "",
                                  nullptr);
  ASSERT_TRUE(source);
  std::vector<uint32_t> first(MovieFrameBufferPixels(320, 240));
  int64_t time = 0;
  ASSERT_EQ(source->NextFrame(first.data(), 320, &time, nullptr), MovieSource::Result::kFrame);
  for (int dx : {-20, 0, 20}) {
    const uint32_t shown = Pixel(100 + 160 + dx, 100 + 120);
    const uint32_t movie = first[120 * 320 + 160 + dx];
    for (int shift : {0, 8, 16}) EXPECT_NEAR((shown >> shift) & 0xFF, (movie >> shift) & 0xFF, 6) << dx;
  }
  // Midway down the soft edge: the movie blended over the blue plane by its
  // mask's alpha.
  const uint32_t movie = first[120 * 320 + 160 + 62];
  const int a = static_cast<int>(movie >> 24);
  EXPECT_GT(a, 60);
  EXPECT_LT(a, 200);
  const uint32_t edge = Pixel(100 + 160 + 62, 100 + 120);
  const uint32_t plane = 0xFF0000FFu;
  for (int shift : {0, 8, 16}) {
    const int m = static_cast<int>((movie >> shift) & 0xFF), b = static_cast<int>((plane >> shift) & 0xFF);
    EXPECT_NEAR(static_cast<int>((edge >> shift) & 0xFF), (m * a + b * (255 - a)) / 255, 8) << shift;
  }
}

TEST_F(MovieEngineTest, FramesOfAPlayingMovieAtTheSameEngineTimeAreTheSameEveryRun) {
  SKIP_WITHOUT_MOVIES();
  std::vector<uint32_t> frames[2];
  for (auto& frame : frames) {
    EngineHarness engine;
    engine.WriteSystemIni();
    engine.WriteText("start.txt", "// test\nchapter main\n{\n"
                                  " CreateColor(\"back\", 0, 0, 0, 800, 600, BLACK);\n"
                                  " CreateMovie(\"m\", 1, 50, 50, TRUE, FALSE, \"" + MovieFile(kWebmMovie) + "\");\n"
                                  " Wait(1234);\n"
                                  " Request(\"m\", \"Pause\");\n"
                                  " Draw();\n"
                                  " WaitKey();\n"
                                  "}\n");
    engine.Start();
    ASSERT_TRUE(engine.Settle());
    frame = engine.Frame();
    engine.Quit();
  }
  ASSERT_EQ(frames[0].size(), 800u * 600u);
  EXPECT_TRUE(frames[0] == frames[1]);
  // And it is a frame of the movie a second in, not its first.
  auto source = MovieSource::Open(OpenMovieFile((kMovieData / kWebmMovie).string()), MovieLayout::kOpaque, "", nullptr);
  std::vector<uint32_t> pixels(MovieFrameBufferPixels(320, 240));
  int64_t time = 0;
  int match = -1;
  for (int i = 0; i < 90 && match < 0; ++i) {
    ASSERT_EQ(source->NextFrame(pixels.data(), 320, &time, nullptr), MovieSource::Result::kFrame);
    bool same = true;
    for (int y = 0; y < 240 && same; ++y)
      for (int x = 0; x < 320 && same; ++x) same = frames[0][(50 + y) * 800 + 50 + x] == pixels[y * 320 + x];
    if (same) match = i;
  }
  EXPECT_GE(match, 35);
  EXPECT_LE(match, 37);
}

TEST_F(MovieEngineTest, SetStreamSeeksAndStopEndsTheWaitOnAMovie) {
  SKIP_WITHOUT_MOVIES();
  StartScript(" CreateColor(\"back\", 0, 0, 0, 800, 600, BLACK);\n"
              " CreateMovie(\"m\", 1, 0, 0, FALSE, FALSE, \"" + MovieFile(kWebmMovie) + "\");\n"
              " SetStream(\"m\", 2000);\n"
              " $remain = RemainTime(\"m\");\n"
              " Request(\"m\", \"Pause\");\n"
              " Wait(100);\n"
              " Request(\"m\", \"Stop\");\n"
              // A stopped movie is idle: the wait ends at once.
              " WaitPlay(\"m\", null);\n"
              " $stopped = 1;\n"
              " WaitKey();\n");
  ASSERT_TRUE(engine_.Settle());
  EXPECT_NEAR(engine_.Variable("$remain")->number, 3003 - 2000, 2);
  EXPECT_TRUE(engine_.Variable("$stopped"));
  // The picture holds the frame at 2 s (the 61st), not the first.
  auto source = MovieSource::Open(OpenMovieFile((kMovieData / kWebmMovie).string()), MovieLayout::kOpaque, "", nullptr);
  ASSERT_TRUE(source);
  std::vector<uint32_t> pixels(MovieFrameBufferPixels(320, 240));
  ASSERT_TRUE(source->Seek(2000));
  int64_t time = 0;
  ASSERT_EQ(source->NextFrame(pixels.data(), 320, &time, nullptr), MovieSource::Result::kFrame);
  EXPECT_EQ(time, 2000);
  SceneGuard guard;
  SceneObject* o = FindObjectAnyRoot("m");
  ASSERT_TRUE(o && o->surface && o->surface->picture);
  EXPECT_EQ(std::memcmp(o->surface->picture->pixels, pixels.data(), 320 * 240 * 4), 0);
}

TEST_F(MovieEngineTest, AFileThatIsNoMovieMakesNoObjectAndTheScriptGoesOn) {
  engine_.WriteFile("broken.mpg", std::string(5000, '\x33'));
  StartScript(" CreateMovie(\"missing\", 1, 0, 0, TRUE, FALSE, \"nothing.mpg\");\n"
              " CreateMovie(\"broken\", 1, 0, 0, TRUE, FALSE, \"broken.mpg\");\n"
              " MoviePlay(\"nothing.mpg\", TRUE);\n"
              " MoviePlay(\"broken.mpg\", TRUE);\n"
              " $after = 1;\n"
              " WaitKey();\n");
  ASSERT_TRUE(engine_.Settle());
  EXPECT_TRUE(engine_.Variable("$after"));
  EXPECT_EQ(MovieState("missing"), -1);
  EXPECT_EQ(MovieState("broken"), -1);
  SceneGuard guard;
  EXPECT_EQ(FindObjectAnyRoot("missing"), nullptr);
  EXPECT_EQ(FindObjectAnyRoot("broken"), nullptr);
}

TEST_F(MovieEngineTest, TheSystemScreenPausesAPlayingMovieUntilTheSceneRunsAgain) {
  SKIP_WITHOUT_MOVIES();
  engine_.WriteSystemIni("start.txt", "save=save.txt\n");
  engine_.WriteText("save.txt", "// save screen\nchapter main\n{\n $in_screen = 1;\n WaitKey();\n}\n");
  StartScript(" $SYSTEM_menu_save_enable = 1;\n"
              " CreateMovie(\"m\", 1, 0, 0, TRUE, FALSE, \"" + MovieFile(kWebmMovie) + "\");\n"
              " WaitKey();\n");
  // The key asks for the screen only while the scene runs (the script waits).
  ASSERT_TRUE(AdvanceUntil([] { return MovieState("m") == kMoviePlaying && RenderRunning(); }));
  engine_.KeyAtOnce('S');  // the scene never settles while the movie plays
  ASSERT_TRUE(AdvanceUntil([this] { return engine_.Variable("$in_screen").has_value(); }));
  EXPECT_EQ(MovieState("m"), kMoviePausedByEngine);
  // Enter ends the save screen (pressed again while the window is still
  // between screens and takes no keys); the game's wait starts the scene
  // again.
  for (int i = 0; i < 10 && GetEngineState() != kStateRunning; ++i) {
    engine_.KeyDown(13);
    engine_.Advance(50);
    engine_.KeyUp(13);
    engine_.Advance(50);
  }
  ASSERT_EQ(GetEngineState(), kStateRunning);
  EXPECT_TRUE(AdvanceUntil([] { return MovieState("m") == kMoviePlaying; }));
}

// MoviePlay: engine time moves step by step, so that a click lands at a
// known engine time while the movie plays.
class MoviePlayTest : public MovieEngineTest {
 protected:
  // Engine ms from the movie's start to its end, clicking at click_ms (or
  // not at all for a negative one).
  uint32_t PlayAndClick(const std::string& call, MessageBoxResult answer, int click_ms) {
    StartScript(" CreateColor(\"back\", 0, 0, 0, 800, 600, GREEN);\n"
                " WaitKey();\n"
                " " + call + "\n"
                " $after = 1;\n"
                " WaitKey();\n",
                answer);
    // The engine waits for the key that starts the movie; from there on the
    // test moves engine time step by step.
    EXPECT_TRUE(engine_.Settle());
    engine_.KeyDown(13);
    engine_.Advance(20);
    engine_.KeyUp(13);
    EXPECT_TRUE(AdvanceUntil([] { return FullWindowMoviePlaying(); }, 2000, 5));
    const uint32_t start = engine_.Now();
    if (click_ms >= 0) {
      engine_.Advance(static_cast<uint32_t>(click_ms));
      // The movie covers the frame: 320 x 240 scaled to 800 x 600.
      const std::vector<uint32_t> frame = engine_.Frame();
      EXPECT_NE(frame[300 * 800 + 400], 0xFF008000u) << "the scene shows instead of the movie";
      engine_.ClickAtOnce(400, 300);  // at click_ms, while the movie plays
    }
    AdvanceUntil([] { return !FullWindowMoviePlaying(); }, 10000, 5);
    return engine_.Now() - start;
  }
};

TEST_F(MoviePlayTest, AClickOnAnInterruptibleMovieAsksAndYesEndsIt) {
  SKIP_WITHOUT_MOVIES();
  const uint32_t took = PlayAndClick("MoviePlay(\"" + MovieFile(kMpegMovie) + "\", TRUE);", MessageBoxResult::Yes, 500);
  EXPECT_LT(took, 700u);
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(engine_.platform().MessageBoxCount(), 1);
  EXPECT_TRUE(engine_.Variable("$after"));
  EXPECT_EQ(Pixel(400, 300), 0xFF008000u) << "the scene is drawn again after the movie";
}

TEST_F(MoviePlayTest, NoLetsTheMoviePlayOnToItsEnd) {
  SKIP_WITHOUT_MOVIES();
  const uint32_t took = PlayAndClick("MoviePlay(\"" + MovieFile(kMpegMovie) + "\", true);", MessageBoxResult::No, 500);
  EXPECT_GE(took, 2990u);
  EXPECT_LT(took, 3300u);
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(engine_.platform().MessageBoxCount(), 1);
  EXPECT_TRUE(engine_.Variable("$after"));
}

TEST_F(MoviePlayTest, ANonInterruptibleMovieIgnoresClicks) {
  SKIP_WITHOUT_MOVIES();
  const uint32_t took = PlayAndClick("MoviePlay(\"" + MovieFile(kWebmMovie) + "\", FALSE);", MessageBoxResult::Yes, 500);
  EXPECT_GE(took, 2990u);
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(engine_.platform().MessageBoxCount(), 0);
  EXPECT_TRUE(engine_.Variable("$after"));
}

TEST_F(MoviePlayTest, PlaysToItsEndWhileTheRenderThreadWaitsForTheSceneLock) {
  SKIP_WITHOUT_MOVIES();
  // WaitPlay leaves the render thread running; its next frame waits for the
  // lock the movie holds, and engine time must still go on.
  const uint32_t took = PlayAndClick("WaitPlay(\"back\", null); MoviePlay(\"" + MovieFile(kMpegMovie) + "\", FALSE);",
                                     MessageBoxResult::Yes, -1);
  EXPECT_GE(took, 2990u);
  EXPECT_LT(took, 3300u);
  ASSERT_TRUE(engine_.Settle());
  EXPECT_TRUE(engine_.Variable("$after"));
}

TEST_F(MoviePlayTest, SkipModeEndsBeforeTheMovie) {
  SKIP_WITHOUT_MOVIES();
  PlayAndClick("#SYSTEM_skip_absolute = 1; $SYSTEM_skip = 1; MoviePlay(\"" + MovieFile(kWebmMovie) + "\", FALSE);",
               MessageBoxResult::Yes, -1);
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(engine_.VariableText("$SYSTEM_skip"), "0");
}

}  // namespace
}  // namespace vm::testing
