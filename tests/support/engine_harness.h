// A complete engine run in-process on the headless backend, with a game
// folder written by the test, driven the way a player would drive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "core/sync.h"
#include "platform/headless/headless_platform.h"
#include "script/variables.h"

namespace vm::testing {

// A test's own thread standing in for an engine thread (a window
// procedure, a second process) while this lives: it takes part in the
// clock, and since the thread that would drive the clock is busy being an
// engine thread, the clock moves by itself meanwhile. The next Settle or
// Advance holds it again.
class EngineThreadStandIn {
 public:
  EngineThreadStandIn() { ReleaseVirtualClock(); }

 private:
  ClockParticipant participant_;
};

class EngineHarness {
 public:
  EngineHarness();   // makes an empty temporary game folder
  ~EngineHarness();  // quits a running engine and removes the folder

  const std::string& game_dir() const { return game_dir_; }
  // Before Start: the engine's sound is written to this WAVE file (complete
  // once the engine has quit).
  void RecordAudioTo(const std::string& wav_path);

  // Files of the game, relative to its folder. Text given to WriteText has
  // its "\n" turned into CR LF and is written as the bytes it holds (write
  // CP932 text with \x escapes, or ASCII).
  void WriteFile(const std::string& path, std::string_view bytes);
  void WriteText(const std::string& path, std::string_view text);
  // A System.ini whose start script is `start` (and whatever `extra` adds).
  void WriteSystemIni(const std::string& start = "start.txt", std::string_view extra = "");

  // The answer of every question box (as --answer gives it; No unless
  // set). Before Start only.
  void SetAnswer(MessageBoxResult answer);

  // Starts the engine on its own "main" thread in the game folder (the
  // working folder of the process changes for the run). The virtual clock is
  // on unless told otherwise, and held: engine time stands still except
  // inside Settle, Advance, WaitForExit and after a quit.
  void Start(EngineParts parts = DefaultEngineParts(), EngineOptions options = {});
  // A script host for the next runs in place of the engine's (tests derive
  // theirs from EngineScriptHost to watch single entries); null: the
  // engine's. It must outlive the runs.
  void UseScriptHost(ScriptHost* host) { script_host_ = host; }
  bool Running() const;
  // Set once the engine's run has returned (for drivers that wait on it).
  const std::atomic<bool>& Finished() const { return finished_; }

  // Runs the clock until the engine settles (every thread waits for input
  // with no time-out, nothing moves, the last frame is presented), then
  // holds it there; false when that takes more than timeout_ms of real time.
  bool Settle(uint32_t timeout_ms = 10000);
  // Lets exactly ms of engine time pass, frame by frame, and returns once
  // the engine has done everything due up to and including that moment
  // (AdvanceVirtualClock in core/sync.h has the whole rule); false when it
  // did not come to rest within the settle patience of this build.
  bool Advance(uint32_t ms);
  // Engine time now (the virtual clock's reading).
  uint32_t Now() const;
  // Runs the clock until the engine ends by itself; its exit code, or -1 on
  // time-out (real time).
  int WaitForExit(uint32_t timeout_ms = 10000);
  // Asks the engine to quit and waits; its exit code.
  int Quit();

  // A script variable (# global, $ local) as the engine holds it now;
  // nothing when it does not exist. VariableText gives a string's text or a
  // number in its shortest form ("3", "0.5").
  std::optional<VariableValue> Variable(std::string_view name) const;
  std::optional<std::string> VariableText(std::string_view name) const;

  std::vector<uint32_t> Frame() const;
  void KeyDown(int vk);
  void KeyUp(int vk);
  // A key press and a click as a player gives them (the autoplay driver's
  // key and click): the engine settles after the pointer arrives and after
  // the press before the release follows, so that a select or a key wait
  // sees each. False, and the test fails, when it does not settle.
  bool Key(int vk);
  bool Click(int x, int y);
  bool RightClick(int x, int y);
  // The same posted at one engine instant, for input given at a known engine
  // time or while the engine cannot settle (a movie plays).
  void KeyAtOnce(int vk);
  void ClickAtOnce(int x, int y);
  void Move(int x, int y);
  void Wheel(int notches);

  HeadlessPlatformControl& platform() { return *platform_; }
  // What the engine printed on stderr is not captured; the exit code is.
  int exit_code() const { return exit_code_; }

 private:
  std::string game_dir_;
  std::string previous_dir_;
  std::unique_ptr<HeadlessPlatformControl> platform_;
  std::thread main_;
  int exit_code_ = -1;
  std::atomic<bool> finished_{false};
  bool started_once_ = false;
  ScriptHost* script_host_ = nullptr;
};

}  // namespace vm::testing
