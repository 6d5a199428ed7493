// Shared pieces of the movie tests: the test movies, and small exact movies
// written as YUV4MPEG2 (raw frames, so pixels come out as made).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace vm::testing {

inline const std::filesystem::path kMovieData = std::filesystem::path(VM_TESTDATA_DIR) / "movie";
inline const char* const kMpegMovie = "movie_mpeg1_mp2_320x240.mpg";
inline const char* const kWebmMovie = "movie_vp8_vorbis_320x240.webm";
inline const char* const kAlphaMovie = "movie_theora_vorbis_320x480_alphamask.ogv";

#define SKIP_WITHOUT_MOVIES()                                                        \
  if (!std::filesystem::is_directory(::vm::testing::kMovieData)) {                   \
    GTEST_SKIP() << "test movies not found in " << ::vm::testing::kMovieData.string(); \
  }

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A 4:4:4 YUV4MPEG2 movie of `frames` frames at `fps`; luma(frame, x, y)
// gives each pixel's Y (TV range, chroma neutral), so R = G = B =
// ExpandedLuma(Y).
inline std::string Y4mMovie(int width, int height, int frames, int fps,
                            const std::function<uint8_t(int frame, int x, int y)>& luma) {
  std::string out = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
                    std::to_string(fps) + ":1 Ip A1:1 C444\n";
  for (int f = 0; f < frames; ++f) {
    out += "FRAME\n";
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out += static_cast<char>(luma(f, x, y));
    out.append(static_cast<size_t>(width) * height * 2, static_cast<char>(128));
  }
  return out;
}

// What the usual conversion makes of a TV-range luma.
inline int ExpandedLuma(int y) {
  const int v = static_cast<int>((y - 16) * 255.0 / 219.0 + 0.5);
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

}  // namespace vm::testing
