// The engine's view of the machine: window and presenter, window messages,
// message boxes, cursor, audio device. Only src/platform/sdl includes SDL;
// the headless backend runs the whole engine without a display or sound card.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace vm {

inline constexpr int kFrameWidth = 800;
inline constexpr int kFrameHeight = 600;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool Empty() const { return right <= left || bottom <= top; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// Window messages as the engine's window procedures see them. Key codes are
// Windows virtual-key codes; positions are 800 x 600 client coordinates
// whatever the window's real size.
enum class MessageType : uint16_t {
  None,
  KeyDown,
  KeyUp,
  MouseMove,
  LButtonDown,
  LButtonUp,
  LButtonDoubleClick,
  RButtonDown,
  RButtonUp,
  RButtonDoubleClick,
  MButtonDown,
  MButtonUp,
  MouseWheel,   // wheel_delta in units of 120 per notch, positive away from the user
  Close,        // the user asked to close the window
  Expose,       // the window must be presented again
  FocusGained,
  FocusLost,
  Quit,         // a posted quit message (does not end the main loop by itself)
  User,         // posted by engine threads: code, wparam, lparam
  Command,      // a menu or accelerator command: code
};

struct WindowMessage {
  MessageType type = MessageType::None;
  int x = 0, y = 0;        // client coordinates (mouse messages)
  int key = 0;             // virtual-key code (key messages)
  bool repeat = false;     // key auto-repeat
  int wheel_delta = 0;
  uint32_t modifiers = 0;  // kModShift | kModControl | kModAlt
  uint32_t buttons = 0;    // mouse messages: the buttons held (kMouseButtonLeft | ...)
  uint32_t code = 0;       // User: the message number (WM_USER + n)
  intptr_t wparam = 0, lparam = 0;
};

enum : uint32_t { kModShift = 1, kModControl = 2, kModAlt = 4 };
enum : uint32_t { kMouseButtonLeft = 1, kMouseButtonRight = 2, kMouseButtonMiddle = 4 };

enum class MessageBoxButtons { Ok, YesNo, OkCancel };
enum class MessageBoxIcon { None, Information, Exclamation, Error, Question };
enum class MessageBoxResult { Ok, Cancel, Yes, No };

enum class CursorShape { Arrow, Hand, Wait };

// How the window covers the screen. The real mode is a change of the
// display to 800 x 600, which a desktop may refuse.
enum class WindowLayout { kWindowed, kFullScreenDesktop, kFullScreenRealMode };

// How Present stretches the 800 x 600 frame over its area of the drawable.
enum class ScaleFilter { kNearest, kLinear };

// The window's client size while windowed (kept while it covers the screen).
struct WindowedSize {
  int width = 800;
  int height = 600;
  bool maximized = false;
};

// Pulled by the audio device: fill `frames` stereo 16-bit frames at 44100 Hz.
// Runs on the device's thread; must not take an engine lock, allocate or block.
using AudioCallback = void (*)(void* user, int16_t* out, int frames);
inline constexpr int kAudioRate = 44100;

// What the engine hands the audio device.
struct AudioClient {
  AudioCallback fill = nullptr;
  // Paced devices only (headless, no sound card), which pull on an engine
  // clock participant of their own: called after every fill, so that the
  // engine may hand on what the fill produced and wait until its streams
  // have consumed it. A real device never calls it.
  void (*after_fill)(void* user) = nullptr;
  void* user = nullptr;
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual const char* Name() const = 0;
  virtual bool IsHeadless() const = 0;

  // --- window and presenter ---
  // Main thread only, except Present and PresentScaled, which any thread may
  // call (the render thread does): the backend copies the pixels and puts
  // them on the screen from the main thread.
  virtual bool CreateMainWindow(const std::string& title_utf8) = 0;
  // The window's icon, 0xAARRGGBB pixels, rows width apart. Main thread.
  virtual void SetWindowIcon(const uint32_t* argb, int width, int height) {
    (void)argb;
    (void)width;
    (void)height;
  }
  virtual void DestroyMainWindow() = 0;
  virtual void SetTitle(const std::string& title_utf8) = 0;
  virtual void RaiseWindow() = 0;
  // Puts the dirty rectangle (right and bottom exclusive) of an 800 x 600
  // 0xAARRGGBB frame (stride in pixels) on the screen, the whole frame drawn
  // over the largest 4:3 area of the drawable with the scale filter.
  virtual void Present(const uint32_t* frame, int stride, const Rect& dirty) = 0;
  // Presents a picture already scaled by the engine (width x height, of
  // which the dirty rectangle changed), drawn 1:1 and centred.
  virtual void PresentScaled(const uint32_t* pixels, int width, int height, int stride, const Rect& dirty) = 0;
  virtual void SetScaleFilter(ScaleFilter filter) = 0;
  // False when the layout was refused (the real mode where the desktop has
  // no 800 x 600 mode); the layout is then unchanged.
  virtual bool SetWindowLayout(WindowLayout layout) = 0;
  virtual WindowLayout GetWindowLayout() const = 0;
  virtual WindowedSize GetWindowedSize() const = 0;
  // Applied at once while windowed, else when the window leaves full screen.
  virtual void SetWindowedSize(const WindowedSize& size) = 0;
  // The desktop's size in pixels and colour depth.
  virtual void DesktopSize(int* width, int* height) const = 0;
  virtual int DesktopBitsPerPixel() const = 0;
  // Whether the GPU can scale the frame (an accelerated renderer exists).
  virtual bool HasAcceleratedRenderer() const = 0;

  // --- cursor (main thread only) ---
  virtual void SetCursorShape(CursorShape shape) = 0;
  virtual void ShowCursor(bool visible) = 0;
  virtual void WarpMouse(int x, int y) = 0;
  virtual void MousePosition(int* x, int* y) const = 0;

  // --- messages ---
  // Main thread: the next message, waiting up to timeout_ms (kInfinite for
  // no limit). False when nothing arrived.
  virtual bool GetMessage(WindowMessage* message, uint32_t timeout_ms) = 0;
  // Any thread: queues a message and wakes GetMessage.
  virtual void PostMessage(const WindowMessage& message) = 0;

  // Main thread only. Caption and text are UTF-8.
  virtual MessageBoxResult ShowMessageBox(const std::string& caption, const std::string& text,
                                          MessageBoxButtons buttons, MessageBoxIcon icon) = 0;

  // --- audio device ---
  // Starts pulling from the client; false when no device could be opened
  // (the engine then runs silent). *paced tells whether this device calls
  // after_fill (the headless one does).
  virtual bool OpenAudio(const AudioClient& client, bool* paced) = 0;
  virtual void CloseAudio() = 0;

  // --- the calendar ---
  // The local date and time (what DateTime reports): the system's clock;
  // the headless backend may pin it (VMENGINE_HEADLESS_CLOCK). False when
  // the time cannot be had.
  virtual bool LocalTime(std::tm* out);
};

// "YYYY-MM-DD HH:MM:SS" (or with 'T' between date and time, seconds
// optional) as a calendar time; false for anything else or a date that
// does not exist.
bool ParseCalendarTime(const char* text, std::tm* out);

struct PlatformOptions {
  bool headless = false;
  MessageBoxResult headless_answer = MessageBoxResult::No;  // --answer
  std::string audio_out;   // headless: write the mixed sound to this WAVE file
  bool verbose = false;
};

// The answer to a question that no one can be shown (headless, or a box the
// desktop cannot display): --answer for Yes/No and OK/Cancel questions, OK
// for notices. The question and the answer are printed on standard error.
MessageBoxResult AnswerOnStandardError(const PlatformOptions& options, const std::string& caption,
                                       const std::string& text, MessageBoxButtons buttons);

// SDL's video drivers that show nothing on a screen. Unless the user chose
// one in SDL_VIDEODRIVER, landing on one of them means there is no display.
bool IsInvisibleVideoDriver(const char* driver);
// True when SDL_VIDEODRIVER (a comma-separated list) names driver.
bool UserChoseVideoDriver(const char* driver, const char* sdl_videodriver);

// The SDL backend, or null when no display could be opened (the reason is
// in *why), also when SDL found only an invisible video driver the user did
// not ask for.
std::unique_ptr<Platform> CreateSdlPlatform(const PlatformOptions& options, std::string* why);
std::unique_ptr<Platform> CreateHeadlessPlatform(const PlatformOptions& options);

// The platform the engine runs on; set once by start-up.
Platform* CurrentPlatform();
void SetCurrentPlatform(Platform* platform);

}  // namespace vm
