// A movie file opened for decoding: its container, its video decoder (and
// the audio track's, when asked for), and the conversion of every frame into
// 32-bit pixels (0xAARRGGBB) of the size the caller wants. Nothing here runs
// a thread or reads the clock; MovieStream does that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vm {

// Videos wider or taller than this are refused: no game needs them, and a
// damaged header must not ask for gigabytes of pictures.
inline constexpr int kMaxMovieSide = 4096;

// Where the container's bytes come from: a file on disk, or memory (tests
// and the fuzzer). Read returns the bytes read (0 at the end, -1 on error);
// Seek takes SEEK_SET, SEEK_CUR or SEEK_END and returns the new offset or
// -1; Size is -1 when unknown.
class MovieInput {
 public:
  virtual ~MovieInput() = default;
  virtual int Read(uint8_t* buffer, int size) = 0;
  virtual int64_t Seek(int64_t offset, int whence) = 0;
  virtual int64_t Size() = 0;
};
std::unique_ptr<MovieInput> OpenMovieFile(const std::string& disk_path);
// The bytes must outlive the input.
std::unique_ptr<MovieInput> MovieMemoryInput(const uint8_t* data, size_t size);

// How the video frame becomes the picture.
enum class MovieLayout {
  kOpaque,     // the whole frame, alpha 255
  kAlphaMask,  // the top half gives the colour, the bottom half's green the alpha
};

// The converter's vector code may write up to a vector's width past the end
// of a row: a buffer that NextFrame converts a width x height frame into
// holds this many pixels (a spare row and a little more).
inline size_t MovieFrameBufferPixels(int width, int height) {
  return static_cast<size_t>(width) * (static_cast<size_t>(height) + 1) + 64;
}

// What the audio track is turned into for the sound mixer.
inline constexpr int kMovieAudioRate = 44100;
inline constexpr int kMovieAudioChannels = 2;

// Receives the audio track as 16-bit stereo frames at 44100 Hz while video
// frames are decoded (the demuxer meets both in file order).
class MovieAudioSink {
 public:
  virtual ~MovieAudioSink() = default;
  virtual void Write(const int16_t* frames, int count) = 0;
};

class MovieSource {
 public:
  enum class Result { kFrame, kEnd, kError };

  // Opens the container and its video decoder; null with *why set when the
  // input is no movie, has no video stream, no decoder for it, or a size
  // outside 1 .. kMaxMovieSide (alpha mode: at least 2 rows). name is only
  // a hint for the container probe (its extension).
  static std::unique_ptr<MovieSource> Open(std::unique_ptr<MovieInput> input, MovieLayout layout,
                                           const std::string& name, std::string* why);
  ~MovieSource();
  MovieSource(const MovieSource&) = delete;
  MovieSource& operator=(const MovieSource&) = delete;

  // The picture a frame becomes: the video's size, half its height in alpha
  // mode.
  int picture_width() const;
  int picture_height() const;
  int video_width() const;
  int video_height() const;
  // The container's duration in ms (0 when it does not say), and the time
  // one frame stands (from the frame rate; 33 when unknown).
  int64_t duration_ms() const;
  int frame_ms() const;
  bool has_audio() const;

  // Frames are converted to width x height (default: the picture's size),
  // scaled when that differs. False for sizes outside 1 .. kMaxMovieSide.
  bool SetOutputSize(int width, int height);
  int output_width() const;
  int output_height() const;

  // The audio track goes to sink from now on (null: it is skipped). False
  // when there is no audio track or it cannot be decoded.
  bool SetAudioSink(MovieAudioSink* sink);

  // Decodes up to the next video frame and converts it into pixels
  // (output size, stride in pixels; MovieFrameBufferPixels of room); its time in ms from the start. kEnd at
  // the end of the stream, kError when the stream is damaged past what the
  // decoder conceals (*why says how); either way nothing more follows until
  // a Seek. Null pixels: the frame is decoded and dropped unconverted (what
  // the benchmark sets the conversion against).
  Result NextFrame(uint32_t* pixels, int stride, int64_t* time_ms, std::string* why);

  // Positions the stream so that the next frame is the one shown at ms (the
  // frames before it are decoded and dropped by NextFrame). False when the
  // container cannot seek there.
  bool Seek(int64_t ms);

 private:
  struct State;
  explicit MovieSource(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace vm
