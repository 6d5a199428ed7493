// The full-window movie: its stream converted straight to the letterboxed
// size, copied into the frame and presented by the playing thread.
#include "movie/full_window.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "core/engine_state.h"
#include "core/sync.h"
#include "movie/movie_stream.h"
#include "render/frame.h"

namespace vm {
namespace {

// How often the player looks for a new frame (the copy itself is paced by
// the stream's 32 ms rule).
constexpr uint32_t kPlayerStepMs = 16;
constexpr uint32_t kFirstFrameWaitMs = 1000;

// The movie now playing; the main thread reaches it through these.
std::mutex g_mutex;
MovieStream* g_stream = nullptr;  // under g_mutex
bool g_interruptible = false;     // under g_mutex
Event g_stop;

class Registration {
 public:
  Registration(MovieStream* stream, bool interruptible) {
    std::lock_guard lock(g_mutex);
    g_stream = stream;
    g_interruptible = interruptible;
    g_stop.Reset();
  }
  ~Registration() {
    std::lock_guard lock(g_mutex);
    g_stream = nullptr;
    g_interruptible = false;
  }
};

void ClearToBlack() {
  FrameView frame = AcquireFrame();
  for (int y = 0; y < frame.height; ++y)
    std::fill_n(frame.pixels + static_cast<size_t>(y) * frame.stride, frame.width, 0xFF000000u);
  ReleaseFrame();
  InvalidateRect(0, 0, kFrameWidth, kFrameHeight);
  MarkFrameBegun();
  EndFrameUnpaced();
}

}  // namespace

MovieFrameArea FitMovieToFrame(int width, int height) {
  MovieFrameArea area;
  if (width <= 0 || height <= 0) return area;
  // The same fit as the game's picture in a window: the largest size of the
  // movie's aspect inside the frame, centred.
  const double scale = std::min(static_cast<double>(kFrameWidth) / width, static_cast<double>(kFrameHeight) / height);
  area.width = std::clamp(static_cast<int>(std::lround(width * scale)), 1, kFrameWidth);
  area.height = std::clamp(static_cast<int>(std::lround(height * scale)), 1, kFrameHeight);
  area.x = (kFrameWidth - area.width) / 2;
  area.y = (kFrameHeight - area.height) / 2;
  return area;
}

bool PlayMovieFullWindow(const std::string& disk_path, bool interruptible, std::string* why) {
  std::string scratch;
  if (!why) why = &scratch;
  // The size comes from the file; opening it twice costs a header read.
  std::unique_ptr<MovieSource> probe = MovieSource::Open(OpenMovieFile(disk_path), MovieLayout::kOpaque, disk_path, why);
  if (!probe) return false;
  const MovieFrameArea area = FitMovieToFrame(probe->picture_width(), probe->picture_height());
  probe.reset();
  MovieOptions options;
  options.loop = false;
  options.output_width = area.width;
  options.output_height = area.height;
  options.with_audio = true;
  options.play_audio = true;
  std::unique_ptr<MovieStream> stream = MovieStream::Open(OpenMovieFile(disk_path), disk_path, options, why);
  if (!stream) return false;
  stream->Play();
  if (!stream->WaitForFrame(kFirstFrameWaitMs)) {
    std::string problem = stream->TakeProblem();
    *why = problem.empty() ? "gives no frame" : problem;
    return false;
  }
  Registration playing(stream.get(), interruptible);
  ClearToBlack();
  bool first = true;
  while (!QuitRequested() && !g_stop.IsSet()) {
    FrameView frame = AcquireFrame();
    const MovieStream::UpdateResult r =
        stream->Update(frame.pixels + static_cast<size_t>(area.y) * frame.stride + area.x, frame.stride, first);
    ReleaseFrame();
    first = false;
    if (r.copied) {
      InvalidateRect(area.x, area.y, area.width, area.height);
      MarkFrameBegun();
      EndFrameUnpaced();
    }
    if (r.ended || stream->State() == kMovieStopped) break;
    WaitAny({&g_stop, &QuitEvent()}, kPlayerStepMs);
  }
  stream->Stop();
  return true;
}

bool FullWindowMoviePlaying() {
  std::lock_guard lock(g_mutex);
  return g_stream != nullptr;
}

bool FullWindowMovieInterruptible() {
  std::lock_guard lock(g_mutex);
  return g_stream != nullptr && g_interruptible;
}

void PauseFullWindowMovie() {
  std::lock_guard lock(g_mutex);
  if (g_stream) g_stream->Pause();
}

void ResumeFullWindowMovie() {
  std::lock_guard lock(g_mutex);
  if (g_stream) g_stream->Resume();
}

void StopFullWindowMovie() {
  std::lock_guard lock(g_mutex);
  if (!g_stream) return;
  g_stream->Stop();
  g_stop.Set();
}

}  // namespace vm
