// The window on the SDL backend against a real (virtual) X server: the
// full-screen switch, the mouse mapped back from the letterboxed frame, the
// first size on a hi-DPI display and a game controller. The test run starts
// the servers with xvfb-run; without a display these tests skip.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "core/engine_state.h"
#include "app/input.h"
#include "core/lock_table.h"
#include "core/sync.h"
#include "app/window.h"
#include "core/window_messages.h"
#include "platform/platform.h"
#include "render/display.h"
#include "core/system_settings.h"

namespace vm {
namespace {

bool HaveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

SDL_Window* TheWindow() {
  for (Uint32 id = 1; id < 64; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
  return nullptr;
}

std::vector<WindowMessage> g_seen;
void Recording(const WindowMessage& m) {
  g_seen.push_back(m);
  MainWindowProcedure(m);
}

class SdlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display (the test run uses xvfb-run when installed)";
    std::string why;
    platform_ = CreateSdlPlatform({}, &why);
    ASSERT_TRUE(platform_) << why;
    SetCurrentPlatform(platform_.get());
    ResetEngineStateAtStartup();
    ASSERT_TRUE(CreateLockTable());
    InitSystemSettings();
    ASSERT_TRUE(CreateWindows());
    ASSERT_TRUE(DisplayInit());
    SetWindowProcedure(Recording);
    SetInputMode(kInputModePlay);
    SetEngineState(kStateRunning);
    window_ = TheWindow();
    ASSERT_NE(window_, nullptr);
    g_seen.clear();
  }
  void TearDown() override {
    if (!platform_) return;
    DisplayShutdown();
    ReleaseWindows();
    platform_->DestroyMainWindow();
    SetCurrentPlatform(nullptr);
    platform_.reset();
    SetSystemSettingDefaults(Settings());
    ResetEngineStateAtStartup();
  }

  // The main loop's part: messages dispatched under GlobalLock until done()
  // holds or the time is up.
  bool Pump(const std::function<bool()>& done, uint32_t limit_ms = 5000) {
    uint32_t start = SDL_GetTicks();
    while (SDL_GetTicks() - start < limit_ms) {
      WindowMessage m;
      if (platform_->GetMessage(&m, 20)) {
        ScopedLock global(kGlobalLock);
        DispatchWindowMessage(m);
      }
      if (done()) return true;
    }
    return done();
  }

  void PushKey(SDL_Keycode key) {
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
      SDL_Event e{};
      e.type = type;
      e.key.keysym.sym = key;
      e.key.windowID = SDL_GetWindowID(window_);
      SDL_PushEvent(&e);
    }
  }

  bool ClientSizeIs(int w, int h) {
    int cw = 0, ch = 0;
    SDL_GetWindowSize(window_, &cw, &ch);
    return cw == w && ch == h;
  }

  std::unique_ptr<Platform> platform_;
  SDL_Window* window_ = nullptr;
};

TEST_F(SdlWindow, PressingFTwiceFindsThe800x600ClientAreaAgain) {
  int dw = 0, dh = 0;
  platform_->DesktopSize(&dw, &dh);
  ASSERT_TRUE(ClientSizeIs(800, 600));
  Settings().video_aspect_fixed = 2;

  PushKey(SDLK_f);
  ASSERT_TRUE(Pump([&] { return WindowFullScreen() && ClientSizeIs(dw, dh); }))
      << "full screen should cover the " << dw << " x " << dh << " desktop";
  EXPECT_TRUE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP);
  EXPECT_EQ(CurrentPresenter(), Presenter::kSoftwareNearest);

  // The frame lies in the desktop's 4:3 area: its centre is the frame's.
  Rect target = ScalerTarget();
  // The pointer's own moves may come in between: look for the two pushed.
  g_seen.clear();
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.windowID = SDL_GetWindowID(window_);
  move.motion.x = dw / 2;
  move.motion.y = dh / 2;
  SDL_PushEvent(&move);
  move.motion.x = (dw - target.Width()) / 2;  // the frame's left edge
  move.motion.y = (dh - target.Height()) / 2 + target.Height() - 1;
  SDL_PushEvent(&move);
  auto saw = [](int x, int y) {
    for (const WindowMessage& m : g_seen)
      if (m.type == MessageType::MouseMove && m.x == x && m.y == y) return true;
    return false;
  };
  EXPECT_TRUE(Pump([&] { return saw(400, 300) && saw(0, 599); }, 2000));

  PushKey(SDLK_f);
  ASSERT_TRUE(Pump([&] { return !WindowFullScreen() && ClientSizeIs(800, 600); }));
  EXPECT_FALSE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN);
  EXPECT_EQ(CurrentPresenter(), Presenter::kCopy);
  // Centred on the desktop.
  int x = -1, y = -1;
  Pump([&] {
    SDL_GetWindowPosition(window_, &x, &y);
    return x == (dw - 800) / 2 && y == (dh - 600) / 2;
  }, 1000);
  EXPECT_EQ(x, (dw - 800) / 2);
  EXPECT_EQ(y, (dh - 600) / 2);
}

TEST_F(SdlWindow, AGameControllerPressesEnter) {
  // A window without a window manager may never get the focus that
  // controller events otherwise wait for.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, SDL_CONTROLLER_BUTTON_MAX, 0);
  if (index < 0) GTEST_SKIP() << "no virtual joystick: " << SDL_GetError();
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  ASSERT_NE(joystick, nullptr);
  // The backend opens the controller when SDL announces it.
  Pump([] { return false; }, 200);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
  auto enter = [] {
    for (const WindowMessage& m : g_seen)
      if (m.type == MessageType::KeyDown && m.key == 0x0D) return true;
    return false;
  };
  EXPECT_TRUE(Pump(enter, 2000));
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 0);
  Pump([] { return false; }, 100);
  SDL_JoystickClose(joystick);
  SDL_JoystickDetachVirtual(index);
  EXPECT_EQ(PressState(), 0);  // released again
}

// Run on a 192 dpi server: the first window is twice 800 x 600, unless the
// desktop's scale setting says otherwise.
TEST(SdlHiDpi, TheFirstWindowFollowsTheDisplayScale) {
  if (!HaveDisplay()) GTEST_SKIP() << "no X display";
  std::string why;
  auto platform = CreateSdlPlatform({}, &why);
  ASSERT_TRUE(platform) << why;
  float ddpi = 0;
  if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) != 0 || ddpi < 180 || ddpi > 200)
    GTEST_SKIP() << "the display reports " << ddpi << " dpi, not about 192";
  struct Case {
    const char* gdk_scale;  // null: not set
    int w, h;
  } cases[] = {{nullptr, 1600, 1200}, {"1", 800, 600}, {"3", 2400, 1800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gdk_scale ? c.gdk_scale : "no GDK_SCALE");
    if (c.gdk_scale) ::setenv("GDK_SCALE", c.gdk_scale, 1);
    else ::unsetenv("GDK_SCALE");
    ASSERT_TRUE(platform->CreateMainWindow("hidpi"));
    SDL_Window* window = TheWindow();
    ASSERT_NE(window, nullptr);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    WindowedSize remembered = platform->GetWindowedSize();
    EXPECT_EQ(remembered.width, c.w);
    EXPECT_EQ(remembered.height, c.h);
    platform->DestroyMainWindow();
  }
  ::unsetenv("GDK_SCALE");
}

}  // namespace
}  // namespace vm
