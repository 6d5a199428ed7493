// A main window on the headless backend with recording stand-ins for the
// subsystems the input handlers consult; time is virtual, so the handlers'
// sleeps cost nothing and can be measured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/engine_hosts.h"
#include "config/config.h"
#include "core/engine_events.h"
#include "core/engine_state.h"
#include "app/input.h"
#include "core/lock_table.h"
#include "core/message_box.h"
#include "core/sync.h"
#include "app/window.h"
#include "core/window_messages.h"
#include "platform/headless/headless_platform.h"
#include "support/test_host.h"
#include "render/display.h"
#include "render/frame.h"
#include "scene/render_thread.h"
#include "core/system_settings.h"
#include "script/variables.h"

namespace vm::testing {

// What the stand-ins saw and what they answer.
struct Recorder {
  std::set<int> buttons_take;   // codes a button takes when offered
  std::set<int> confirm_takes;  // codes taken before anything else
  // Each code passed to offer_button_key is appended in call order, whether taken or refused, so a
  // test can compare the full sequence.
  std::vector<int> offers;
  bool backlog_open = false;
  std::set<int> backlog_keys;  // keys the backlog takes
  bool backlog_asks_redraw = false;
  bool backlog_takes_wheel = false;
  int backlog_right_clicks = 0;
  int backlog_wheels = 0;
  std::vector<uint32_t> backlog_commands;
  bool movie_playing = false;
  bool movie_interruptible = true;
  std::vector<std::string> movie_calls;  // "pause", "resume", "stop"
  std::vector<std::string> screens;      // "key" or "key/enable variable"
  bool text_read_before = false;
};

inline Recorder& Seen() {
  static Recorder recorder;
  return recorder;
}

// The backlog and the movie as the handlers reach them, recorded.
class RecordingBacklog : public NoBacklogKind {
 public:
  bool Open() override { return Seen().backlog_open; }
  bool TakesKey(int key) override { return Seen().backlog_keys.count(key) > 0; }
  // The call is counted even when the answer is false, so a test can tell "asked and declined"
  // from "not asked". WheelUp works the same way.
  bool RightClick() override {
    ++Seen().backlog_right_clicks;
    return Seen().backlog_asks_redraw;
  }
  bool WheelUp() override {
    ++Seen().backlog_wheels;
    return Seen().backlog_takes_wheel;
  }
  void Command(uint32_t command) override { Seen().backlog_commands.push_back(command); }
};
class RecordingMovie : public NoMovieKind {
 public:
  bool Playing() override { return Seen().movie_playing; }
  bool Interruptible() override { return Seen().movie_interruptible; }
  void Pause() override { Seen().movie_calls.push_back("pause"); }
  void Resume() override { Seen().movie_calls.push_back("resume"); }
  void Stop() override { Seen().movie_calls.push_back("stop"); }
};

inline void InstallRecordingHooks() {
  static RecordingBacklog backlog;
  static RecordingMovie movie;
  InstallKinds(nullptr, nullptr, &movie, &backlog);
  InputHooks& h = WindowInputHooks();
  h.offer_button_key = [](int code) {
    Seen().offers.push_back(code);
    return Seen().buttons_take.count(code) > 0;
  };
  h.takes_confirm = [](int code) { return Seen().confirm_takes.count(code) > 0; };
  h.start_system_screen = [](const char* key, const char* enable) {
    // A null enable leaves just the key, "menu"; otherwise the two are joined, as in
    // "menu/$SYSTEM_menu_enable". The null check is needed because a std::string must not be built
    // from a null pointer.
    Seen().screens.push_back(std::string(key) + (enable ? std::string("/") + enable : std::string()));
    return true;
  };
  h.text_read_before = [] { return Seen().text_read_before; };
}

// Resets the four function hooks alone; the backlog and movie objects given to InstallKinds are
// not touched here.
inline void ClearHooks() {
  InputHooks& h = WindowInputHooks();
  h.offer_button_key = nullptr;
  h.takes_confirm = nullptr;
  h.start_system_screen = nullptr;
  h.text_read_before = nullptr;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // A game folder of its own, so System.ini and the save folder are the test's.
    std::string pattern = (fs::temp_directory_path() / "vmengine-window-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(::mkdtemp(buffer.data()), nullptr);
    game_dir_ = buffer.data();
    char cwd[4096];
    // Read before the chdir below. If getcwd fails, previous_dir_ stays empty and TearDown does
    // not try to go back.
    if (::getcwd(cwd, sizeof cwd)) previous_dir_ = cwd;
    ASSERT_EQ(::chdir(game_dir_.c_str()), 0);

    Seen() = Recorder{};
    ResetEngineStateAtStartup();
    ASSERT_TRUE(CreateLockTable());
    SetSystemSettingDefaults(Settings());
    ClearTable(VariableTable::kGlobal);
    ClearTable(VariableTable::kLocal);
    ResetInputEvents();
    SetCurrentProcessRoot(0);
    EmptyDirtyRect();
    EnableVirtualClock(true);
    clock_ = std::make_unique<ClockParticipant>();
    SetMessageBoxThread();
    // The platform, the hosts and the hooks are all in place before CreateWindows runs.
    UsePlatform(MessageBoxResult::No);
    InstallEngineHosts(DefaultEngineHosts());  // the settings reach the window
    InstallRecordingHooks();
    ASSERT_TRUE(CreateWindows());
    SetInputMode(kInputModePlay);
    TakePosted();  // the request to restore the remembered window
    SetEngineState(kStateRunning);
    // The render thread, suspended: the scene does not run until a test
    // resumes it (RunScene).
    ASSERT_TRUE(StartRenderThread(false));
    // Throws away the virtual time spent on setup, so a test's first Slept() measures the test's
    // own actions.
    Slept();
  }

  // The render thread resumed or suspended, as the waiting scripts do.
  void RunScene(bool runs) {
    // Asking for the state the thread is already in does nothing, so suspends and resumes stay
    // paired and the time meter is left alone.
    if (runs == RenderRunning()) return;
    if (runs) {
      ResumeRender();
    } else {
      SuspendRender();
    }
    ASSERT_EQ(RenderRunning(), runs);
    Slept();  // the switch's own sleeps are not the input's
  }

  // Takes things down from the users to what they use: the render thread stops first, then the
  // display and the windows go, and the current platform is cleared last of these. The platform
  // object itself outlives this method, since platform_ is destroyed with the fixture.
  void TearDown() override {
    StopRenderThread();
    // Starting the display is left to the tests, so there may be nothing to shut down.
    if (DisplayInitialized()) DisplayShutdown();
    ReleaseWindows();
    ClearHooks();
    InstallEngineHosts(EngineHosts{});
    SetSystemSettingDefaults(Settings());
    SetCurrentPlatform(nullptr);
    clock_.reset();
    EnableVirtualClock(false);
    ResetEngineStateAtStartup();
    ResetConfigForTests();
    SetSaveFolder("");
    // The process leaves the test's folder before it is deleted. The error_code overload of
    // remove_all keeps a failed deletion from throwing.
    if (!previous_dir_.empty()) (void)::chdir(previous_dir_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(game_dir_, ec);
  }

  // May be called again within a test to stand for a new run. The new platform is made current
  // before reset() destroys the old one, so the current pointer does not dangle in between. The
  // cast relies on CreateHeadlessPlatform returning a HeadlessPlatformControl.
  void UsePlatform(MessageBoxResult answer) {
    PlatformOptions options;
    options.headless = true;
    options.headless_answer = answer;
    auto p = CreateHeadlessPlatform(options);
    auto* control = static_cast<HeadlessPlatformControl*>(p.release());
    SetCurrentPlatform(control);
    platform_.reset(control);
    platform_->CreateMainWindow("test");
  }

  // Hands the message straight to the dispatcher without going through the platform's queue, so
  // TakePosted sees what handlers posted and not what the test sent.
  void Send(const WindowMessage& m) { DispatchWindowMessage(m); }
  void KeyDown(int vk, uint32_t modifiers = 0, bool repeat = false) {
    WindowMessage m;
    m.type = MessageType::KeyDown;
    m.key = vk;
    m.modifiers = modifiers;
    m.repeat = repeat;
    Send(m);
  }
  void KeyUp(int vk) {
    WindowMessage m;
    m.type = MessageType::KeyUp;
    m.key = vk;
    Send(m);
  }
  void Mouse(MessageType type, uint32_t buttons = 0) {
    WindowMessage m;
    m.type = type;
    m.x = 100;
    m.y = 100;
    m.buttons = buttons;
    Send(m);
  }
  void Wheel(int delta) {
    WindowMessage m;
    m.type = MessageType::MouseWheel;
    m.wheel_delta = delta;
    Send(m);
  }
  void Command(uint32_t command) {
    WindowMessage m;
    m.type = MessageType::Command;
    m.code = command;
    Send(m);
  }

  std::set<int> SetSlots() const {
    std::set<int> slots;
    InputEventSet& events = RootInputEvents(CurrentProcessRoot());
    for (int i = 0; i < kInputEventCount; ++i)
      if (events[i].IsSet()) slots.insert(i);
    return slots;
  }
  // Resets the slots that are not listed as well, so afterwards exactly the given set is
  // signalled, whatever earlier input left behind.
  void PresetSlots(const std::set<int>& slots) {
    InputEventSet& events = RootInputEvents(CurrentProcessRoot());
    for (int i = 0; i < kInputEventCount; ++i) {
      if (slots.count(i)) events[i].Set();
      else events[i].Reset();
    }
  }

  // Empties the queue: a timeout of 0 ends the loop as soon as no message is waiting. A second
  // call therefore returns just what was posted since the first.
  std::vector<WindowMessage> TakePosted() {
    std::vector<WindowMessage> out;
    WindowMessage m;
    while (platform_->GetMessage(&m, 0)) out.push_back(m);
    return out;
  }
  // Drains the whole queue through TakePosted, so other posted messages are lost; check those
  // first.
  bool PostedClose() {
    for (const WindowMessage& m : TakePosted())
      if (m.type == MessageType::Close) return true;
    return false;
  }

  // Virtual milliseconds since the last call.
  uint32_t Slept() {
    // Unsigned subtraction stays right across a wrap of the counter: from 4294967290 to 5 it gives
    // 11.
    uint32_t now = TimeGetTime(), spent = now - last_time_;
    last_time_ = now;
    return spent;
  }

  double Number(const char* name) {
    // Starts at -1 so that a variable the lookup does not fill in cannot pass for the 0 or 1 a
    // test expects.
    double v = -1;
    FindVariableNumber(name, nullptr, &v);
    return v;
  }

  std::unique_ptr<HeadlessPlatformControl> platform_;
  std::string game_dir_, previous_dir_;

 private:
  std::unique_ptr<ClockParticipant> clock_;
  uint32_t last_time_ = 0;
};

}  // namespace vm::testing
