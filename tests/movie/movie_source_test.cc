// Decoding and conversion: the test movies' sizes, times and frames, the
// alpha-mask layout, and input that must be refused or end cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "movie/movie_source.h"
#include "movie_test_util.h"

namespace vm {
namespace {

using testing::kAlphaMovie;
using testing::kMovieData;
using testing::kMpegMovie;
using testing::kWebmMovie;

// Opens a test movie from kMovieData. A null result means it was refused, with the reason in why
// when the caller passes a string; callers must check the result before using it.
std::unique_ptr<MovieSource> OpenFile(const char* file, MovieLayout layout, std::string* why = nullptr) {
  const std::string path = (kMovieData / file).string();
  return MovieSource::Open(OpenMovieFile(path), layout, path, why);
}

// Pixels are 32-bit words with alpha in the top byte and green in bits 8 to 15.
int Alpha(uint32_t pixel) { return static_cast<int>(pixel >> 24); }
int Green(uint32_t pixel) { return static_cast<int>((pixel >> 8) & 0xFF); }

TEST(MovieSource, TestMoviesGiveTheirSizeDurationAndEveryFrameInOrder) {
  SKIP_WITHOUT_MOVIES();
  struct Case {
    const char* file;
    int64_t duration_ms;
  } cases[] = {{kMpegMovie, 3011}, {kWebmMovie, 3003}, {kAlphaMovie, 3000}};
  // The three files share width, frame rate and frame count, so just the duration differs per
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string why;
    auto source = OpenFile(c.file, MovieLayout::kOpaque, &why);
    ASSERT_TRUE(source) << why;
    EXPECT_EQ(source->picture_width(), 320);
    EXPECT_NEAR(source->duration_ms(), c.duration_ms, 2);
    // At 30 frames a second a frame lasts 33.3 ms, which is given as whole milliseconds.
    EXPECT_EQ(source->frame_ms(), 33);
    EXPECT_TRUE(source->has_audio());
    std::vector<uint32_t> pixels(MovieFrameBufferPixels(source->output_width(), source->output_height()));
    int frames = 0;
    // Starting at -1 lets a first frame at time 0 pass the strictly-greater check, which also
    // catches a repeated time.
    int64_t previous = -1, time = 0;
    MovieSource::Result r;
    while ((r = source->NextFrame(pixels.data(), source->output_width(), &time, &why)) ==
           MovieSource::Result::kFrame) {
      EXPECT_GT(time, previous);
      previous = time;
      ++frames;
    }
    EXPECT_EQ(r, MovieSource::Result::kEnd) << why;
    EXPECT_EQ(frames, 90);
    // After the loop, previous is the time of frame 89, the last of 90: 89 * 1000 / 30 = 2966 ms
    // in integer arithmetic.
    EXPECT_NEAR(previous, 89 * 1000 / 30, 2);
    // Normal mode is opaque everywhere.
    for (int i = 0; i < source->output_width() * source->output_height(); ++i) ASSERT_EQ(Alpha(pixels[i]), 255);
  }
}

TEST(MovieSource, AlphaMaskMovieGivesHalfHeightPictureWithTheLowerHalfAsAlpha) {
  SKIP_WITHOUT_MOVIES();
  auto source = OpenFile(kAlphaMovie, MovieLayout::kAlphaMask);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->picture_width(), 320);
  ASSERT_EQ(source->picture_height(), 240);
  ASSERT_EQ(source->video_height(), 480);
  std::vector<uint32_t> pixels(MovieFrameBufferPixels(320, 240));
  // A second source decodes the same file unsplit, all 480 rows, as the reference for both colour
  // and alpha.
  auto opaque = OpenFile(kAlphaMovie, MovieLayout::kOpaque);
  ASSERT_TRUE(opaque);
  std::vector<uint32_t> whole(MovieFrameBufferPixels(320, 480));
  // The disc (radius 50, soft 25 px edge) sits at x = 160 + 90 sin(2 pi t / 3), y = 120.
  for (int frame = 0; frame < 90; ++frame) {
    int64_t time = 0;
    // Both sources must advance by one frame on every pass, or the comparison below would pair
    // different frames.
    ASSERT_EQ(source->NextFrame(pixels.data(), 320, &time, nullptr), MovieSource::Result::kFrame);
    ASSERT_EQ(opaque->NextFrame(whole.data(), 320, &time, nullptr), MovieSource::Result::kFrame);
    // Checks frames 0, 11, 22 and so on to 88. The skip comes after both decodes so that neither
    // source falls behind.
    if (frame % 11 != 0) continue;
    SCOPED_TRACE("frame " + std::to_string(frame));
    const double t = frame / 30.0;
    // At frame 22, t is 0.733 s and the sine is about 0.999, so cx is 250, the furthest right the
    // disc gets.
    const int cx = static_cast<int>(std::lround(160 + 90 * std::sin(2 * M_PI * t / 3)));
    EXPECT_GE(Alpha(pixels[120 * 320 + cx]), 245);                       // inside the disc
    // 90 px is past the disc's reach of 50 + 25 = 75. Near the right edge the column wraps: cx =
    // 250 gives 340 % 320 = 20, which is 230 px away on the left.
    EXPECT_LE(Alpha(pixels[120 * 320 + (cx + 90) % 320]), 10);           // outside it
    EXPECT_LE(Alpha(pixels[5 * 320 + 5]), 10);                           // a far corner
    // No wrap is needed here, as cx is at most 250 and 250 + 62 = 312 still lies in the row.
    const int edge = Alpha(pixels[120 * 320 + cx + 62]);                 // halfway down the ramp
    EXPECT_GT(edge, 60);
    EXPECT_LT(edge, 200);
    // Every pixel: the colour of the top half, the alpha the bottom half's green.
    for (int y = 0; y < 240; y += 7) {
      for (int x = 0; x < 320; x += 5) {
        const uint32_t p = pixels[y * 320 + x];
        ASSERT_EQ(p & 0xFFFFFFu, whole[y * 320 + x] & 0xFFFFFFu) << x << "," << y;
        // The mask for row y is 240 rows further down in the unsplit picture, so row 7 takes its
        // alpha from row 247.
        ASSERT_EQ(Alpha(p), Green(whole[(y + 240) * 320 + x])) << x << "," << y;
      }
    }
  }
}

TEST(MovieSource, ExactFramesComeOutAsMadeAndScaledOnRequest) {
  // Built in memory, so this test runs without the movie files. Each brightness tells frame,
  // column and row apart, and the largest, 2 * 60 + 7 * 10 + 3 = 193, fits a byte.
  const std::string movie = testing::Y4mMovie(8, 4, 3, 25, [](int f, int x, int y) {
    return static_cast<uint8_t>(f * 60 + x * 10 + y);
  });
  auto source = MovieSource::Open(MovieMemoryInput(reinterpret_cast<const uint8_t*>(movie.data()), movie.size()),
                                  MovieLayout::kOpaque, "exact.y4m", nullptr);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->frame_ms(), 40);
  EXPECT_FALSE(source->has_audio());
  std::vector<uint32_t> pixels(MovieFrameBufferPixels(8, 4));
  int64_t time = 0;
  ASSERT_EQ(source->NextFrame(pixels.data(), 8, &time, nullptr), MovieSource::Result::kFrame);
  // The second call overwrites the first frame in the same buffer, so the checks below see frame
  // 1, whose brightness starts at 60 and whose time is 40 ms.
  ASSERT_EQ(source->NextFrame(pixels.data(), 8, &time, nullptr), MovieSource::Result::kFrame);
  EXPECT_EQ(time, 40);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint32_t p = pixels[y * 8 + x];
      const int v = testing::ExpandedLuma(60 + x * 10 + y);
      EXPECT_EQ(Alpha(p), 255);
      EXPECT_NEAR(Green(p), v, 1) << x << "," << y;
      // The picture is grey, so the three colour bytes must be equal exactly, even where the green
      // itself may be off by one.
      EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
      EXPECT_EQ((p >> 16) & 0xFF, (p >> 8) & 0xFF);
    }
  }
  // Seeking back gives the first frame again; a larger output is scaled.
  ASSERT_TRUE(source->Seek(0));
  ASSERT_TRUE(source->SetOutputSize(16, 8));
  // The larger output needs its own buffer, and the row stride passed to NextFrame changes from 8
  // to 16 with it.
  std::vector<uint32_t> big(MovieFrameBufferPixels(16, 8));
  ASSERT_EQ(source->NextFrame(big.data(), 16, &time, nullptr), MovieSource::Result::kFrame);
  EXPECT_EQ(time, 0);
  EXPECT_NEAR(Green(big[0]), 0, 1);
  // The last pixel of the 16 by 8 output comes from source pixel (7, 3) of frame 0: 0 * 60 + 7 *
  // 10 + 3 = 73. The tolerance is wider than for unscaled frames because scaling may blend
  // neighbours.
  EXPECT_NEAR(Green(big[7 * 16 + 15]), testing::ExpandedLuma(73), 3);
  EXPECT_FALSE(source->SetOutputSize(0, 8));
  EXPECT_FALSE(source->SetOutputSize(16, 5000));
}

TEST(MovieSource, RefusesWhatIsNoPlayableVideo) {
  const std::string huge = testing::Y4mMovie(4100, 2, 1, 25, [](int, int, int) { return 0; });
  // One row cannot be split into a picture and a mask below it.
  const std::string one_row = testing::Y4mMovie(4, 1, 1, 25, [](int, int, int) { return 0; });
  const std::string garbage(4096, '\x5a');
  struct Case {
    const char* what;
    std::string bytes;
    MovieLayout layout;
    // Part of the expected message; the check searches for it rather than comparing the whole
    // text.
    const char* why;
  } cases[] = {
      {"garbage", garbage, MovieLayout::kOpaque, "no movie"},
      {"empty", "", MovieLayout::kOpaque, "no movie"},
      {"over 4096 a side", huge, MovieLayout::kOpaque, "at most 4096"},
      {"one row in alpha mode", one_row, MovieLayout::kAlphaMask, "too low"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    auto source = MovieSource::Open(
        MovieMemoryInput(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.layout, "", &why);
    EXPECT_FALSE(source);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  std::string why;
  // The result of the failed file open goes straight into Open, which must report it as a reason
  // instead of using it.
  EXPECT_FALSE(MovieSource::Open(OpenMovieFile("/nonexistent/movie.mpg"), MovieLayout::kOpaque, "", &why));
  EXPECT_EQ(why, "cannot be opened");
  const auto sound = std::filesystem::path(VM_TESTDATA_DIR) / "sound";
  // Without the sound directory this part is passed over and the test can still succeed.
  if (std::filesystem::is_directory(sound)) {
    for (const auto& e : std::filesystem::directory_iterator(sound)) {
      if (e.path().extension() != ".ogg") continue;
      EXPECT_FALSE(MovieSource::Open(OpenMovieFile(e.path().string()), MovieLayout::kOpaque, e.path().string(), &why));
      EXPECT_EQ(why, "has no video stream") << e.path();
      // One sound file is enough; which one comes first depends on the directory's order.
      break;
    }
  }
}

TEST(MovieSource, DamagedMoviesEndCleanlyAtTheDamage) {
  SKIP_WITHOUT_MOVIES();
  for (const char* file : {kMpegMovie, kWebmMovie, kAlphaMovie}) {
    const std::vector<uint8_t> whole = testing::ReadBytes(kMovieData / file);
    // Cut short, and with a stretch of the middle overwritten.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() / 3));
    std::vector<uint8_t> scribbled = whole;
    // Overwrites 20000 bytes from the midpoint on, which needs a file of at least 40000 bytes. The
    // first half stays intact.
    for (size_t i = whole.size() / 2; i < whole.size() / 2 + 20000; ++i) scribbled[i] = static_cast<uint8_t>(i * 7);
    for (const std::vector<uint8_t>* bytes : {&cut, &scribbled}) {
      SCOPED_TRACE(std::string(file) + (bytes == &cut ? " cut" : " scribbled"));
      auto source = MovieSource::Open(MovieMemoryInput(bytes->data(), bytes->size()), MovieLayout::kOpaque, file,
                                      nullptr);
      // Damage further on must not stop the movie from opening, since both variants keep the start
      // of the file.
      ASSERT_TRUE(source);
      std::vector<uint32_t> pixels(MovieFrameBufferPixels(source->output_width(), source->output_height()));
      int frames = 0;
      int64_t time = 0;
      std::string why;
      MovieSource::Result r;
      // The cap of 1000 keeps a source that never ends from hanging the test; r is then still
      // kFrame and the check after the loop fails.
      while ((r = source->NextFrame(pixels.data(), source->output_width(), &time, &why)) ==
                 MovieSource::Result::kFrame &&
             frames < 1000) {
        ++frames;
      }
      EXPECT_NE(r, MovieSource::Result::kFrame);
      EXPECT_GT(frames, 0);
      // The undamaged movies have 90 frames, so damage may lose frames but not add them.
      EXPECT_LE(frames, 90);
      // Nothing more comes until a seek.
      EXPECT_NE(source->NextFrame(pixels.data(), source->output_width(), &time, &why), MovieSource::Result::kFrame);
    }
  }
}

}  // namespace
}  // namespace vm
