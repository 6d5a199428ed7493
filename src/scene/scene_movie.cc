// Movie objects in the scene: the one place where the scene meets the
// movie streams.
#include "scene/scene_movie.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "movie/full_window.h"
#include "res/disk_path.h"
#include "scene/scene_draw.h"
#include "scene/scene_requests.h"
#include "scene/scene_tree.h"

namespace vm {
namespace {

// How long the creation waits for the first frame.
constexpr uint32_t kFirstFrameWaitMs = 1000;

// Counterpart of the release() in AttachMovie: the unique_ptr takes the raw pointer back and
// deletes the stream when it leaves scope.
void ReleaseMovie(void* data) { std::unique_ptr<MovieStream> gone(static_cast<MovieStream*>(data)); }

// A null or empty pattern returns 0 before any object is looked up. The request's lambda holds
// operation by reference, so it is valid only as long as this call.
int ApplyToMovies(int owner, const char* pattern, const std::function<void(MovieStream&)>& operation) {
  if (!pattern || !*pattern) return 0;
  ObjectRequest request;
  request.owner = owner;
  request.pattern = pattern;
  request.operation = [&operation](SceneObject* o, ObjectRequest&) {
    // An object without a movie is passed over but still answers 1, the same as one that was
    // operated on.
    if (MovieStream* stream = ObjectMovie(*o)) operation(*stream);
    return 1;
  };
  return ApplyToOwner(request);
}

}  // namespace

// The prefix is matched case-sensitively and cut off, so "file:a.mpg" is resolved as "a.mpg". A
// bare "file:" leaves an empty name and gives nullopt, like a null or empty argument.
std::optional<std::string> MovieDiskPath(const char* file) {
  if (!file || !*file) return std::nullopt;
  const char* name = std::strncmp(file, "file:", 5) == 0 ? file + 5 : file;
  if (!*name) return std::nullopt;
  return ResolveDiskPath(name, DiskPathMode::kExisting);
}

// Returns a stream that is already playing, or null. On each early return the unique_ptr destroys
// a stream that was opened, so the caller has nothing to clean up.
std::unique_ptr<MovieStream> OpenObjectMovie(const char* file, bool loop, bool alpha, std::string* why) {
  std::optional<std::string> path = MovieDiskPath(file);
  if (!path) {
    *why = "does not exist";
    return nullptr;
  }
  MovieOptions options;
  options.layout = alpha ? MovieLayout::kAlphaMask : MovieLayout::kOpaque;
  options.loop = loop;
  options.with_audio = true;
  options.play_audio = true;
  std::unique_ptr<MovieStream> stream = MovieStream::Open(OpenMovieFile(*path), *path, options, why);
  if (!stream) return nullptr;
  stream->Play();
  // Play has to come first, as this waits for the started stream to deliver. The stream's own
  // problem text is taken before the return destroys it.
  if (!stream->WaitForFrame(kFirstFrameWaitMs)) {
    std::string problem = stream->TakeProblem();
    *why = problem.empty() ? "gives no frame" : problem;
    return nullptr;
  }
  return stream;
}

// Ownership passes from the unique_ptr to the object: movie.data holds the raw pointer and
// ReleaseMovie is recorded as the way to delete it.
void AttachMovie(SceneObject* o, std::unique_ptr<MovieStream> stream) {
  o->movie.data = stream.release();
  o->movie.owner = o;
  o->movie.release = ReleaseMovie;
  o->slots[kSlotMovieFrame] = SlotRoutine::kMovieFrame;
  o->request_handler = RequestHandler::kMovie;
}

MovieStream* ObjectMovie(const SceneObject& o) { return static_cast<MovieStream*>(o.movie.data); }

// Returns 1 only when a frame was copied and the object invalidated for redrawing.
int MovieFrameStep(SceneObject* o, bool first) {
  MovieStream* stream = ObjectMovie(*o);
  if (!stream) return 0;
  // The frames go into the object's own picture only while it still has
  // the movie's size (SetImage may have put another one in).
  Picture* picture = o->surface ? o->surface->picture : nullptr;
  uint32_t* pixels = nullptr;
  // On a size mismatch pixels stays null, yet Update still runs, so the end of the movie is still
  // noticed.
  if (picture && picture->pixels && picture->width == stream->width() && picture->height == stream->height())
    pixels = picture->pixels;
  const MovieStream::UpdateResult r = stream->Update(pixels, picture ? picture->buffer_width : 0, first);
  // Checked before the copied test, so a movie that ends without a new frame also goes idle, and
  // one that ends with a frame still gets it drawn.
  if (r.ended) o->slots[kSlotMovieFrame] = SlotRoutine::kIdle;
  if (!r.copied) return 0;
  InvalidateSceneObject(*o);
  return 1;
}

// False after a stop or the end, even though the stream stays attached, because the slot is then
// kIdle.
bool MovieNeedsFrames(const SceneObject& o) {
  const MovieStream* stream = ObjectMovie(o);
  return stream && o.slots[kSlotMovieFrame] == SlotRoutine::kMovieFrame && stream->WantsUpdate();
}

// Returns 1 for a recognised word, including the two suspend words that change nothing, and 0 for
// another word or an object without a movie.
int MovieRequest(SceneObject* o, const char* word) {
  MovieStream* stream = ObjectMovie(*o);
  if (!stream) return 0;
  if (RequestWordIs(word, "Play")) {
    stream->Play();
    // Stop and the end of the movie leave the slot idle; without this line a replay would show no
    // frames. Pause leaves the slot alone, so Resume need not set it.
    o->slots[kSlotMovieFrame] = SlotRoutine::kMovieFrame;
  } else if (RequestWordIs(word, "Pause")) {
    stream->Pause();
  } else if (RequestWordIs(word, "Resume")) {
    stream->Resume();
  } else if (RequestWordIs(word, "Stop")) {
    stream->Stop();
    o->slots[kSlotMovieFrame] = SlotRoutine::kIdle;
  } else if (RequestWordIs(word, "CompulsorySuspend") || RequestWordIs(word, "EntrustSuspend")) {
    // The suspend flag is a sound's; a movie always pauses for the system
    // screen.
  } else {
    return 0;
  }
  return 1;
}

int SetStreamObjects(int owner, const char* pattern, int milliseconds) {
  return ApplyToMovies(owner, pattern, [milliseconds](MovieStream& stream) { stream.Seek(milliseconds); });
}

// Uses PauseForEngine rather than Pause so that ResumeMoviesOfFamily can tell these movies from
// ones the game paused. Does nothing when the guard is not obtained.
void PauseMoviesForSystemScreen() {
  SceneGuard guard;
  if (!guard) return;
  for (auto& entry : FamilyList(kSceneFamily).entries)
    if (MovieStream* stream = ObjectMovie(*entry)) stream->PauseForEngine();
}

void ResumeMoviesOfFamily(int family) {
  SceneGuard guard;
  if (!guard) return;
  for (auto& entry : FamilyList(family).entries) {
    MovieStream* stream = ObjectMovie(*entry);
    if (stream && stream->State() == kMoviePausedByEngine) stream->Resume();
  }
}

void ResumeMovieAfterLoad(SceneObject* o) {
  // A movie that played when it was saved is held for the engine while the
  // slot is restored; it shows frames again once the scene's clocks resume
  // it. One the game had paused stays paused.
  MovieStream* stream = ObjectMovie(*o);
  if (stream && stream->State() == kMoviePausedByEngine) o->slots[kSlotMovieFrame] = SlotRoutine::kMovieFrame;
}

int MovieRemainTime(const SceneObject& o) {
  const MovieStream* stream = ObjectMovie(o);
  if (!stream) return 0;
  // A position past the end counts as no time left: duration 5000 and position 5040 give -40, cut
  // to 0. The upper bound keeps the cast within int.
  return static_cast<int>(std::clamp<int64_t>(stream->Duration() - stream->Position(), 0, INT32_MAX));
}

int MovieDurationTime(const SceneObject& o) {
  const MovieStream* stream = ObjectMovie(o);
  return stream ? static_cast<int>(std::clamp<int64_t>(stream->Duration(), 0, INT32_MAX)) : 0;
}

// These five act on the full-window movie, not on the streams attached to scene objects.
bool SceneMovieKind::Playing() { return FullWindowMoviePlaying(); }
bool SceneMovieKind::Interruptible() { return FullWindowMovieInterruptible(); }
void SceneMovieKind::Pause() { PauseFullWindowMovie(); }
void SceneMovieKind::Resume() { ResumeFullWindowMovie(); }
void SceneMovieKind::Stop() { StopFullWindowMovie(); }

}  // namespace vm
