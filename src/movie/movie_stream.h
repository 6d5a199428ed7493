// MovieStream: one playing movie. A thread of its own decodes and converts
// frames a few ahead of the movie's clock; the owner's update copies the
// newest frame that is due into its picture and never waits for the
// decoder. The clock is the engine's (TimeGetTime), so a headless run on
// the virtual clock shows the same frame at the same engine time every run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "movie/movie_source.h"

namespace vm {

class SoundStream;

// Play states, as saved and tested by the scene.
enum : int {
  kMovieStopped = 0,
  kMoviePlaying = 1,
  kMoviePaused = 256,
  kMoviePausedByEngine = 4096,  // the system screen paused it; the scene's clocks resume it
};

// The update copies at most this often (the first frame always).
inline constexpr uint32_t kMovieCopyIntervalMs = 32;

// The update's copy of a finished frame (width x height, packed) into a
// picture or the frame (stride in pixels).
void CopyMovieFrame(uint32_t* destination, int stride, const uint32_t* frame, int width, int height);

struct MovieOptions {
  MovieLayout layout = MovieLayout::kOpaque;
  bool loop = true;
  // Frames are converted to this size (0: the picture's own size).
  int output_width = 0, output_height = 0;
  // The audio track is decoded for PullAudio.
  bool with_audio = false;
  // ... and plays through the mixer as an effect-class stream that starts,
  // pauses, resumes and stops with the movie (needs with_audio).
  bool play_audio = false;
};

class MovieStream {
 public:
  // Opens the movie and starts its decoding thread (the movie stands
  // stopped at its start). Null with *why set when the input is refused.
  static std::unique_ptr<MovieStream> Open(std::unique_ptr<MovieInput> input, const std::string& name,
                                           const MovieOptions& options, std::string* why);
  ~MovieStream();  // ends the thread
  MovieStream(const MovieStream&) = delete;
  MovieStream& operator=(const MovieStream&) = delete;

  // The frames' size (the output size).
  int width() const;
  int height() const;
  bool alpha() const;
  bool loop() const;
  bool has_audio() const;
  int64_t Duration() const;  // ms
  int State() const;

  void Play();            // from the start; state 1
  void Stop();            // back to the start; state 0
  void Pause();           // 1 -> 256
  void PauseForEngine();  // 1 -> 4096
  void Resume();          // 256 or 4096 -> 1
  void Seek(int64_t ms);  // the clock and the decoder jump; the state stays
  int64_t Position() const;  // ms
  // The owner's update has something to do: the movie plays, or the frame
  // due at the position of a paused or stopped one is not in the picture
  // yet (or not decoded yet).
  bool WantsUpdate() const;

  // Waits (engine time) until a frame at the current position is decoded;
  // false after timeout_ms, or when the movie ended without one.
  bool WaitForFrame(uint32_t timeout_ms);

  struct UpdateResult {
    bool copied = false;  // the pixels changed
    bool ended = false;   // a movie without loop reached its end (now state 0)
  };
  // The per-frame update: copies the newest due frame into pixels (the
  // frames' size, stride in pixels) when it is new and 32 ms have passed
  // since the last copy (or the position is 0, or first is set: the frame
  // the creation waited for); handles the end (loop to the loop start, or
  // stop). Never waits for the decoder.
  UpdateResult Update(uint32_t* pixels, int stride, bool first = false);

  // 44100 Hz 16-bit stereo frames of the audio track, for a mixer stream:
  // what is decoded, silence after it (and while not playing). Never blocks
  // or allocates; the frames written (always `frames`).
  int PullAudio(int16_t* out, int frames);

  // Why decoding ended before the end of the movie, once; empty otherwise.
  std::string TakeProblem();

  // The mixer stream of the audio track (null without one, or when it is
  // not played).
  SoundStream* sound() const { return sound_.get(); }

  struct Shared;

 private:
  explicit MovieStream(std::shared_ptr<Shared> shared);
  UpdateResult UpdateFrame(uint32_t* pixels, int stride, bool first);
  // The sound follows the movie's state (called without the movie's lock:
  // the sound's commands take their own).
  void SoundFollows(int state, bool restart);
  std::shared_ptr<Shared> s_;
  std::shared_ptr<SoundStream> sound_;
};

}  // namespace vm
