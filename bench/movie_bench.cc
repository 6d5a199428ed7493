// Movie benchmarks, each timed against a peer in the same run:
//   decoding and converting an 800 x 600 movie to 32-bit pictures
//     vs the bare decode of the same file (FFmpeg alone, frames dropped)
//   the update's frame copy into the movie's picture, and into the frame
//     for a full-window movie, vs memcpy of the same bytes
// The movies are made at build time by the ffmpeg command (60 frames of
// testsrc2 as MPEG-1 and as VP8); without them the decode pairs are left out.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "movie/movie_source.h"
#include "movie/movie_stream.h"
#include "ratio_reporter.h"

namespace vm {
namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kFullWindowWidth = 640, kFullWindowHeight = 480;

struct BenchMovie {
  const char* codec;
  const char* file;
  std::vector<uint8_t> bytes;
};
BenchMovie g_movies[] = {{"mpeg1", "movie_800x600.mpg", {}}, {"vp8", "movie_800x600.webm", {}}};

// Decodes the whole movie from memory; converted (the engine's path) or
// not (the peer).
void DecodeAll(benchmark::State& state, const BenchMovie* movie, bool convert) {
  std::vector<uint32_t> pixels(MovieFrameBufferPixels(kWidth, kHeight));
  int frames = 0;
  for (auto _ : state) {
    auto source = MovieSource::Open(MovieMemoryInput(movie->bytes.data(), movie->bytes.size()), MovieLayout::kOpaque,
                                    movie->file, nullptr);
    if (!source) {
      state.SkipWithError("the benchmark movie does not open");
      return;
    }
    int64_t time = 0;
    while (source->NextFrame(convert ? pixels.data() : nullptr, kWidth, &time, nullptr) == MovieSource::Result::kFrame)
      ++frames;
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

struct CopyCase {
  int width, height, stride;
};

void FrameCopy(benchmark::State& state, CopyCase c) {
  std::vector<uint32_t> frame(static_cast<size_t>(c.width) * c.height, 0xFF336699u);
  std::vector<uint32_t> picture(static_cast<size_t>(c.stride) * c.height);
  for (auto _ : state) {
    CopyMovieFrame(picture.data(), c.stride, frame.data(), c.width, c.height);
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.width * c.height * 4);
}

void Memcpy(benchmark::State& state, CopyCase c) {
  std::vector<uint32_t> frame(static_cast<size_t>(c.width) * c.height, 0xFF336699u);
  std::vector<uint32_t> picture(frame.size());
  for (auto _ : state) {
    std::memcpy(picture.data(), frame.data(), frame.size() * 4);
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.width * c.height * 4);
}

}  // namespace
}  // namespace vm

int main(int argc, char** argv) {
  using namespace vm;
  benchmark::Initialize(&argc, argv);
  for (BenchMovie& movie : g_movies) {
    const std::string path = std::string(VM_BENCH_MOVIE_DIR) + "/" + movie.file;
    std::ifstream in(path, std::ios::binary);
    movie.bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (movie.bytes.empty()) {
      std::printf("no benchmark movie %s (the ffmpeg command makes it): its decode pair is left out\n", path.c_str());
      continue;
    }
    const std::string codec = movie.codec;
    // Per movie of 60 frames; the fps counter gives the frame rate.
    benchmark::RegisterBenchmark(("engine/decode_convert_" + codec).c_str(), DecodeAll, &movie, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("peer/ffmpeg_decode_" + codec).c_str(), DecodeAll, &movie, false)
        ->Unit(benchmark::kMicrosecond);
  }
  const CopyCase picture{kWidth, kHeight, kWidth};
  const CopyCase full_window{kFullWindowWidth, kFullWindowHeight, kWidth};
  benchmark::RegisterBenchmark("engine/frame_copy_800x600", FrameCopy, picture)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("peer/memcpy_800x600", Memcpy, picture)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("engine/frame_copy_640x480_into_frame", FrameCopy, full_window)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("peer/memcpy_640x480", Memcpy, full_window)->Unit(benchmark::kMicrosecond);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nengine time / peer time (one core)\n");
  for (const BenchMovie& movie : g_movies) {
    if (movie.bytes.empty()) continue;
    const std::string codec = movie.codec;
    reporter.PrintCost("decode + convert 800x600 " + codec + " vs bare FFmpeg decode", "engine/decode_convert_" + codec,
                       "peer/ffmpeg_decode_" + codec, 1.15);
  }
  reporter.PrintCost("frame copy 800x600 into the picture vs memcpy", "engine/frame_copy_800x600",
                     "peer/memcpy_800x600", 1.3);
  reporter.PrintCost("frame copy 640x480 into the frame vs memcpy", "engine/frame_copy_640x480_into_frame",
                     "peer/memcpy_640x480", 1.3);
  benchmark::Shutdown();
  return 0;
}
