// The main window: its title, the full-screen switch with each scaler, the
// window's memory between runs, the arithmetic of the window and the game
// controller's buttons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/window_geometry.h"
#include "script/system_variables.h"
#include "window_fixture.h"

namespace vm {
namespace {

using testing::Seen;

class FullScreenTest : public testing::WindowTest {
 protected:
  // The base goes first because it resets the settings and clears both variable tables;
  // InitSystemSettings then works on that known state.
  void SetUp() override {
    WindowTest::SetUp();
    InitSystemSettings();
  }
  void StartDisplay() {
    ASSERT_TRUE(DisplayInit());
    Slept();  // its first frame waited out the frame interval
  }
  // A variable changed the way a script changes it.
  void Assign(const char* name, double value) {
    // The number is stored before the change is announced, so the handler finds the new value
    // under the name and can correct it, as the refused scalers below show.
    SetVariableNumber(name, value);
    SystemVariableChanged(name);
  }
  // Runs what the handlers posted to the window.
  void RunPosted() {
    // Works on the batch TakePosted has already removed. Anything the handlers post while it runs
    // stays queued for the next call.
    for (const WindowMessage& m : TakePosted()) Send(m);
  }
};

TEST_F(FullScreenTest, PressingFTwiceReturnsToTheWindow) {
  // Scaler 2 is set before the switch, since entering full screen picks the layout and the
  // presenter from this setting.
  Settings().video_aspect_fixed = 2;
  StartDisplay();
  KeyDown('F');
  EXPECT_TRUE(WindowFullScreen());
  EXPECT_EQ(platform_->GetWindowLayout(), WindowLayout::kFullScreenDesktop);
  EXPECT_EQ(CurrentPresenter(), Presenter::kSoftwareNearest);
  EXPECT_EQ(Number("#SYSTEM_window_full"), 1);
  EXPECT_EQ(Settings().full_screen.load(), 1);
  // The switch sleeps one virtual second in all. StartDisplay has already discarded the first
  // frame's wait, so none of that is counted here.
  EXPECT_EQ(Slept(), 1000u);
  // The frame is on the screen at once, scaled to the desktop's 4:3 area.
  int w = 0, h = 0;
  platform_->GrabScaled(&w, &h);
  // The height sets the scale: 1080 / 600 = 1.8, and 800 * 1.8 = 1440.
  EXPECT_EQ(w, 1440);
  EXPECT_EQ(h, 1080);

  // Marks one pixel and then does nothing but press F, so finding the mark in GrabFrame shows that
  // leaving full screen presents the current frame by itself.
  AcquireFrame().pixels[0] = 0xFF123456u;
  KeyDown('F');
  EXPECT_EQ(platform_->GrabFrame()[0], 0xFF123456u);
  EXPECT_FALSE(WindowFullScreen());
  EXPECT_EQ(platform_->GetWindowLayout(), WindowLayout::kWindowed);
  EXPECT_EQ(CurrentPresenter(), Presenter::kCopy);
  EXPECT_EQ(Number("#SYSTEM_window_full"), 0);
  EXPECT_EQ(Settings().full_screen.load(), 0);
  WindowedSize size = platform_->GetWindowedSize();
  EXPECT_EQ(size.width, 800);
  EXPECT_EQ(size.height, 600);
}

// Runs each scaler through one enter and leave cycle. Scaler 0 appears twice because its result
// depends on the desktop: without the real mode it falls back to the desktop layout and still
// copies, with no mode change to undo.
TEST_F(FullScreenTest, EachScalerHasItsLayoutAndPresenter) {
  struct Case {
    const char* name;
    int scaler;
    bool real_mode_available;
    WindowLayout layout;
    Presenter presenter;
    bool mode_changed;
    int bits;
  } cases[] = {
      {"0: a real 800 x 600 mode", 0, true, WindowLayout::kFullScreenRealMode, Presenter::kCopy, true, 24},
      {"0: the desktop refuses the mode", 0, false, WindowLayout::kFullScreenDesktop, Presenter::kCopy, false, 24},
      {"1: the GPU stretches", 1, true, WindowLayout::kFullScreenDesktop, Presenter::kGpuBilinear, false, 24},
      {"2: software nearest", 2, true, WindowLayout::kFullScreenDesktop, Presenter::kSoftwareNearest, false, 24},
      {"3: software bilinear", 3, true, WindowLayout::kFullScreenDesktop, Presenter::kSoftwareBilinear, false, 24},
  };
  // A 5:4 desktop, so the 4:3 picture cannot fill it, and 24 bits, so the full-screen depth
  // differs from the 32 expected in the window.
  platform_->SetDesktop(1280, 1024, 24);
  StartDisplay();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->SetRealModeAvailable(c.real_mode_available);
    Settings().video_aspect_fixed = c.scaler;
    EnterFullScreen();
    EXPECT_EQ(platform_->GetWindowLayout(), c.layout);
    EXPECT_EQ(CurrentPresenter(), c.presenter);
    EXPECT_EQ(DisplayModeChanged(), c.mode_changed);
    EXPECT_EQ(DisplayBits(), c.bits);
    Rect target = ScalerTarget();
    // The width is the tighter limit: 1280 / 800 = 1.6 against 1024 / 600 = 1.71, so the target is
    // 1280 x 960 (600 * 1.6).
    EXPECT_EQ(target.Width(), 1280);
    EXPECT_EQ(target.Height(), 960);
    // The step is the frame distance per target pixel in 16.16 fixed point: 800 * 65536 / 1280 =
    // 40960, or 0.625. The height gives the same number, so the aspect is kept.
    EXPECT_EQ(ScaleStepX(), (800u << 16) / 1280);
    EXPECT_EQ(ScaleStepY(), (600u << 16) / 960);
    // Back to the window before the next case, so each one starts from the same state and the
    // undoing is tested for each scaler too.
    LeaveFullScreen();
    EXPECT_EQ(platform_->GetWindowLayout(), WindowLayout::kWindowed);
    EXPECT_EQ(CurrentPresenter(), Presenter::kCopy);
    EXPECT_FALSE(DisplayModeChanged());
    EXPECT_EQ(DisplayBits(), 32);
  }
}

TEST_F(FullScreenTest, WindowFullSwitchesOnlyWhenTheValueDiffersFromTheWindow) {
  StartDisplay();
  // The assignment itself does not switch; it posts a command, and the window changes when that
  // message is handled.
  Assign("#SYSTEM_window_full", 1);
  std::vector<WindowMessage> posted = TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].type, MessageType::Command);
  EXPECT_EQ(posted[0].code, kCommandFullScreen);
  Send(posted[0]);
  EXPECT_TRUE(WindowFullScreen());
  // The window is already full screen, so assigning 1 again posts nothing. Without this check a
  // repeated assignment would toggle it back.
  Assign("#SYSTEM_window_full", 1);
  EXPECT_TRUE(TakePosted().empty());
  Assign("#SYSTEM_window_full", 0);
  RunPosted();
  EXPECT_FALSE(WindowFullScreen());
}

TEST_F(FullScreenTest, HardwareInterpolationIsRefusedWithMessage105WithoutAGpu) {
  StartDisplay();
  Assign("#SYSTEM_video_aspect_fixed", 1);
  // The refusal shows one message box and writes 0 back to both the script variable and the
  // setting, so the two stay in step.
  EXPECT_EQ(platform_->MessageBoxCount(), 1);
  EXPECT_EQ(Number("#SYSTEM_video_aspect_fixed"), 0);
  EXPECT_EQ(Settings().video_aspect_fixed.load(), 0);
  // An unknown scaler also falls back to 0 but without a box: the count stays at 1.
  Assign("#SYSTEM_video_aspect_fixed", 7);
  EXPECT_EQ(platform_->MessageBoxCount(), 1);
  EXPECT_EQ(Number("#SYSTEM_video_aspect_fixed"), 0);
  Assign("#SYSTEM_video_aspect_fixed", 3);
  EXPECT_EQ(Settings().video_aspect_fixed.load(), 3);

  // The display is shut down and started again so that DisplayInit meets the accelerated renderer.
  // Scaler 1 is then kept, and the count still at 1 means no new box appeared.
  DisplayShutdown();
  platform_->SetAcceleratedRenderer(true);
  StartDisplay();
  Assign("#SYSTEM_video_aspect_fixed", 1);
  EXPECT_EQ(platform_->MessageBoxCount(), 1);
  EXPECT_EQ(Settings().video_aspect_fixed.load(), 1);
}

TEST_F(FullScreenTest, ANewScalerWhileFullScreenIsAppliedAtOnce) {
  platform_->SetRealModeAvailable(true);
  StartDisplay();
  EnterFullScreen();
  ASSERT_TRUE(DisplayModeChanged());
  // From the real mode to a scaler: the mode change is undone first.
  EmptyDirtyRect();
  Assign("#SYSTEM_video_aspect_fixed", 3);
  DirtyRect d = GetDirtyRect();
  EXPECT_EQ(d.right, 800);
  EXPECT_EQ(d.bottom, 600);
  std::vector<WindowMessage> posted = TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, kMsgUndoModeChange);
  // Handling this one message both restores the desktop's mode and applies the new scaler; no
  // second message is needed.
  Send(posted[0]);
  EXPECT_FALSE(DisplayModeChanged());
  EXPECT_EQ(platform_->GetWindowLayout(), WindowLayout::kFullScreenDesktop);
  EXPECT_EQ(CurrentPresenter(), Presenter::kSoftwareBilinear);
  // Between scalers: laid out again.
  Assign("#SYSTEM_video_aspect_fixed", 2);
  posted = TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, kMsgReenterFullScreen);
  Send(posted[0]);
  EXPECT_EQ(CurrentPresenter(), Presenter::kSoftwareNearest);
  // Back to 0: the real mode again.
  Assign("#SYSTEM_video_aspect_fixed", 0);
  RunPosted();
  EXPECT_TRUE(DisplayModeChanged());
  EXPECT_EQ(platform_->GetWindowLayout(), WindowLayout::kFullScreenRealMode);
  // Windowed, a new scaler changes nothing on the screen.
  LeaveFullScreen();
  // The setting may change while windowed, but nothing is posted and the plain copy presenter
  // stays until full screen is entered again.
  Assign("#SYSTEM_video_aspect_fixed", 2);
  EXPECT_TRUE(TakePosted().empty());
  EXPECT_EQ(CurrentPresenter(), Presenter::kCopy);
}

// --- the title ---------------------------------------------------------------

TEST_F(FullScreenTest, TheTitleComesFromSystemIniElseTheEnginesOwn) {
  EXPECT_EQ(platform_->Title(), "VMEngine");
  EXPECT_EQ(WindowTitle(), "VMEngine");
  // A relative path is enough because SetUp made the test's own folder the current directory.
  std::filesystem::create_directories("system");
  // [ウィンドウ] title=テスト, in CP932.
  std::ofstream("system/System.ini", std::ios::binary)
      << "[\x83\x45\x83\x42\x83\x93\x83\x68\x83\x45]\r\ntitle=\x83\x65\x83\x58\x83\x67\r\n";
  // The windows are created anew because a System.ini written after CreateWindows does not reach
  // the existing title.
  ReleaseWindows();
  ASSERT_TRUE(CreateWindows());
  // The platform receives the title converted for display, while WindowTitle keeps the bytes as
  // they stand in the file.
  EXPECT_EQ(platform_->Title(), "テスト");
  EXPECT_EQ(WindowTitle(), "\x83\x65\x83\x58\x83\x67");
}

// --- the memory between runs ---------------------------------------------------

TEST(WindowState, FormatAndParse) {
  WindowState state;
  // Values that differ from the 800 x 600 window and from false, so a field lost on the way
  // through the text would show up.
  state.windowed = WindowedSize{1024, 768, true};
  state.full_screen = true;
  std::string text = FormatWindowState(state);
  std::optional<WindowState> back = ParseWindowState(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->windowed.width, 1024);
  EXPECT_EQ(back->windowed.height, 768);
  EXPECT_TRUE(back->windowed.maximized);
  EXPECT_TRUE(back->full_screen);

  struct Bad {
    const char* name;
    const char* text;
  } bad[] = {{"empty", ""},
             {"no height", "width=800\n"},
             {"zero", "width=0\nheight=600\n"},
             {"too large", "width=800\nheight=99999\n"},
             {"negative", "width=-800\nheight=600\n"}};
  // Each of these must yield no state at all rather than a partly filled one, so a damaged file
  // cannot give the window an unusable size.
  for (const Bad& b : bad) EXPECT_FALSE(ParseWindowState(b.text)) << b.name;
  // CR LF, unknown keys and junk lines are passed over.
  std::optional<WindowState> tolerant = ParseWindowState("# note\r\nwidth=900\r\ncolour=red\r\nheight=700\r\njunk\r\n");
  ASSERT_TRUE(tolerant);
  EXPECT_EQ(tolerant->windowed.width, 900);
  EXPECT_EQ(tolerant->windowed.height, 700);
  // A missing full_screen line reads as windowed; width and height, by contrast, are required.
  EXPECT_FALSE(tolerant->full_screen);
}

TEST_F(FullScreenTest, TheWindowComesBackAsItWasLeft) {
  StartDisplay();
  std::filesystem::create_directories("save");
  ASSERT_TRUE(SetSaveFolder(game_dir_ + "/save"));
  // Set before entering full screen: the remembered size has to be this windowed one, not the size
  // of the desktop the window covers afterwards.
  platform_->SetWindowedSize(WindowedSize{1024, 768, false});
  EnterFullScreen();
  ASSERT_TRUE(RememberWindowState());
  EXPECT_TRUE(std::filesystem::exists("save/window.ini"));

  // The next run: a fresh window, told to play.
  DisplayShutdown();
  ReleaseWindows();
  UsePlatform(MessageBoxResult::No);
  ASSERT_TRUE(CreateWindows());
  StartDisplay();
  // The fixture left the mode at play, so the test passes through setup to make a real change into
  // play, which is what posts the restore request.
  SetInputMode(kInputModeSetup);
  SetInputMode(kInputModePlay);
  std::vector<WindowMessage> posted = TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, kMsgRestoreWindowState);
  Send(posted[0]);
  WindowedSize size = platform_->GetWindowedSize();
  EXPECT_EQ(size.width, 1024);
  EXPECT_EQ(size.height, 768);
  EXPECT_TRUE(WindowFullScreen());
  EXPECT_EQ(platform_->GetWindowLayout(), WindowLayout::kFullScreenDesktop);
  // Only once per run.
  SetInputMode(kInputModeTransition);
  SetInputMode(kInputModePlay);
  EXPECT_TRUE(TakePosted().empty());
}

TEST_F(FullScreenTest, NoSaveFolderNoMemory) {
  EXPECT_FALSE(RememberWindowState());
  // A folder that does not exist is accepted here. The failure comes when the state is written,
  // and the folder is not created as a side effect.
  ASSERT_TRUE(SetSaveFolder(game_dir_ + "/missing"));
  EXPECT_FALSE(RememberWindowState());
  EXPECT_FALSE(std::filesystem::exists("missing"));
}

// --- the window's arithmetic -----------------------------------------------------

TEST(WindowGeometry, FirstSizeFollowsTheDisplayScale) {
  // The scale is dpi / 96, so 120 gives 1.25 and 1000 x 750; a dpi of 0 counts as 96. When the
  // compositor scales already, the size stays 800 x 600. At 192 dpi on 1920 x 1040, twice the size
  // is too tall, and 1.5 is expected though 1040 / 600 is 1.73, so the scale drops to a step, not
  // to the exact fit. It does not go below 1, even on 640 x 480.
  struct Case {
    float dpi;
    bool compositor_scales;
    int usable_w, usable_h;
    int w, h;
  } cases[] = {
      {96, false, 1920, 1040, 800, 600},    {0, false, 1920, 1040, 800, 600},
      {120, false, 1920, 1040, 1000, 750},  {144, false, 2560, 1400, 1200, 900},
      {192, false, 3840, 2120, 1600, 1200}, {192, true, 3840, 2120, 800, 600},
      {192, false, 1920, 1040, 1200, 900},  {200, false, 1600, 1200, 1600, 1200},
      {192, false, 640, 480, 800, 600},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    FirstWindowSize(c.dpi, c.compositor_scales, c.usable_w, c.usable_h, &w, &h);
    EXPECT_EQ(w, c.w) << c.dpi << " dpi on " << c.usable_w << "x" << c.usable_h;
    EXPECT_EQ(h, c.h) << c.dpi << " dpi on " << c.usable_w << "x" << c.usable_h;
  }
}

TEST(WindowGeometry, TheFrameIsLetterboxedAndMiceMapBack) {
  // Right and bottom are exclusive. For 1920 x 1080 the scale is 1.8 and the picture 1440 wide,
  // leaving (1920 - 1440) / 2 = 240 on each side. For 1000 x 1000 it is 1.25 and 750 high, leaving
  // 125 above and below.
  struct Area {
    int out_w, out_h;
    Rect area;
  } areas[] = {{800, 600, {0, 0, 800, 600}},
               {1920, 1080, {240, 0, 1680, 1080}},
               {1000, 1000, {0, 125, 1000, 875}},
               {1600, 1200, {0, 0, 1600, 1200}}};
  for (const Area& a : areas) {
    Rect r = FrameArea(a.out_w, a.out_h);
    EXPECT_EQ(r.left, a.area.left) << a.out_w << "x" << a.out_h;
    EXPECT_EQ(r.top, a.area.top) << a.out_w << "x" << a.out_h;
    EXPECT_EQ(r.right, a.area.right) << a.out_w << "x" << a.out_h;
    EXPECT_EQ(r.bottom, a.area.bottom) << a.out_w << "x" << a.out_h;
    // Every frame pixel maps out and back to itself.
    for (int y = 0; y < kFrameHeight; y += 37) {
      // The steps of 37 and 29 sample a grid of pixels. The round trip can hold because these
      // areas are no smaller than the frame; in a shrunken area several frame pixels would share
      // one drawable pixel.
      for (int x = 0; x < kFrameWidth; x += 29) {
        int px, py, fx, fy;
        FrameToDrawable(r, x, y, &px, &py);
        DrawableToFrame(r, px, py, &fx, &fy);
        ASSERT_EQ(fx, x);
        ASSERT_EQ(fy, y);
      }
    }
  }
  // The bars and beyond clamp to the frame's edges.
  Rect wide = FrameArea(1920, 1080);
  int x, y;
  // x = 10 lies in the left bar, which ends at 240, and y = -5 lies above the output, so both
  // clamp to 0.
  DrawableToFrame(wide, 10, -5, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // x = 1919 is in the right bar and clamps to 799. y = 1079 is the picture's last row: 1079 * 600
  // / 1080 = 599.4, cut to 599.
  DrawableToFrame(wide, 1919, 1079, &x, &y);
  EXPECT_EQ(x, 799);
  EXPECT_EQ(y, 599);
  // Inside the picture the bar is subtracted first: (960 - 240) * 800 / 1440 = 400, and 540 * 600
  // / 1080 = 300.
  DrawableToFrame(wide, 960, 540, &x, &y);
  EXPECT_EQ(x, 400);
  EXPECT_EQ(y, 300);

  // A picture that fits is drawn 1:1; a larger one is shrunk, aspect kept.
  Rect fits = FitCentred(1440, 1080, 1920, 1080);
  EXPECT_EQ(fits.left, 240);
  EXPECT_EQ(fits.Width(), 1440);
  Rect shrunk = FitCentred(1440, 1080, 1280, 1024);
  // The width limits the size: 1280 / 1440 of 1080 is 960, and (1024 - 960) / 2 = 32 is left
  // above.
  EXPECT_EQ(shrunk.Width(), 1280);
  EXPECT_EQ(shrunk.Height(), 960);
  EXPECT_EQ(shrunk.top, 32);
}

// --- game controllers ------------------------------------------------------------

TEST(ControllerButtons, StandForKeysAndClicks) {
  // kB stands for a mouse click, so its key is expected to be 0. Both shoulders share one key and
  // so act alike.
  struct Row {
    ControllerButton button;
    MessageType down, up;
    int key;
  } rows[] = {
      {ControllerButton::kA, MessageType::KeyDown, MessageType::KeyUp, 0x0D},
      {ControllerButton::kB, MessageType::RButtonDown, MessageType::RButtonUp, 0},
      {ControllerButton::kDpadUp, MessageType::KeyDown, MessageType::KeyUp, 0x26},
      {ControllerButton::kDpadDown, MessageType::KeyDown, MessageType::KeyUp, 0x28},
      {ControllerButton::kDpadLeft, MessageType::KeyDown, MessageType::KeyUp, 0x25},
      {ControllerButton::kDpadRight, MessageType::KeyDown, MessageType::KeyUp, 0x27},
      {ControllerButton::kLeftShoulder, MessageType::KeyDown, MessageType::KeyUp, 0x11},
      {ControllerButton::kRightShoulder, MessageType::KeyDown, MessageType::KeyUp, 0x11},
      {ControllerButton::kStart, MessageType::KeyDown, MessageType::KeyUp, 'M'},
  };
  for (const Row& row : rows) {
    WindowMessage m;
    ASSERT_TRUE(ControllerButtonMessage(row.button, true, 300, 200, &m));
    EXPECT_EQ(m.type, row.down);
    EXPECT_EQ(m.key, row.key);
    ASSERT_TRUE(ControllerButtonMessage(row.button, false, 300, 200, &m));
    EXPECT_EQ(m.type, row.up);
  }
  WindowMessage m;
  ASSERT_TRUE(ControllerButtonMessage(ControllerButton::kB, true, 300, 200, &m));
  // A click needs a place, so the pointer position passed in travels with the message.
  EXPECT_EQ(m.x, 300);
  EXPECT_EQ(m.y, 200);
  // These buttons have no meaning to the engine. The false return tells the caller that there is
  // no message to send.
  for (ControllerButton b : {ControllerButton::kX, ControllerButton::kY, ControllerButton::kBack,
                             ControllerButton::kGuide, ControllerButton::kLeftStick, ControllerButton::kRightStick})
    EXPECT_FALSE(ControllerButtonMessage(b, true, 0, 0, &m));
}

class ControllerTest : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    RunScene(true);  // a script waits for the player
  }
  // Sends the press and the release as a pair, so nothing stays held down for the next step of the
  // test.
  void Press(ControllerButton button) {
    WindowMessage m;
    ASSERT_TRUE(ControllerButtonMessage(button, true, 10, 10, &m));
    Send(m);
    ASSERT_TRUE(ControllerButtonMessage(button, false, 10, 10, &m));
    Send(m);
  }
};

TEST_F(ControllerTest, DrivesTheEngineAsKeysDo) {
  Press(ControllerButton::kA);
  // One press of A makes two offers, 257 and then 273; both are refused because buttons_take is
  // empty.
  EXPECT_EQ(Seen().offers, (std::vector<int>{257, 273}));
  Press(ControllerButton::kB);
  Press(ControllerButton::kStart);
  // Two equal entries, one for each button: B arrives as a right click and Start as the M key, and
  // both ask for the menu screen.
  EXPECT_EQ(Seen().screens, (std::vector<std::string>{"menu/$SYSTEM_menu_enable", "menu/$SYSTEM_menu_enable"}));
  // A shoulder held skips; let go, skipping stops.
  Settings().skip_absolute = 1;
  WindowMessage m;
  ControllerButtonMessage(ControllerButton::kRightShoulder, true, 0, 0, &m);
  // Press and release are sent separately here, because Press would let go at once and the
  // skipping in between could not be seen.
  Send(m);
  EXPECT_EQ(Settings().skip.load(), 1);
  ControllerButtonMessage(ControllerButton::kRightShoulder, false, 0, 0, &m);
  Send(m);
  EXPECT_EQ(Settings().skip.load(), 0);
}

}  // namespace
}  // namespace vm
