// The full-window movie of MoviePlay: the movie scaled into the engine's
// frame (aspect kept, black bars), so that it reaches the screen the way
// the game's picture does, in a window of any size or full screen. One at
// a time, process-wide; the window's input handlers pause, resume and stop
// it from the main thread.
#pragma once

#include <string>

namespace vm {

// Plays the movie until it ends, is stopped or the engine quits; the
// calling thread draws and presents its frames. The caller holds whatever
// keeps others from drawing (the SceneLock). False with *why set when the
// file cannot be played (nothing was shown then).
bool PlayMovieFullWindow(const std::string& disk_path, bool interruptible, std::string* why);

// Any thread: a full-window movie plays (or stands paused).
bool FullWindowMoviePlaying();
bool FullWindowMovieInterruptible();
void PauseFullWindowMovie();
void ResumeFullWindowMovie();
void StopFullWindowMovie();

// The letterboxed place of a width x height movie in the 800 x 600 frame.
struct MovieFrameArea {
  int x = 0, y = 0, width = 0, height = 0;
};
MovieFrameArea FitMovieToFrame(int width, int height);

}  // namespace vm
