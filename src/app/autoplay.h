// The autoplay driver: a text file of steps (settle, shot, keys, mouse,
// engine-time sleeps, variable checks, quit) played against a headless
// engine, plus the settle wait and input posting the test harness shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless/headless_platform.h"

namespace vm {

// Exit code of a run whose autoplay failed (a bad step, a failed expect, a
// settle that timed out, a frame that could not be written).
inline constexpr int kAutoplayExitFailure = 3;
// Engine-time patience of a bare `settle` (and of the settles inside a click
// or key step) in an ordinary build.
inline constexpr uint32_t kDefaultSettleTimeoutMs = 60000;
// The same for this build: sanitizer builds draw frames many times slower,
// so they wait longer (the build says how much slower).
uint32_t DefaultSettleTimeoutMs();
// Longest step line we read; longer lines are refused, not cut.
inline constexpr size_t kAutoplayLineMax = 1024;
// One wheel notch, as the window reports it.
inline constexpr int kWheelNotch = 120;

enum class AutoplayStepKind {
  kSettle,      // settle [ms]
  kShot,        // shot NAME.png
  kKey,         // key NAME (down and up)
  kKeyDown,     // keydown NAME
  kKeyUp,       // keyup NAME
  kClick,       // click X Y
  kRightClick,  // rclick X Y
  kMove,        // move X Y
  kWheel,       // wheel N (notches; positive away from the user)
  kSleep,       // sleep MS (engine time)
  kExpect,      // expect VAR VALUE
  kQuit,        // quit
};

struct AutoplayStep {
  AutoplayStepKind kind = AutoplayStepKind::kQuit;
  int line = 0;           // 1-based line in the file
  std::string source;     // the line as written, for messages
  int x = 0, y = 0;       // click, rclick, move; x also: key code, wheel notches
  uint32_t ms = 0;        // settle time-out, sleep
  std::string name;       // shot file name, expect variable
  std::string value;      // expect value (quotes removed)
};

struct AutoplayScript {
  std::string file;  // as named on the command line, for messages
  std::vector<AutoplayStep> steps;
};

// Parses the steps. On a bad line returns false and sets *error to one
// message naming the file, the line and the step.
bool ParseAutoplay(std::string_view text, const std::string& file, AutoplayScript* out, std::string* error);
bool LoadAutoplay(const std::string& path, AutoplayScript* out, std::string* error);

// Windows virtual-key code of a key name: Return (Enter), Escape, Space,
// Tab, BackSpace, Up, Down, Left, Right, Home, End, PageUp, PageDown,
// Insert, Delete, Shift, Control, Alt, a letter or digit, F1..F12. Names are
// compared without regard to case.
std::optional<int> VirtualKeyFromName(std::string_view name);

// Input as the window would deliver it.
void PostKeyDown(Platform& platform, int vk);
void PostKeyUp(Platform& platform, int vk);
void PostMouseMove(Platform& platform, int x, int y);
void PostButtonDown(Platform& platform, int x, int y, bool right);
void PostButtonUp(Platform& platform, int x, int y, bool right);
// Move, button down, button up at once. A script waiting in a select may
// then see only the end state; ClickSettled lets it see each one.
void PostClick(Platform& platform, int x, int y);
void PostRightClick(Platform& platform, int x, int y);
void PostWheel(Platform& platform, int notches);

// Waits until the engine is settled: out of start-up, no message pending,
// every engine thread waiting without a time-out and every subsystem's check
// passing, seen twice in a row a little apart. An engine that has ended
// (*finished set) counts as settled. False when timeout_ms of engine time
// pass first, or (an engine whose clock stopped without settling) several
// times that of real time.
bool WaitUntilSettled(const HeadlessPlatformControl& platform, uint32_t timeout_ms,
                      const std::atomic<bool>* finished = nullptr);

// A click as a player makes it: move, button down, button up, with the
// engine settled after each (so a select sees the pointer arrive, the press
// and the release). False when it does not settle within timeout_ms.
bool ClickSettled(HeadlessPlatformControl& platform, int x, int y, bool right, uint32_t timeout_ms,
                  const std::atomic<bool>* finished = nullptr);

// A key press the same way: down, settled, up.
bool KeySettled(HeadlessPlatformControl& platform, int vk, uint32_t timeout_ms,
                const std::atomic<bool>* finished = nullptr);

// A variable's value as a step compares it: a string's text, a number in the
// shortest form that reads back the same ("3", "0.5"). Nothing when the
// variable does not exist.
std::optional<std::string> VariableDisplayValue(std::string_view name);

// Writes an 800 x 600 (or any size) 0xAARRGGBB frame as an opaque RGB PNG.
bool WriteFramePng(const std::string& path, const uint32_t* pixels, int width, int height, std::string* error);

// Plays the steps against a running engine on the headless platform. Frames
// go to frames_dir. Runs on a thread of its own beside RunEngine; *finished
// is set by whoever runs the engine once RunEngine has returned. Returns 0
// when every step passed (the engine is asked to quit at the end), else
// kAutoplayExitFailure with error() set; the engine is asked to quit either way.
class AutoplayDriver {
 public:
  AutoplayDriver(HeadlessPlatformControl& platform, std::string frames_dir)
      : platform_(platform), frames_dir_(std::move(frames_dir)) {}

  int Run(const AutoplayScript& script, const std::atomic<bool>& finished);
  const std::string& error() const { return error_; }

 private:
  bool RunStep(const AutoplayStep& step, const std::atomic<bool>& finished, std::string* why);

  HeadlessPlatformControl& platform_;
  std::string frames_dir_;
  std::string error_;
};

}  // namespace vm
