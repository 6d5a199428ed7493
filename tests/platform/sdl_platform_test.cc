// The SDL backend against a real X server (the test run starts one under
// xvfb-run when it can); skipped without a display.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/engine.h"
#include "core/engine_state.h"
#include "core/sync.h"
#include "core/thread_table.h"
#include "core/window_messages.h"
#include "platform/platform.h"

namespace vm {
namespace {

// Drives the SDL platform as the engine would: it opens the window, presents frames and reads them
// back through the window's own renderer, then pushes SDL events through RunEngine until a
// recorded Return asks it to quit. Further tests settle which video drivers count as a display,
// and the last one covers the single-instance lock file. Window tests first ask HaveDisplay, which
// takes an empty DISPLAY for a missing one. InvisibleDriver removes DISPLAY from the whole process
// and does not put it back, so tests that need a window come before it.
bool HaveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// Asks SDL for window ids 1 to 15 and takes the lowest live one, so it finds the platform's window
// only while no other is open. Gives null when there is none.
SDL_Window* TheWindow() {
  for (Uint32 id = 1; id < 16; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
  return nullptr;
}

TEST(SdlPlatform, OpensThe800x600WindowAndPresentsAFrame) {
  if (!HaveDisplay()) GTEST_SKIP() << "no X display (the test run uses xvfb-run when installed)";
  std::string why;
  auto platform = CreateSdlPlatform({}, &why);
  ASSERT_TRUE(platform) << why;
  ASSERT_TRUE(platform->CreateMainWindow("vmengine テスト"));
  SDL_Window* window = TheWindow();
  ASSERT_TRUE(window);
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(w, kFrameWidth);
  EXPECT_EQ(h, kFrameHeight);

  // Pixels are 0xAARRGGBB: a 0x336699 ground with a red block over columns 100 to 299 and rows 100
  // to 199.
  std::vector<uint32_t> frame(kFrameWidth * kFrameHeight, 0xFF336699u);
  for (int y = 100; y < 200; ++y)
    for (int x = 100; x < 300; ++x) frame[y * kFrameWidth + x] = 0xFFFF0000u;
  platform->Present(frame.data(), kFrameWidth, Rect{0, 0, kFrameWidth, kFrameHeight});
  // Read back what the renderer drew (the frame is redrawn, then read before
  // the next present).
  SDL_Renderer* renderer = SDL_GetRenderer(window);
  ASSERT_TRUE(renderer);
  // Wipes the first picture. The next Present names only the red block as changed, yet the pixel
  // at (500, 400) must show the ground again, so Present has to redraw the whole frame and not
  // just the rectangle.
  SDL_RenderClear(renderer);
  platform->Present(frame.data(), kFrameWidth, Rect{100, 100, 300, 200});
  uint32_t px[2] = {0, 0};
  SDL_Rect inside{150, 150, 1, 1}, outside{500, 400, 1, 1};
  SDL_RenderReadPixels(renderer, &inside, SDL_PIXELFORMAT_ARGB8888, &px[0], 4);
  SDL_RenderReadPixels(renderer, &outside, SDL_PIXELFORMAT_ARGB8888, &px[1], 4);
  EXPECT_EQ(px[0] & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(px[1] & 0xFFFFFFu, 0x336699u);
  // Without a GPU (a virtual X server) the picture goes through SDL's own
  // software renderer, and the engine then scales in software itself.
  SDL_RendererInfo info{};
  ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0);
  if (std::strcmp(info.name, "software") == 0) {
    EXPECT_FALSE(platform->HasAcceleratedRenderer());
  }
  RecordProperty("renderer", info.name);
}

// Under a GL driver that rasterises on the processor the window shows the
// frame through SDL's software renderer, read back pixel for pixel; a
// driver the user names is kept.
TEST(SdlPlatform, ASoftwareGlDriverGivesWayToTheSoftwareRenderer) {
  if (!HaveDisplay()) GTEST_SKIP() << "no X display (the test run uses xvfb-run when installed)";
  {
    // What SDL's accelerated renderer is here, asked of SDL directly.
    SDL_Window* probe = SDL_CreateWindow("probe", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_TRUE(probe) << SDL_GetError();
    SDL_Renderer* r = SDL_CreateRenderer(probe, -1, SDL_RENDERER_ACCELERATED);
    std::string gl;
    // Creating an OpenGL renderer leaves its context current. With no renderer or another kind, gl
    // stays empty and the test skips below.
    if (r && SDL_GL_GetCurrentContext()) {
      using GetString = const unsigned char* (*)(unsigned);
      // Looked up through SDL at run time, so the test needs no GL library to link against.
      if (auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"))) {
        if (const unsigned char* s = get(0x1F01)) gl = reinterpret_cast<const char*>(s);
      }
    }
    if (r) SDL_DestroyRenderer(r);
    // The probe has to be gone before the platform opens its window, or TheWindow could return the
    // probe. The driver's text was copied into gl, so it outlives the context.
    SDL_DestroyWindow(probe);
    if (gl.find("llvmpipe") == std::string::npos && gl.find("softpipe") == std::string::npos) {
      GTEST_SKIP() << "the GL driver here is not a software one: \"" << gl << "\"";
    }
  }
  std::string why;
  auto platform = CreateSdlPlatform({}, &why);
  ASSERT_TRUE(platform) << why;
  ASSERT_TRUE(platform->CreateMainWindow("vmengine"));
  SDL_Renderer* renderer = SDL_GetRenderer(TheWindow());
  ASSERT_TRUE(renderer);
  SDL_RendererInfo info{};
  ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0);
  EXPECT_STREQ(info.name, "software");
  EXPECT_FALSE(platform->HasAcceleratedRenderer());
  std::vector<uint32_t> frame(kFrameWidth * kFrameHeight);
  // Red is x * 7, green y and blue x ^ y, each modulo 256: (100, 50) gives 0xFFBC3256. Neighbours
  // in a row differ in red and neighbours in a column in green, so a picture shifted by one pixel
  // cannot pass.
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kFrameWidth; ++x) frame[y * kFrameWidth + x] = 0xFF000000u | (x * 7 & 0xFF) << 16 | (y & 0xFF) << 8 | ((x ^ y) & 0xFF);
  SDL_RenderClear(renderer);
  platform->Present(frame.data(), kFrameWidth, Rect{0, 0, kFrameWidth, kFrameHeight});
  std::vector<uint32_t> back(frame.size());
  // The null rectangle reads the whole target. The pitch here is in bytes, while Present takes its
  // own in pixels.
  ASSERT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, back.data(), kFrameWidth * 4), 0)
      << SDL_GetError();
  size_t differing = 0;
  // Differences are counted, so a bad picture fails once with a number and not once per pixel.
  // Alpha is masked out.
  for (size_t i = 0; i < frame.size(); ++i) differing += (back[i] & 0xFFFFFFu) != (frame[i] & 0xFFFFFFu);
  EXPECT_EQ(differing, 0u);
  platform->DestroyMainWindow();

  // SDL reads this hint when a renderer is created, so it must be set before the window is opened
  // again. The named driver has to stay although it is the same software GL that was replaced
  // above.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  ASSERT_TRUE(platform->CreateMainWindow("vmengine"));
  ASSERT_EQ(SDL_GetRendererInfo(SDL_GetRenderer(TheWindow()), &info), 0);
  EXPECT_STRNE(info.name, "software");
  platform->DestroyMainWindow();
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
}

std::vector<WindowMessage> g_seen;
// Runs for the messages RunEngine dispatches. Return arrives as key 0x0D, and RequestQuit then
// lets RunEngine come back to the test.
void RecordingProcedure(const WindowMessage& m) {
  g_seen.push_back(m);
  if (m.type == MessageType::KeyDown && m.key == 0x0D) RequestQuit();
}

// Runs as the main script on an engine thread while RunEngine handles events. The click is pushed
// before Return because Return ends the run, and a click queued behind it might not be handled.
uint32_t PressReturn(void*) {
  SleepMs(50);
  SDL_Event down{};
  down.type = SDL_MOUSEBUTTONDOWN;
  down.button.button = SDL_BUTTON_LEFT;
  // SDL carries the click count in the event itself, so one press with a count of 2 stands for a
  // double click without two timed presses.
  down.button.clicks = 2;
  down.button.x = 40;
  down.button.y = 30;
  down.button.windowID = SDL_GetWindowID(TheWindow());
  SDL_PushEvent(&down);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_RETURN;
  key.key.windowID = SDL_GetWindowID(TheWindow());
  SDL_PushEvent(&key);
  return 0;
}

TEST(SdlPlatform, SyntheticEventsReachTheEnginesMessageHandling) {
  if (!HaveDisplay()) GTEST_SKIP() << "no X display (the test run uses xvfb-run when installed)";
  std::string why;
  auto platform = CreateSdlPlatform({}, &why);
  ASSERT_TRUE(platform) << why;
  EngineParts parts;
  parts.start_main_script = [](bool) { return CreateEngineThread(PressReturn, true, nullptr) != kNoThread; };
  EngineOptions options;
  // The process id keeps test runs going on at the same time from sharing an instance name.
  options.instance_name = "vmengine-sdl-test-" + std::to_string(::getpid());
  SetWindowProcedure(RecordingProcedure);
  EXPECT_EQ(RunEngine(*platform, parts, options), 0);
  SetWindowProcedure(nullptr);
  bool saw_double_click = false;
  // Searches the whole list, as the engine may deliver other messages around the click.
  for (const WindowMessage& m : g_seen)
    if (m.type == MessageType::LButtonDoubleClick && m.x == 40 && m.y == 30) saw_double_click = true;
  EXPECT_TRUE(saw_double_click);
  // Must stop the test here, since back() on an empty vector is undefined.
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back().type, MessageType::KeyDown);
  EXPECT_EQ(g_seen.back().key, 0x0D);
}

}  // namespace
}  // namespace vm

namespace vm {
namespace {

// SDL's memory-only drivers are no display unless the user asked for them.
class InvisibleDriver : public ::testing::Test {
 protected:
  // With neither variable set, SDL's X11 and Wayland drivers have no server named to them, which
  // leaves the memory-only ones.
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
};

TEST_F(InvisibleDriver, ChosenBySdlItselfMeansNoDisplay) {
  unsetenv("SDL_VIDEODRIVER");
  std::string why;
  auto platform = CreateSdlPlatform({}, &why);
  EXPECT_FALSE(platform) << "a window nobody sees was opened";
  EXPECT_FALSE(why.empty());
}

TEST_F(InvisibleDriver, ChosenByTheUserIsTakenAndAMessageBoxAsksOnStderr) {
  // SDL tries the names in order: x11 finds no display, so offscreen is next, and it counts as
  // chosen because the list names it.
  setenv("SDL_VIDEODRIVER", "x11,offscreen", 1);
  PlatformOptions options;
  options.headless_answer = MessageBoxResult::Yes;
  std::string why;
  auto platform = CreateSdlPlatform(options, &why);
  if (!platform) GTEST_SKIP() << "SDL's offscreen driver does not start here: " << why;
  ::testing::internal::CaptureStderr();
  // Nobody can click here, so the box must return headless_answer at once. Only this call is
  // captured, which lets the text be compared exactly without start-up output.
  const MessageBoxResult answer =
      platform->ShowMessageBox("vmengine", "プログラムを終了しますか？", MessageBoxButtons::YesNo, MessageBoxIcon::Question);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, MessageBoxResult::Yes);
  EXPECT_EQ(err, "[vmengine] プログラムを終了しますか？ -> yes\n");
}

TEST(VideoDriverChoice, NamesInTheListCountInAnyCase) {
  EXPECT_TRUE(IsInvisibleVideoDriver("offscreen"));
  EXPECT_TRUE(IsInvisibleVideoDriver("dummy"));
  EXPECT_FALSE(IsInvisibleVideoDriver("x11"));
  EXPECT_TRUE(UserChoseVideoDriver("offscreen", "x11,Offscreen"));
  // Names are compared whole, so a longer name that merely begins with the driver's does not
  // count. A null list means that nothing was chosen.
  EXPECT_FALSE(UserChoseVideoDriver("offscreen", "offscreenx"));
  EXPECT_FALSE(UserChoseVideoDriver("dummy", nullptr));
}

}  // namespace
}  // namespace vm

#include <filesystem>

#include "platform/system.h"

namespace vm {
namespace {

// The single-instance lock leaves nothing behind, and a lock given up is
// taken by the next copy.
TEST(InstanceLockFile, IsGoneOnceReleased) {
  // A directory of its own, so that the emptiness check at the end sees nothing but what the locks
  // left.
  const std::filesystem::path runtime = std::filesystem::temp_directory_path() / "lock-test";
  std::filesystem::create_directories(runtime);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  InstanceLock first, second;
  ASSERT_EQ(first.Acquire("VMS-test"), InstanceLock::Result::Acquired);
  EXPECT_TRUE(std::filesystem::exists(first.path()));
  // The second lock is refused even within one process, so the check holds between objects and not
  // just between processes.
  EXPECT_EQ(second.Acquire("VMS-test"), InstanceLock::Result::AlreadyRunning);
  first.Release();
  EXPECT_FALSE(std::filesystem::exists(first.path()));
  ASSERT_EQ(second.Acquire("VMS-test"), InstanceLock::Result::Acquired);
  second.Release();
  EXPECT_TRUE(std::filesystem::is_empty(runtime));
  std::filesystem::remove(runtime);
}

}  // namespace
}  // namespace vm
