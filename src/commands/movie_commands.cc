// MoviePlay: the full-window movie, played on the calling script's thread
// with the scene held still, and the scene's clocks set going again after it.
#include <optional>
#include <string>

#include "movie/full_window.h"
#include "scene/scene_draw.h"
#include "scene/scene_movie.h"
#include "scene/scene_tree.h"
#include "commands/command_handlers.h"
#include "script/script_host.h"
#include "script/script_io.h"
#include "core/script_text.h"
#include "core/system_settings.h"
#include "script/system_variables.h"
#include "script/variables.h"

namespace vm {
namespace {

// The window's input modes around a movie: its own handlers while it plays
// (the end and quit questions), normal play after it.
constexpr int kMovieInputMode = 4;
constexpr int kPlayInputMode = 3;

bool IsTrueWord(const char* value) {
  char word[kArgumentBufferSize];
  size_t n = value ? CopyText(word, sizeof word, value) : 0;
  while (n > 0 && (word[n - 1] == ' ' || word[n - 1] == '\t' || word[n - 1] == '\r' || word[n - 1] == '\n')) word[--n] = 0;
  return value && EqualsNoCase(word, "TRUE");
}

}  // namespace

// MoviePlay(file, interruptible)
const char* CommandMoviePlay(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const char* file = arguments.values[0] ? arguments.values[0] : "";
  const bool interruptible = IsTrueWord(arguments.values[1]);
  if (MenuAllowed() && Settings().skip.load()) SetSkipMode(0);
  const std::optional<std::string> path = MovieDiskPath(file);
  if (!path) {
    ScriptDiagnostic(context.process, context.name, "MoviePlay: movie \"%s\" does not exist", file);
    return arguments.next;
  }
  std::string why;
  bool played = false;
  // The input mode is set outside the SceneLock: it takes the GlobalLock,
  // which comes first in the lock order.
  Host().SetInputMode(kMovieInputMode);
  {
    SceneGuard guard;
    if (guard) {
      played = PlayMovieFullWindow(*path, interruptible, &why);
      if (played) {
        // Nothing that ran before the movie jumps for the time it took.
        RestartClocks();
        RedrawAll();
      }
    }
  }
  Host().SetInputMode(kPlayInputMode);
  if (!played && !why.empty())
    ScriptDiagnostic(context.process, context.name, "MoviePlay: movie \"%s\" %s", file, why.c_str());
  return arguments.next;
}

}  // namespace vm
