// The movie kind's side in the scene: opening a movie object's stream, its
// frame slot in the update pass, its request words, SetStream, the pause
// while the system screen is shown, and the time queries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "movie/movie_stream.h"
#include "scene/scene_host.h"
#include "scene/scene_object.h"

namespace vm {

// The file of a CreateMovie or MoviePlay argument on disk: the text after a
// leading "file:" as given, else relative to the game folder; looked up as
// Windows would. Nothing when there is no such file.
std::optional<std::string> MovieDiskPath(const char* file);

// Opens the movie for an object, plays it and waits (up to 1000 ms of
// engine time) for its first frame; null with *why set when the file cannot
// be shown.
std::unique_ptr<MovieStream> OpenObjectMovie(const char* file, bool loop, bool alpha, std::string* why);

// Gives the object the stream as its movie kind data.
void AttachMovie(SceneObject* object, std::unique_ptr<MovieStream> stream);
MovieStream* ObjectMovie(const SceneObject& object);

// The frame slot (under the SceneLock): copies a due frame into the
// object's picture (1 when it changed); at the end of a movie without loop
// the slot becomes idle. first: the frame the creation waited for.
int MovieFrameStep(SceneObject* object, bool first = false);
// Whether the object's movie needs frames (it plays, or its paused frame is
// not shown yet).
bool MovieNeedsFrames(const SceneObject& object);

// The movie handler's words: "Play", "Pause", "Resume", "Stop",
// "CompulsorySuspend", "EntrustSuspend"; 1 when the word was one of them.
int MovieRequest(SceneObject* object, const char* word);

// SetStream on every matching movie object.
int SetStreamObjects(int owner, const char* pattern, int milliseconds);

// Before the system screen: the scene's playing movies pause (4096). In
// RestartClocks: the family's movies paused that way play on.
void PauseMoviesForSystemScreen();
void ResumeMoviesOfFamily(int family);
// After a saved scene was rebuilt: a movie held for the engine gets its
// frame slot back (RestartClocks plays it on); a paused one stays paused.
void ResumeMovieAfterLoad(SceneObject* object);

// RemainTime and DurationTime of a movie object (ms, never negative).
int MovieRemainTime(const SceneObject& object);
int MovieDurationTime(const SceneObject& object);

// The movie kind as the scene and the window reach it.
class SceneMovieKind : public MovieKind {
 public:
  bool Present() const override { return true; }
  int Request(SceneObject* object, const char* word) override { return MovieRequest(object, word); }
  void AfterLoad(SceneObject* object) override { ResumeMovieAfterLoad(object); }
  int Step(SceneObject* object, uint32_t) override { return MovieFrameStep(object); }
  bool Animating(const SceneObject& object) override { return MovieNeedsFrames(object); }
  bool Playing() override;
  bool Interruptible() override;
  void Pause() override;
  void Resume() override;
  void Stop() override;
};

}  // namespace vm
