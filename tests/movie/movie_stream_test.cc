// MovieStream on the virtual clock: the frame shown follows engine time,
// the same every run; loop, end, pause, resume, seek and stop; the audio
// track for a mixer stream.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "core/lock_table.h"
#include "core/sync.h"
#include "core/thread_table.h"
#include "movie/movie_stream.h"
#include "movie_test_util.h"

namespace vm {
namespace {

using testing::kAlphaMovie;
using testing::kMovieData;
using testing::kMpegMovie;
using testing::kWebmMovie;

class MovieStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineStateAtStartup();
    CreateLockTable();
    EnableVirtualClock(true);
    participant_ = std::make_unique<ClockParticipant>();
  }
  void TearDown() override {
    participant_.reset();
    EnableVirtualClock(false);
    RequestQuit();
    TearDownThreads();
    ResetEngineStateAtStartup();
  }

  static std::unique_ptr<MovieStream> Open(const char* file, MovieOptions options = {}) {
    const std::string path = (kMovieData / file).string();
    std::string why;
    auto stream = MovieStream::Open(OpenMovieFile(path), path, options, &why);
    EXPECT_TRUE(stream) << why;
    return stream;
  }

  // Every frame of the file as the decoder gives it, by index.
  static std::vector<std::vector<uint32_t>> AllFrames(const char* file) {
    const std::string path = (kMovieData / file).string();
    auto source = MovieSource::Open(OpenMovieFile(path), MovieLayout::kOpaque, path, nullptr);
    std::vector<std::vector<uint32_t>> frames;
    const size_t size = static_cast<size_t>(source->output_width()) * source->output_height();
    std::vector<uint32_t> pixels(MovieFrameBufferPixels(source->output_width(), source->output_height()));
    int64_t time = 0;
    while (source->NextFrame(pixels.data(), source->output_width(), &time, nullptr) == MovieSource::Result::kFrame)
      frames.push_back(std::vector<uint32_t>(pixels.begin(), pixels.begin() + static_cast<ptrdiff_t>(size)));
    return frames;
  }

  // Starts the movie the way the scene does: play, wait for the first
  // frame, copy it.
  static void Start(MovieStream& stream, std::vector<uint32_t>* picture) {
    picture->assign(static_cast<size_t>(stream.width()) * stream.height(), 0);
    stream.Play();
    ASSERT_TRUE(stream.WaitForFrame(1000));
    ASSERT_TRUE(stream.Update(picture->data(), stream.width(), true).copied);
  }

  // Lets ms of engine time pass with an update every 16 ms, as the render
  // thread does; true when some update saw the end.
  static bool Run(MovieStream& stream, std::vector<uint32_t>* picture, uint32_t ms) {
    bool ended = false;
    for (uint32_t t = 0; t < ms; t += 16) {
      SleepMs(16);
      ended |= stream.Update(picture->data(), stream.width()).ended;
    }
    return ended;
  }

  static int FrameIndexOf(const std::vector<uint32_t>& picture, const std::vector<std::vector<uint32_t>>& frames) {
    for (size_t i = 0; i < frames.size(); ++i)
      if (frames[i] == picture) return static_cast<int>(i);
    return -1;
  }

  std::unique_ptr<ClockParticipant> participant_;
};

TEST_F(MovieStreamTest, TheFrameShownFollowsEngineTimeTheSameEveryRun) {
  SKIP_WITHOUT_MOVIES();
  const auto frames = AllFrames(kWebmMovie);
  ASSERT_EQ(frames.size(), 90u);
  std::vector<int> seen[2];
  for (int run = 0; run < 2; ++run) {
    auto stream = Open(kWebmMovie);
    ASSERT_TRUE(stream);
    std::vector<uint32_t> picture;
    Start(*stream, &picture);
    EXPECT_EQ(FrameIndexOf(picture, frames), 0);
    for (int step = 0; step < 8; ++step) {
      Run(*stream, &picture, 250);
      const int64_t position = stream->Position();
      const int index = FrameIndexOf(picture, frames);
      seen[run].push_back(index);
      // The copy is at most 32 ms and a render step behind the clock.
      EXPECT_GE(index, static_cast<int>((position - 48) * 30 / 1000)) << position;
      EXPECT_LE(index, static_cast<int>(position * 30 / 1000)) << position;
    }
  }
  EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(MovieStreamTest, LoopsToTheStartOrStopsAtTheEnd) {
  SKIP_WITHOUT_MOVIES();
  for (bool loop : {true, false}) {
    SCOPED_TRACE(loop ? "loop" : "once");
    MovieOptions options;
    options.loop = loop;
    auto stream = Open(kMpegMovie, options);
    ASSERT_TRUE(stream);
    std::vector<uint32_t> picture;
    Start(*stream, &picture);
    const bool ended = Run(*stream, &picture, 3400);
    EXPECT_EQ(ended, !loop);
    if (loop) {
      EXPECT_EQ(stream->State(), kMoviePlaying);
      EXPECT_LT(stream->Position(), 1000);
    } else {
      EXPECT_EQ(stream->State(), kMovieStopped);
      EXPECT_GE(stream->Position(), 2990);
      // Stopped stays stopped.
      EXPECT_FALSE(Run(*stream, &picture, 200));
    }
  }
}

TEST_F(MovieStreamTest, PauseHoldsTheClockAndSeekJumpsTheFrame) {
  SKIP_WITHOUT_MOVIES();
  const auto frames = AllFrames(kWebmMovie);
  auto stream = Open(kWebmMovie);
  ASSERT_TRUE(stream);
  std::vector<uint32_t> picture;
  Start(*stream, &picture);
  Run(*stream, &picture, 400);
  stream->Pause();
  EXPECT_EQ(stream->State(), kMoviePaused);
  const int64_t held = stream->Position();
  const std::vector<uint32_t> shown = picture;
  Run(*stream, &picture, 500);
  EXPECT_EQ(stream->Position(), held);
  EXPECT_EQ(picture, shown);
  stream->Resume();
  EXPECT_EQ(stream->State(), kMoviePlaying);
  Run(*stream, &picture, 100);
  EXPECT_NEAR(stream->Position(), held + 112, 16);

  stream->Seek(2000);
  EXPECT_EQ(stream->Position(), 2000);
  Run(*stream, &picture, 48);
  const int index = FrameIndexOf(picture, frames);
  EXPECT_GE(index, 60);
  EXPECT_LE(index, 61);

  stream->PauseForEngine();
  EXPECT_EQ(stream->State(), kMoviePausedByEngine);
  stream->Resume();
  EXPECT_EQ(stream->State(), kMoviePlaying);
  stream->Stop();
  EXPECT_EQ(stream->State(), kMovieStopped);
  EXPECT_EQ(stream->Position(), 0);
  stream->Play();
  ASSERT_TRUE(stream->WaitForFrame(1000));
  Run(*stream, &picture, 16);
  EXPECT_EQ(FrameIndexOf(picture, frames), 0);
}

TEST_F(MovieStreamTest, AudioTrackComesOutAsStereoAtTheMixerRate) {
  SKIP_WITHOUT_MOVIES();
  MovieOptions options;
  options.with_audio = true;
  // The mono 22050 Hz track of the alpha movie and the stereo 44100 Hz one.
  for (const char* file : {kAlphaMovie, kWebmMovie}) {
    SCOPED_TRACE(file);
    auto stream = Open(file, options);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->has_audio());
    std::vector<int16_t> out(2 * 4410, 1);
    // Not playing: silence.
    stream->PullAudio(out.data(), 4410);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    std::vector<uint32_t> picture;
    Start(*stream, &picture);
    // Ogg puts a second of sound in one page, which comes with the video
    // of about that time.
    Run(*stream, &picture, 1200);
    // Past the beep at 0 s.
    std::vector<int16_t> skip(2 * 6615);
    stream->PullAudio(skip.data(), 6615);
    EXPECT_EQ(stream->PullAudio(out.data(), 4410), 4410);
    // A steady tone: loud, the same in both channels, crossing zero at its
    // pitch (330 Hz and 660 Hz: 33 and 66 times in 0.1 s, in each direction).
    int crossings = 0, loudest = 0;
    for (int i = 1; i < 4410; ++i) {
      EXPECT_EQ(out[2 * i], out[2 * i + 1]);
      loudest = std::max(loudest, std::abs(static_cast<int>(out[2 * i])));
      if (out[2 * (i - 1)] < 0 && out[2 * i] >= 0) ++crossings;
    }
    EXPECT_GT(loudest, 2000);
    const int expected = file == kAlphaMovie ? 33 : 66;
    EXPECT_NEAR(crossings, expected, 4);
  }
}

TEST_F(MovieStreamTest, AlphaMovieStreamsItsHalfHeightPicture) {
  SKIP_WITHOUT_MOVIES();
  MovieOptions options;
  options.layout = MovieLayout::kAlphaMask;
  auto stream = Open(kAlphaMovie, options);
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->alpha());
  EXPECT_EQ(stream->width(), 320);
  EXPECT_EQ(stream->height(), 240);
  std::vector<uint32_t> picture;
  Start(*stream, &picture);
  EXPECT_GE(picture[120 * 320 + 160] >> 24, 245u);
  EXPECT_LE(picture[10 * 320 + 10] >> 24, 10u);
}

}  // namespace
}  // namespace vm
