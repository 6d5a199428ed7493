// The SDL2 backend: one resizable window whose renderer draws the 800 x 600
// frame over the largest 4:3 area of the drawable (letterboxed), mouse
// positions mapped back to the 800 x 600 plane, SDL events and game
// controllers as engine window messages, SDL message boxes, system cursors
// and the audio device. Only the main thread talks to SDL's video: frames
// presented from other threads are copied and put on the screen by the main
// thread the next time it looks for messages.
#include <SDL.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/sdl_keys.h"
#include "platform/window_geometry.h"

namespace vm {
namespace {

// Smallest client area the window may be dragged to.
constexpr int kMinWindowWidth = 320;
// Both minimums also floor the sizes taken by SetWindowedSize and ApplyNormalSize. 320 x 240 has
// the frame's own 4:3 shape.
constexpr int kMinWindowHeight = 240;

// The bounding box of both, so it can cover pixels in neither: {0,0,10,10} and {90,90,100,100}
// give {0,0,100,100}. That only costs upload time, since the shadow copies hold current pixels
// everywhere.
Rect Union(const Rect& a, const Rect& b) {
  // An empty rectangle must not take part: the default one sits at 0,0 and would drag left and top
  // there.
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Cuts a dirty rectangle down to the picture, which keeps the row copies in Present and
// PresentScaled inside their buffers. In an 800 x 600 frame {-10,590,50,700} becomes
// {0,590,50,600}.
Rect Clip(const Rect& r, int width, int height) {
  Rect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width), std::min(r.bottom, height)};
  // A rectangle wholly outside comes out inverted, for example {900,0,1000,10} as {900,0,800,10}.
  // Returning the plain empty one keeps negative widths away from memcpy.
  if (c.Empty()) return Rect{};
  return c;
}

// True when the renderer draws through OpenGL whose driver rasterises on
// the processor (Mesa's llvmpipe or softpipe, SwiftShader: no GPU, or a
// virtual X server). Such a driver costs several times the processor time
// and memory of SDL's own software renderer for the same picture.
bool IsSoftwareGlRenderer(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
  // Six letters are compared, so "opengl", "opengles" and "opengles2" all pass. SDL's own software
  // renderer is turned away here because there is nothing to replace it with.
  if ((info.flags & SDL_RENDERER_SOFTWARE) || std::strncmp(info.name, "opengl", 6) != 0) return false;
  // glGetString answers only for a context that is current on the calling thread.
  if (!SDL_GL_GetCurrentContext()) return false;
  using GetString = const unsigned char* (*)(unsigned);
  // Looked up at run time, so this code needs no OpenGL library at link time and no OpenGL header;
  // the two enum values below are spelled out for the same reason.
  auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!get_string) return false;
  constexpr unsigned kGlVendor = 0x1F00, kGlRenderer = 0x1F01;
  std::string text;
  for (unsigned name : {kGlVendor, kGlRenderer}) {
    // glGetString may return null, which is skipped. The space keeps the end of one string and the
    // start of the next from forming a word that neither contains.
    if (const unsigned char* s = get_string(name)) text.append(reinterpret_cast<const char*>(s)).push_back(' ');
  }
  // The words below are lower case, so "SwiftShader" has to be folded first. The cast to unsigned
  // char is needed because tolower is undefined for negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"llvmpipe", "softpipe", "swrast", "software", "swiftshader", "lavapipe"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// Returns false and leaves *out untouched for a button the engine has no name for, so the caller
// must test the result before using *out.
bool ControllerButtonFromSdl(uint8_t button, ControllerButton* out) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: *out = ControllerButton::kA; return true;
    case SDL_CONTROLLER_BUTTON_B: *out = ControllerButton::kB; return true;
    case SDL_CONTROLLER_BUTTON_X: *out = ControllerButton::kX; return true;
    case SDL_CONTROLLER_BUTTON_Y: *out = ControllerButton::kY; return true;
    case SDL_CONTROLLER_BUTTON_BACK: *out = ControllerButton::kBack; return true;
    case SDL_CONTROLLER_BUTTON_GUIDE: *out = ControllerButton::kGuide; return true;
    case SDL_CONTROLLER_BUTTON_START: *out = ControllerButton::kStart; return true;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: *out = ControllerButton::kLeftStick; return true;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: *out = ControllerButton::kRightStick; return true;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: *out = ControllerButton::kLeftShoulder; return true;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: *out = ControllerButton::kRightShoulder; return true;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: *out = ControllerButton::kDpadUp; return true;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: *out = ControllerButton::kDpadDown; return true;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: *out = ControllerButton::kDpadLeft; return true;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: *out = ControllerButton::kDpadRight; return true;
    default: return false;
  }
}

// The bits cannot be copied straight across: SDL orders them left, middle, right (1, 2, 4), the
// engine left, right, middle. A held right button arrives as 4 and leaves as 2.
uint32_t ButtonsFromSdl(uint32_t state) {
  uint32_t b = 0;
  if (state & SDL_BUTTON_LMASK) b |= kMouseButtonLeft;
  if (state & SDL_BUTTON_RMASK) b |= kMouseButtonRight;
  if (state & SDL_BUTTON_MMASK) b |= kMouseButtonMiddle;
  return b;
}

// Two locks split the shared state: stage_mutex_ covers the pixel copies, their sizes and pending
// rectangles, posted_mutex_ covers the posted messages. Neither is held while the other is taken.
// SDL's window, renderer and textures are touched by the main thread alone and have no lock.
class SdlPlatform final : public Platform {
 public:
  explicit SdlPlatform(const PlatformOptions& options) : options_(options) {}
  // Audio stops first, because its callback runs on another thread and uses this object.
  // Everything made through SDL is released before SDL_Quit. This also runs after a failed Init,
  // when CreateSdlPlatform drops the object, so members still at their null defaults must be
  // accepted.
  ~SdlPlatform() override {
    CloseAudio();
    DestroyMainWindow();
    for (SDL_GameController* c : controllers_) SDL_GameControllerClose(c);
    for (SDL_Cursor*& c : cursors_)
      if (c) SDL_FreeCursor(c);
    SDL_Quit();
  }

  // Hints are set before SDL_Init so that they are in force when the subsystems start. On failure
  // *why holds the reason, if the caller passed a string, and the destructor undoes whatever was
  // started.
  bool Init(std::string* why) {
    // Keeps SDL from catching SIGINT and SIGTERM. It would turn them into a quit event, which
    // Translate reports as Close, instead of letting them end the process.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The click that brings the window to the front is also delivered as a mouse event instead of
    // being swallowed.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Closing the window is one close request; SDL would follow it with a
    // quit event of its own, and the engine would see the request twice.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      if (why) *why = SDL_GetError();
      return false;
    }
    // Without a desktop SDL falls back to drivers that draw into memory: a
    // window there is seen by no one, so that is no display, unless the user
    // asked for exactly that driver.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (IsInvisibleVideoDriver(driver) && !UserChoseVideoDriver(driver, std::getenv("SDL_VIDEODRIVER"))) {
      if (why) *why = std::string("SDL found only its invisible '") + driver + "' video driver";
      return false;
    }
    // Without controller support the keyboard and mouse still work.
    controllers_ok_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    // A private event type with no payload. Its only use is to make SDL_WaitEvent return in
    // GetMessage when another thread has posted a message or presented a frame.
    wake_event_ = SDL_RegisterEvents(1);
    if (wake_event_ == static_cast<uint32_t>(-1)) {
      if (why) *why = "no SDL user event left";
      return false;
    }
    // The order must match CursorShape (Arrow 0, Hand 1, Wait 2), since SetCursorShape uses the
    // enum value as the index. A cursor that could not be created stays null and is skipped there.
    cursors_[0] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    cursors_[1] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    cursors_[2] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
    main_thread_ = std::this_thread::get_id();
    return true;
  }

  const char* Name() const override { return "sdl"; }
  bool IsHeadless() const override { return false; }

  void SetWindowIcon(const uint32_t* argb, int width, int height) override {
    if (!window_ || !argb || width <= 0 || height <= 0) return;
    // The surface borrows the caller's pixels, hence the const_cast, and SDL keeps its own copy of
    // the icon. So freeing the surface leaves the caller's array alone. Rows are width * 4 bytes
    // apart: 128 for a 32-pixel icon.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(argb), width, height, 32, width * 4,
                                                           SDL_PIXELFORMAT_ARGB8888);
    if (!icon) return;
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
  }

  // Builds the window, then the renderer, then the frame texture, and shows the window only once
  // it has its final size and place. A failure on the way tears down what exists. With a window
  // already open it reports success and ignores the new title.
  bool CreateMainWindow(const std::string& title) override {
    if (window_) return true;
    main_thread_ = std::this_thread::get_id();
    // SDL_WINDOW_ALLOW_HIGHDPI lets the drawable have more pixels than the window has units, which
    // is why MapMouse and WarpMouse convert between the two.
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kFrameWidth,
                               kFrameHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (!window_) return false;
    // With vsync SDL_RenderPresent may wait for the display, so it is kept off the presenting
    // threads.
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    accelerated_ = renderer_ != nullptr;
    // A driver the user named (SDL_RENDER_DRIVER) is kept whatever it is.
    const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    // The renderer has to exist before its driver can be examined, so it is made first and
    // replaced if need be. accelerated_ then goes back to false, so that HasAcceleratedRenderer
    // does not promise GPU scaling.
    if (renderer_ && !(chosen && *chosen) && IsSoftwareGlRenderer(renderer_)) {
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
      accelerated_ = false;
    }
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_ || !CreateFrameTexture()) {
      DestroyMainWindow();
      return false;
    }
    SDL_SetWindowMinimumSize(window_, kMinWindowWidth, kMinWindowHeight);
    int w = kFrameWidth, h = kFrameHeight;
    // Needs both window_ and renderer_, as it compares the window's size with the drawable's.
    FirstSize(&w, &h);
    if (w != kFrameWidth || h != kFrameHeight) {
      SDL_SetWindowSize(window_, w, h);
      SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    normal_w_ = w;
    normal_h_ = h;
    SDL_ShowWindow(window_);
    // The engine reads keys, never text: an input method must not take them.
    SDL_StopTextInput();
    {
      std::lock_guard lock(stage_mutex_);
      // Opaque black until the engine presents something. Present ignores frames while this buffer
      // is empty, so filling it is also what opens the way for them. Marking the whole frame
      // pending makes Flush give the new texture defined contents.
      shadow_.assign(static_cast<size_t>(kFrameWidth) * kFrameHeight, 0xFF000000u);
      pending_frame_ = Rect{0, 0, kFrameWidth, kFrameHeight};
      showing_scaled_ = false;
    }
    Flush();
    return true;
  }

  // Textures go before the renderer that made them, and the renderer before its window. All
  // handles return to null, so a second call does nothing and CreateMainWindow can start afresh.
  // The shadow copies stay, so a Present from another thread still has a buffer to write to.
  void DestroyMainWindow() override {
    if (scaled_texture_) SDL_DestroyTexture(scaled_texture_);
    if (frame_texture_) SDL_DestroyTexture(frame_texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    scaled_texture_ = frame_texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    texture_scaled_w_ = texture_scaled_h_ = 0;
  }

  void SetTitle(const std::string& title) override {
    if (window_) SDL_SetWindowTitle(window_, title.c_str());
  }
  void RaiseWindow() override {
    if (window_) SDL_RaiseWindow(window_);
  }

  // Copies only the dirty rows into shadow_, so the caller may reuse its frame as soon as this
  // returns. A dirty rectangle of {10,20,110,30} copies 10 rows of 400 bytes, the first to index
  // 20 * 800 + 10 = 16010. The source steps by stride, the copy by 800.
  void Present(const uint32_t* frame, int stride, const Rect& dirty) override {
    {
      std::lock_guard lock(stage_mutex_);
      if (shadow_.empty()) return;
      Rect r = Clip(dirty, kFrameWidth, kFrameHeight);
      for (int y = r.top; y < r.bottom; ++y)
        std::memcpy(&shadow_[static_cast<size_t>(y) * kFrameWidth + r.left],
                    frame + static_cast<size_t>(y) * stride + r.left, static_cast<size_t>(r.Width()) * 4);
      // Several frames may arrive before one Flush, so the area is added to what is waiting and
      // does not replace it.
      pending_frame_ = Union(pending_frame_, r);
      showing_scaled_ = false;
      present_pending_ = true;
    }
    PresentFromAnyThread();
  }

  void PresentScaled(const uint32_t* pixels, int width, int height, int stride, const Rect& dirty) override {
    if (width <= 0 || height <= 0) return;
    {
      std::lock_guard lock(stage_mutex_);
      // A new size makes the old copy and its pending rectangle meaningless. The buffer restarts
      // black with everything pending, so the first picture at a new size should come with a dirty
      // rectangle covering all of it, or the rest shows black.
      if (width != scaled_w_ || height != scaled_h_) {
        scaled_shadow_.assign(static_cast<size_t>(width) * height, 0xFF000000u);
        scaled_w_ = width;
        scaled_h_ = height;
        pending_scaled_ = Rect{0, 0, width, height};
      }
      Rect r = Clip(dirty, width, height);
      for (int y = r.top; y < r.bottom; ++y)
        std::memcpy(&scaled_shadow_[static_cast<size_t>(y) * width + r.left],
                    pixels + static_cast<size_t>(y) * stride + r.left, static_cast<size_t>(r.Width()) * 4);
      pending_scaled_ = Union(pending_scaled_, r);
      showing_scaled_ = true;
      present_pending_ = true;
    }
    PresentFromAnyThread();
  }

  // The filter is remembered because it belongs to the texture: CreateFrameTexture applies it
  // again to each new one. The scaled texture needs none, being drawn 1:1.
  void SetScaleFilter(ScaleFilter filter) override {
    filter_ = filter;
    if (frame_texture_)
      SDL_SetTextureScaleMode(frame_texture_, filter == ScaleFilter::kLinear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  }

  // layout_ changes only after SDL has accepted the switch, so a refusal leaves GetWindowLayout
  // reporting the old one. Asking for the current layout succeeds without touching the window.
  bool SetWindowLayout(WindowLayout layout) override {
    if (!window_) return false;
    if (layout == layout_) return true;
    // Must come before the switch: afterwards SDL would report the full-screen size, and the way
    // back would be lost.
    if (layout_ == WindowLayout::kWindowed) RememberNormalSize();
    switch (layout) {
      case WindowLayout::kWindowed:
        SDL_SetWindowFullscreen(window_, 0);
        layout_ = layout;
        // A size given to SetWindowedSize during full screen takes effect here.
        ApplyNormalSize();
        break;
      case WindowLayout::kFullScreenDesktop:
        if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return false;
        layout_ = layout;
        break;
      case WindowLayout::kFullScreenRealMode: {
        SDL_DisplayMode mode;
        // Checked before anything is changed, so a display without the mode refuses with no
        // flicker.
        if (!FindRealMode(&mode)) return false;
        // The mode is set first because SDL_WINDOW_FULLSCREEN switches the display to the mode
        // stored for the window.
        if (SDL_SetWindowDisplayMode(window_, &mode) != 0 || SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) != 0) {
          // Back to where it was.
          SDL_SetWindowFullscreen(window_, layout_ == WindowLayout::kFullScreenDesktop ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
          return false;
        }
        layout_ = layout;
        break;
      }
    }
    Redraw();
    return true;
  }

  WindowLayout GetWindowLayout() const override { return layout_; }

  // Asks the window itself while it is windowed, otherwise answers from the stored values. For a
  // maximized window the width and height are those it would return to, not those it fills now.
  WindowedSize GetWindowedSize() const override {
    WindowedSize s;
    s.width = normal_w_;
    s.height = normal_h_;
    s.maximized = maximized_;
    if (window_ && layout_ == WindowLayout::kWindowed) {
      uint32_t flags = SDL_GetWindowFlags(window_);
      s.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
      if (!s.maximized) SDL_GetWindowSize(window_, &s.width, &s.height);
    }
    return s;
  }

  // Only the lower limit is applied here: 200 x 1000 is stored as 320 x 1000. The upper limit
  // depends on the display and is applied by ApplyNormalSize.
  void SetWindowedSize(const WindowedSize& size) override {
    normal_w_ = std::max(size.width, kMinWindowWidth);
    normal_h_ = std::max(size.height, kMinWindowHeight);
    maximized_ = size.maximized;
    if (window_ && layout_ == WindowLayout::kWindowed) ApplyNormalSize();
  }

  void DesktopSize(int* width, int* height) const override {
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(DisplayIndex(), &mode) == 0) {
      *width = mode.w;
      *height = mode.h;
    } else {
      *width = kFrameWidth;
      *height = kFrameHeight;
    }
  }

  int DesktopBitsPerPixel() const override {
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(DisplayIndex(), &mode) != 0) return 32;
    int bits = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
    // X11 reports 24 for a depth-24 visual stored in 32-bit pixels.
    return bits == 24 && SDL_BYTESPERPIXEL(mode.format) == 4 ? 32 : bits;
  }

  bool HasAcceleratedRenderer() const override { return accelerated_; }

  void SetCursorShape(CursorShape shape) override {
    SDL_Cursor* c = cursors_[static_cast<int>(shape)];
    if (c) SDL_SetCursor(c);
  }
  void ShowCursor(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

  // Runs the mouse mapping backwards: frame position to drawable pixel, then to window units. With
  // an 800-wide window and a 1600-wide drawable, drawable x 800 becomes 800 * 800 / 1600 = 400.
  void WarpMouse(int x, int y) override {
    if (!window_ || !renderer_) return;
    int px = 0, py = 0;
    FrameToDrawable(DrawArea(), x, y, &px, &py);
    int ww = 1, wh = 1, ow = 1, oh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    SDL_WarpMouseInWindow(window_, ow > 0 ? px * ww / ow : px, oh > 0 ? py * wh / oh : py);
    // Stored at once, so MousePosition gives the new place without waiting for SDL's motion event.
    mouse_x_ = x;
    mouse_y_ = y;
  }

  // Reports the last position seen in an event or set by WarpMouse, in frame coordinates; SDL is
  // not asked.
  void MousePosition(int* x, int* y) const override {
    *x = mouse_x_;
    *y = mouse_y_;
  }

  // Serves posted messages first, then SDL's queue, then draws pending frames, and only then
  // waits. With a timeout of 0 it still does the first three before returning false, so polling
  // keeps the screen up to date.
  bool GetMessage(WindowMessage* message, uint32_t timeout_ms) override {
    const bool forever = timeout_ms == 0xFFFFFFFFu;
    const uint32_t start = SDL_GetTicks();
    for (;;) {
      if (PopPosted(message)) return true;
      SDL_Event e;
      // Everything already queued goes first; the screen is updated when
      // the queue has run dry, so a stream of mouse moves never waits on it.
      while (SDL_PollEvent(&e)) {
        if (e.type != wake_event_ && Translate(e, message)) return true;
        // Checked after each event that gave no message, so a run of ignored events cannot hold up
        // the posted ones.
        if (PopPosted(message)) return true;
      }
      // Tests the flag, not the arrival of a wake event, so the frame is drawn whichever event
      // ended the wait.
      if (present_pending_.load()) Flush();
      int wait = 0;
      if (!forever) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        uint32_t spent = SDL_GetTicks() - start;
        if (spent >= timeout_ms) return false;
        wait = static_cast<int>(timeout_ms - spent);
      }
      // After a timeout the loop goes round once more, which catches a message posted at the last
      // moment; the check above then returns false.
      if (!(forever ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, wait))) continue;
      // The wait has taken this event off the queue, so it must be translated here or it is lost.
      // A wake event goes back to the top, where PopPosted finds its message.
      if (e.type != wake_event_ && Translate(e, message)) return true;
    }
  }

  // The message is queued before the wake is sent, so a main thread roused by it finds something
  // to pop. The lock is released first, so that thread does not run straight into it.
  void PostMessage(const WindowMessage& message) override {
    {
      std::lock_guard lock(posted_mutex_);
      posted_.push_back(message);
    }
    Wake();
  }

  // Each button's id is the MessageBoxResult it stands for, so the pressed id can be cast straight
  // back at the end.
  MessageBoxResult ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxButtons buttons,
                                  MessageBoxIcon icon) override {
    // Two entries are the most that any case below adds; a set of three buttons needs a larger
    // array.
    SDL_MessageBoxButtonData data[2];
    int count = 0;
    auto add = [&](int id, const char* label, uint32_t flags) { data[count++] = {flags, id, label}; };
    switch (buttons) {
      case MessageBoxButtons::Ok:
        add(static_cast<int>(MessageBoxResult::Ok), "OK",
            SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
        break;
      case MessageBoxButtons::YesNo:
        add(static_cast<int>(MessageBoxResult::Yes), "はい", SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT);
        add(static_cast<int>(MessageBoxResult::No), "いいえ", SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
        break;
      case MessageBoxButtons::OkCancel:
        add(static_cast<int>(MessageBoxResult::Ok), "OK", SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT);
        add(static_cast<int>(MessageBoxResult::Cancel), "キャンセル", SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
        break;
    }
    // SDL knows three kinds of box, so Question and None are shown as Information.
    uint32_t flags = icon == MessageBoxIcon::Error         ? SDL_MESSAGEBOX_ERROR
                     : icon == MessageBoxIcon::Exclamation ? SDL_MESSAGEBOX_WARNING
                                                           : SDL_MESSAGEBOX_INFORMATION;
    SDL_MessageBoxData box{flags, window_, caption.c_str(), text.c_str(), count, data, nullptr};
    int pressed = -1;
    if (SDL_ShowMessageBox(&box, &pressed) != 0) {
      // No box can be shown (an invisible driver, no message-box support):
      // the question still reaches the user, and --answer answers it.
      return AnswerOnStandardError(options_, caption, text, buttons);
    }
    if (pressed < 0) {
      // Closed without a button: the answer that changes nothing.
      return buttons == MessageBoxButtons::YesNo      ? MessageBoxResult::No
             : buttons == MessageBoxButtons::OkCancel ? MessageBoxResult::Cancel
                                                      : MessageBoxResult::Ok;
    }
    return static_cast<MessageBoxResult>(pressed);
  }

  // Replaces any device already open. after_fill is not kept, because a real device sets its own
  // pace, and *paced says so even when opening fails.
  bool OpenAudio(const AudioClient& client, bool* paced) override {
    CloseAudio();
    *paced = false;
    // Audio is started on first use and not in Init, so a machine without sound still gets its
    // window.
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    // Stored before the device is unpaused, since from then on the audio thread reads both.
    audio_callback_ = client.fill;
    audio_user_ = client.user;
    SDL_AudioSpec want{}, have{};
    want.freq = kAudioRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;  // about 12 ms: a button's sound follows the click
    want.callback = &SdlPlatform::AudioTrampoline;
    want.userdata = this;
    // Null means the default device. The last 0 allows no deviation from the wanted format, so SDL
    // converts where the hardware differs and the engine always fills 44100 Hz stereo 16-bit.
    audio_device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audio_device_ == 0) return false;
    // SDL opens devices paused; without this the callback would never run.
    SDL_PauseAudioDevice(audio_device_, 0);
    return true;
  }

  // Once SDL_CloseAudioDevice returns the callback no longer runs, so the client's user data may
  // then go away. The audio subsystem itself stays up for the next OpenAudio.
  void CloseAudio() override {
    if (audio_device_ != 0) {
      SDL_CloseAudioDevice(audio_device_);
      audio_device_ = 0;
    }
  }

 private:
  // Runs on SDL's audio thread. len counts bytes and a stereo 16-bit frame takes 4, so a 512-frame
  // buffer arrives as 2048.
  static void AudioTrampoline(void* self_ptr, Uint8* stream, int len) {
    auto* self = static_cast<SdlPlatform*>(self_ptr);
    self->audio_callback_(self->audio_user_, reinterpret_cast<int16_t*>(stream), len / 4);
  }

  bool OnMainThread() const { return std::this_thread::get_id() == main_thread_; }

  // Called from any thread; SDL_PushEvent copies the event and does its own locking.
  void Wake() {
    SDL_Event e{};
    e.type = wake_event_;
    SDL_PushEvent(&e);
  }

  // On the main thread the frame is drawn before this returns. Elsewhere exchange yields the old
  // flag, so only the first frame since the last Flush pushes an event: ten quick frames cost one
  // wake, not ten.
  void PresentFromAnyThread() {
    if (OnMainThread()) {
      Flush();
    } else if (!wake_pending_.exchange(true)) {
      // One wake per batch of frames; the main thread clears it when it flushes.
      Wake();
    }
  }

  // Display 0 stands in when there is no window yet or SDL cannot tell, so callers need not check
  // the index.
  int DisplayIndex() const {
    int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
    return display < 0 ? 0 : display;
  }

  bool CreateFrameTexture() {
    frame_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kFrameWidth,
                                       kFrameHeight);
    if (!frame_texture_) return false;
    SetScaleFilter(filter_);
    return true;
  }

  // 800 x 600 times the display's scale, when the desktop does not scale
  // windows itself (where it does, the drawable is larger than the window).
  // The desktop's own scale setting (GDK_SCALE) wins over the physical dpi.
  void FirstSize(int* w, int* h) {
    float ddpi = 0;
    if (SDL_GetDisplayDPI(DisplayIndex(), &ddpi, nullptr, nullptr) != 0) ddpi = 0;
    if (const char* scale = SDL_getenv("GDK_SCALE")) {
      int factor = SDL_atoi(scale);
      // 96 dpi counts as scale 1, so GDK_SCALE=2 gives 192. Text that is not a number reads as 0
      // and, like values above 8, leaves the measured dpi in place.
      if (factor >= 1 && factor <= 8) ddpi = 96.0f * static_cast<float>(factor);
    }
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    // An 800-unit window with a 1600-pixel drawable is already being scaled; FirstWindowSize is
    // told, along with the dpi.
    bool compositor_scales = ow > ww || oh > wh;
    SDL_Rect usable{0, 0, kFrameWidth, kFrameHeight};
    if (SDL_GetDisplayUsableBounds(DisplayIndex(), &usable) != 0) usable = SDL_Rect{0, 0, kFrameWidth, kFrameHeight};
    FirstWindowSize(ddpi, compositor_scales, usable.w, usable.h, w, h);
  }

  // Takes the first 800 x 600 mode of the best rank, as a later one must rank strictly higher to
  // replace it. *out is written only when the result is true.
  bool FindRealMode(SDL_DisplayMode* out) {
    int display = DisplayIndex();
    bool found = false;
    int best_bits = 0;
    for (int i = 0, n = SDL_GetNumDisplayModes(display); i < n; ++i) {
      SDL_DisplayMode mode;
      if (SDL_GetDisplayMode(display, i, &mode) != 0) continue;
      if (mode.w != kFrameWidth || mode.h != kFrameHeight) continue;
      // 32 bits per pixel first, 24 when 32 is missing.
      int bits = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
      // best_bits holds this rank, not a bit count: 2 for four-byte pixels, 1 for packed 24-bit
      // ones. Other depths, such as 16 bits, rank 0 and are skipped.
      int rank = SDL_BYTESPERPIXEL(mode.format) == 4 ? 2 : bits == 24 ? 1 : 0;
      if (rank == 0 || rank <= best_bits) continue;
      best_bits = rank;
      *out = mode;
      found = true;
    }
    return found;
  }

  void RememberNormalSize() {
    uint32_t flags = SDL_GetWindowFlags(window_);
    maximized_ = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    // A maximized window reports the size it fills, so the earlier normal size is kept.
    if (!maximized_) SDL_GetWindowSize(window_, &normal_w_, &normal_h_);
  }

  // Fits the stored size to the usable part of the display: 2560 x 1440 on a 1920 x 1040 area
  // gives 1920 x 1040. If the bounds cannot be read, 16384 each way practically lifts the limit.
  void ApplyNormalSize() {
    SDL_Rect usable{0, 0, 1 << 14, 1 << 14};
    SDL_GetDisplayUsableBounds(DisplayIndex(), &usable);
    // std::clamp requires its upper bound not to lie below the lower one, hence the inner max for
    // a tiny display.
    int w = std::clamp(normal_w_, kMinWindowWidth, std::max(usable.w, kMinWindowWidth));
    int h = std::clamp(normal_h_, kMinWindowHeight, std::max(usable.h, kMinWindowHeight));
    // Restored before resizing, so that the size goes to the normal window, and maximized again
    // last, so that this is the size it later returns to.
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) SDL_RestoreWindow(window_);
    SDL_SetWindowSize(window_, w, h);
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    if (maximized_) SDL_MaximizeWindow(window_);
  }

  // Where the shown picture lies in the drawable, in drawable pixels.
  Rect DrawArea() const {
    int ow = kFrameWidth, oh = kFrameHeight;
    if (renderer_) SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    bool scaled;
    int sw, sh;
    {
      // The mutex is not recursive and is taken here, so no caller may hold it: Flush and Redraw
      // both release it before the drawing area is worked out.
      std::lock_guard lock(stage_mutex_);
      scaled = showing_scaled_;
      sw = scaled_w_;
      sh = scaled_h_;
    }
    return scaled ? FitCentred(sw, sh, ow, oh) : FrameArea(ow, oh);
  }

  // Window units to drawable pixels, then to the frame. With a 400-wide window on an 800-wide
  // drawable, wx 100 becomes px 200. Multiplying before dividing keeps the precision.
  void MapMouse(int wx, int wy, int* x, int* y) {
    int ww = 1, wh = 1, ow = 1, oh = 1;
    if (window_) SDL_GetWindowSize(window_, &ww, &wh);
    if (renderer_) SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    int px = ww > 0 ? wx * ow / ww : wx, py = wh > 0 ? wy * oh / wh : wy;
    DrawableToFrame(DrawArea(), px, py, x, y);
  }

  // Main thread: uploads what changed and draws the picture again.
  void Flush() {
    // Both flags are cleared before the pixels are read. A frame presented meanwhile sets them
    // again and gets its own flush; cleared at the end, they would wipe out its notice.
    wake_pending_.store(false);
    present_pending_.store(false);
    if (!renderer_) return;
    {
      // Held during the uploads so that no thread writes into the copies meanwhile, and released
      // before Redraw, so a presenting thread never waits for vsync.
      std::lock_guard lock(stage_mutex_);
      if (!pending_frame_.Empty() && frame_texture_) {
        SDL_Rect area{pending_frame_.left, pending_frame_.top, pending_frame_.Width(), pending_frame_.Height()};
        // The pointer is the first pixel of the changed area, but the pitch is that of the whole
        // shadow row, 3200 bytes.
        SDL_UpdateTexture(frame_texture_, &area,
                          &shadow_[static_cast<size_t>(pending_frame_.top) * kFrameWidth + pending_frame_.left],
                          kFrameWidth * 4);
      }
      pending_frame_ = Rect{};
      if (!pending_scaled_.Empty()) {
        // A texture cannot change size, so a new one is made, and everything is uploaded because
        // it starts with undefined contents. If creation fails the pointer is null: the upload is
        // skipped and Redraw uses the frame texture.
        if (!scaled_texture_ || texture_scaled_w_ != scaled_w_ || texture_scaled_h_ != scaled_h_) {
          if (scaled_texture_) SDL_DestroyTexture(scaled_texture_);
          scaled_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                              scaled_w_, scaled_h_);
          texture_scaled_w_ = scaled_w_;
          texture_scaled_h_ = scaled_h_;
          pending_scaled_ = Rect{0, 0, scaled_w_, scaled_h_};
        }
        if (scaled_texture_) {
          SDL_Rect area{pending_scaled_.left, pending_scaled_.top, pending_scaled_.Width(), pending_scaled_.Height()};
          SDL_UpdateTexture(scaled_texture_, &area,
                            &scaled_shadow_[static_cast<size_t>(pending_scaled_.top) * scaled_w_ + pending_scaled_.left],
                            scaled_w_ * 4);
        }
      }
      pending_scaled_ = Rect{};
    }
    Redraw();
  }

  // Main thread: draws the current textures (the drawable may have been lost).
  void Redraw() {
    if (!renderer_) return;
    bool scaled;
    {
      std::lock_guard lock(stage_mutex_);
      scaled = showing_scaled_ && scaled_texture_;
    }
    Rect a = DrawArea();
    SDL_Rect dst{a.left, a.top, a.Width(), a.Height()};
    // Black bars beside the frame, as the backdrop behind the window.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    // The back buffer is undefined after a present, so it is cleared and drawn in full even for a
    // small change.
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, scaled ? scaled_texture_ : frame_texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
  }

  // After a lost device the textures are gone: build them again from the copies.
  void RebuildTextures() {
    // Marks both pictures wholly pending and leaves the uploading to Flush, which also makes the
    // scaled texture anew because its pointer is null. A scaled_w_ of 0 means no scaled picture
    // has been presented yet.
    if (!renderer_) return;
    if (frame_texture_) SDL_DestroyTexture(frame_texture_);
    if (scaled_texture_) SDL_DestroyTexture(scaled_texture_);
    frame_texture_ = scaled_texture_ = nullptr;
    texture_scaled_w_ = texture_scaled_h_ = 0;
    CreateFrameTexture();
    {
      std::lock_guard lock(stage_mutex_);
      pending_frame_ = Rect{0, 0, kFrameWidth, kFrameHeight};
      if (scaled_w_ > 0) pending_scaled_ = Rect{0, 0, scaled_w_, scaled_h_};
    }
    Flush();
  }

  // Takes the oldest message, so they come out in the order they were posted.
  bool PopPosted(WindowMessage* message) {
    std::lock_guard lock(posted_mutex_);
    if (posted_.empty()) return false;
    *message = posted_.front();
    posted_.pop_front();
    return true;
  }

  // The KMOD masks cover the left and right key of each pair; either or both give the same single
  // bit.
  static uint32_t Modifiers(uint16_t mod) {
    uint32_t m = 0;
    if (mod & KMOD_SHIFT) m |= kModShift;
    if (mod & KMOD_CTRL) m |= kModControl;
    if (mod & KMOD_ALT) m |= kModAlt;
    return m;
  }

  // True means *m is a message for the engine. False means the event was ignored or dealt with
  // here, as when controllers come and go. *m is reset either way, so it keeps nothing from an
  // earlier call.
  bool Translate(const SDL_Event& e, WindowMessage* m) {
    *m = WindowMessage{};
    switch (e.type) {
      case SDL_QUIT:
        // Reported as Close, a request the engine can answer, and not as Quit, which is for posted
        // messages.
        m->type = MessageType::Close;
        return true;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: m->type = MessageType::Close; return true;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (layout_ == WindowLayout::kWindowed) {
              uint32_t flags = SDL_GetWindowFlags(window_);
              // Follows the user's dragging, so the normal size is known later. Maximized and
              // full-screen sizes are left out, or the window would return to those.
              if (!(flags & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN))) SDL_GetWindowSize(window_, &normal_w_, &normal_h_);
            }
            Redraw();
            m->type = MessageType::Expose;
            return true;
          case SDL_WINDOWEVENT_EXPOSED:
            Redraw();
            m->type = MessageType::Expose;
            return true;
          case SDL_WINDOWEVENT_FOCUS_GAINED: m->type = MessageType::FocusGained; return true;
          case SDL_WINDOWEVENT_FOCUS_LOST: m->type = MessageType::FocusLost; return true;
          default: return false;
        }
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        RebuildTextures();
        m->type = MessageType::Expose;
        return true;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        int vk = VirtualKeyFromSdl(e.key.keysym.sym);
        // 0 means the key has no virtual-key code, and the event is dropped.
        if (!vk) return false;
        m->type = e.type == SDL_KEYDOWN ? MessageType::KeyDown : MessageType::KeyUp;
        m->key = vk;
        m->repeat = e.key.repeat != 0;
        m->modifiers = Modifiers(e.key.keysym.mod);
        return true;
      }
      case SDL_MOUSEMOTION: {
        m->type = MessageType::MouseMove;
        MapMouse(e.motion.x, e.motion.y, &m->x, &m->y);
        m->buttons = ButtonsFromSdl(e.motion.state);
        // Kept for wheel and controller messages, which carry the last mouse position.
        mouse_x_ = m->x;
        mouse_y_ = m->y;
        return true;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        // SDL counts quick clicks in a row: the first gives a button-down, the second a double
        // click in its place, and so does a third.
        bool twice = down && e.button.clicks >= 2;
        switch (e.button.button) {
          case SDL_BUTTON_LEFT:
            m->type = !down ? MessageType::LButtonUp : twice ? MessageType::LButtonDoubleClick : MessageType::LButtonDown;
            break;
          case SDL_BUTTON_RIGHT:
            m->type = !down ? MessageType::RButtonUp : twice ? MessageType::RButtonDoubleClick : MessageType::RButtonDown;
            break;
          case SDL_BUTTON_MIDDLE:
            m->type = down ? MessageType::MButtonDown : MessageType::MButtonUp;
            break;
          default:
            return false;
        }
        MapMouse(e.button.x, e.button.y, &m->x, &m->y);
        // A button event does not say which other buttons are held, so SDL's current state is
        // asked.
        m->buttons = ButtonsFromSdl(SDL_GetMouseState(nullptr, nullptr));
        mouse_x_ = m->x;
        mouse_y_ = m->y;
        return true;
      }
      case SDL_MOUSEWHEEL: {
        int notches = e.wheel.y;
        // With reversed scrolling SDL negates the value; undoing that keeps positive as away from
        // the user. A flipped -1 becomes 1 notch, or 120.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        // A purely horizontal scroll has no vertical notches and sends nothing.
        if (notches == 0) return false;
        m->type = MessageType::MouseWheel;
        m->wheel_delta = notches * 120;
        m->x = mouse_x_;
        m->y = mouse_y_;
        return true;
      }
      case SDL_CONTROLLERDEVICEADDED: {
        if (!controllers_ok_) return false;
        // Here which is a device index, while the removal event below carries an instance id. SDL
        // also sends this event for controllers plugged in before start-up, so no other place
        // opens them.
        if (SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which)) controllers_.push_back(c);
        return false;
      }
      case SDL_CONTROLLERDEVICEREMOVED: {
        for (size_t i = 0; i < controllers_.size(); ++i) {
          SDL_Joystick* j = SDL_GameControllerGetJoystick(controllers_[i]);
          if (j && SDL_JoystickInstanceID(j) == e.cdevice.which) {
            SDL_GameControllerClose(controllers_[i]);
            // Erasing shifts the later entries, so the loop must stop here.
            controllers_.erase(controllers_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
        }
        return false;
      }
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP: {
        ControllerButton button;
        if (!ControllerButtonFromSdl(e.cbutton.button, &button)) return false;
        return ControllerButtonMessage(button, e.type == SDL_CONTROLLERBUTTONDOWN, mouse_x_, mouse_y_, m);
      }
      default:
        return false;
    }
  }

  PlatformOptions options_;
  std::thread::id main_thread_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* frame_texture_ = nullptr;
  SDL_Texture* scaled_texture_ = nullptr;
  // The size of the texture, as against scaled_w_ and scaled_h_, the size of the copy. The two
  // differ between a PresentScaled with a new size and the next Flush.
  int texture_scaled_w_ = 0, texture_scaled_h_ = 0;
  bool accelerated_ = false;
  ScaleFilter filter_ = ScaleFilter::kLinear;
  WindowLayout layout_ = WindowLayout::kWindowed;
  int normal_w_ = kFrameWidth, normal_h_ = kFrameHeight;
  bool maximized_ = false;

  // The pixels handed over by Present and PresentScaled, for the main thread.
  mutable std::mutex stage_mutex_;
  std::vector<uint32_t> shadow_;
  // The part of shadow_ not yet in the texture; empty when they agree. pending_scaled_ does the
  // same for scaled_shadow_.
  Rect pending_frame_;
  std::vector<uint32_t> scaled_shadow_;
  int scaled_w_ = 0, scaled_h_ = 0;
  Rect pending_scaled_;
  bool showing_scaled_ = false;
  // Says that there is something to draw, whereas wake_pending_ says that a wake event has already
  // been sent for it.
  std::atomic<bool> present_pending_{false};
  std::atomic<bool> wake_pending_{false};

  bool controllers_ok_ = false;
  std::vector<SDL_GameController*> controllers_;
  SDL_Cursor* cursors_[3] = {nullptr, nullptr, nullptr};
  uint32_t wake_event_ = 0;
  std::mutex posted_mutex_;
  std::deque<WindowMessage> posted_;
  std::atomic<int> mouse_x_{0}, mouse_y_{0};
  SDL_AudioDeviceID audio_device_ = 0;
  // Read by the audio thread, so it changes only in OpenAudio, after the old device is closed and
  // before the new one starts.
  AudioCallback audio_callback_ = nullptr;
  void* audio_user_ = nullptr;
};

}  // namespace

// Starts SDL but opens no window; that is left to CreateMainWindow. On failure the half-started
// object is destroyed on return, which shuts SDL down again.
std::unique_ptr<Platform> CreateSdlPlatform(const PlatformOptions& options, std::string* why) {
  auto platform = std::make_unique<SdlPlatform>(options);
  if (!platform->Init(why)) return nullptr;
  return platform;
}

}  // namespace vm
