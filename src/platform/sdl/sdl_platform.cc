// The SDL2 backend: one resizable window whose renderer scales the 800 x 600
// frame with its aspect kept (letterboxed; SDL maps mouse positions back to
// the logical 800 x 600 plane), SDL events as engine window messages, SDL
// message boxes, system cursors and the audio device.
#include <SDL.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/platform.h"
#include "platform/sdl/sdl_keys.h"

namespace vm {
namespace {

class SdlPlatform final : public Platform {
 public:
  explicit SdlPlatform(const PlatformOptions& options) : options_(options) {}
  ~SdlPlatform() override {
    CloseAudio();
    DestroyMainWindow();
    for (SDL_Cursor*& c : cursors_)
      if (c) SDL_FreeCursor(c);
    SDL_Quit();
  }

  bool Init(std::string* why) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      if (why) *why = SDL_GetError();
      return false;
    }
    wake_event_ = SDL_RegisterEvents(1);
    if (wake_event_ == static_cast<uint32_t>(-1)) {
      if (why) *why = "no SDL user event left";
      return false;
    }
    cursors_[0] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    cursors_[1] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    cursors_[2] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
    return true;
  }

  const char* Name() const override { return "sdl"; }
  bool IsHeadless() const override { return false; }

  bool CreateMainWindow(const std::string& title) override {
    if (window_) return true;
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kFrameWidth,
                               kFrameHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) return false;
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    accelerated_ = renderer_ != nullptr;
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
      DestroyMainWindow();
      return false;
    }
    SDL_RenderSetLogicalSize(renderer_, kFrameWidth, kFrameHeight);
    frame_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kFrameWidth,
                                       kFrameHeight);
    if (!frame_texture_) {
      DestroyMainWindow();
      return false;
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
    return true;
  }

  void DestroyMainWindow() override {
    if (scaled_texture_) SDL_DestroyTexture(scaled_texture_);
    if (frame_texture_) SDL_DestroyTexture(frame_texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    scaled_texture_ = frame_texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
  }

  void SetTitle(const std::string& title) override {
    if (window_) SDL_SetWindowTitle(window_, title.c_str());
  }
  void RaiseWindow() override {
    if (window_) SDL_RaiseWindow(window_);
  }

  void Present(const uint32_t* frame, int stride, const Rect& dirty) override {
    if (!renderer_) return;
    Rect r = dirty;
    r.left = SDL_max(r.left, 0);
    r.top = SDL_max(r.top, 0);
    r.right = SDL_min(r.right, kFrameWidth);
    r.bottom = SDL_min(r.bottom, kFrameHeight);
    if (!r.Empty()) {
      SDL_Rect area{r.left, r.top, r.Width(), r.Height()};
      SDL_UpdateTexture(frame_texture_, &area, frame + static_cast<size_t>(r.top) * stride + r.left, stride * 4);
    }
    // The texture holds the whole frame, so the drawable (which SDL may have
    // lost) is always redrawn whole from it.
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, frame_texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
  }

  void PresentScaled(const uint32_t* pixels, int width, int height, int stride) override {
    if (!renderer_) return;
    if (!scaled_texture_ || scaled_w_ != width || scaled_h_ != height) {
      if (scaled_texture_) SDL_DestroyTexture(scaled_texture_);
      scaled_texture_ =
          SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
      scaled_w_ = width;
      scaled_h_ = height;
      if (!scaled_texture_) return;
    }
    SDL_UpdateTexture(scaled_texture_, nullptr, pixels, stride * 4);
    // The picture is already at its target size: draw it 1:1, centred.
    SDL_RenderSetLogicalSize(renderer_, 0, 0);
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    SDL_Rect dst{(ow - width) / 2, (oh - height) / 2, width, height};
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, scaled_texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
    SDL_RenderSetLogicalSize(renderer_, kFrameWidth, kFrameHeight);
  }

  bool EnterFullScreen(FullScreenMode mode) override {
    if (!window_) return false;
    if (mode == FullScreenMode::RealMode) {
      SDL_DisplayMode want{SDL_PIXELFORMAT_UNKNOWN, kFrameWidth, kFrameHeight, 0, nullptr}, got{};
      int display = SDL_GetWindowDisplayIndex(window_);
      if (SDL_GetClosestDisplayMode(display, &want, &got) && got.w == kFrameWidth && got.h == kFrameHeight &&
          SDL_SetWindowDisplayMode(window_, &got) == 0 && SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) == 0)
        return true;
      // The desktop refuses a real 800 x 600 mode: cover it, scaled.
    }
    SDL_RenderSetIntegerScale(renderer_, SDL_FALSE);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, mode == FullScreenMode::GpuBilinear ? "linear" : "nearest");
    SDL_SetTextureScaleMode(frame_texture_, mode == FullScreenMode::GpuBilinear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
  }

  void LeaveFullScreen() override {
    if (!window_) return;
    SDL_SetWindowFullscreen(window_, 0);
    SDL_SetTextureScaleMode(frame_texture_, SDL_ScaleModeLinear);
  }

  bool IsFullScreen() const override {
    return window_ && (SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP));
  }

  void DesktopSize(int* width, int* height) const override {
    SDL_DisplayMode mode{};
    int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
    if (SDL_GetDesktopDisplayMode(display < 0 ? 0 : display, &mode) == 0) {
      *width = mode.w;
      *height = mode.h;
    } else {
      *width = kFrameWidth;
      *height = kFrameHeight;
    }
  }

  bool HasAcceleratedRenderer() const override { return accelerated_; }

  void SetCursorShape(CursorShape shape) override {
    SDL_Cursor* c = cursors_[static_cast<int>(shape)];
    if (c) SDL_SetCursor(c);
  }
  void ShowCursor(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

  void WarpMouse(int x, int y) override {
    if (!window_ || !renderer_) return;
    // Logical 800 x 600 coordinates back to window coordinates.
    SDL_Rect viewport;
    float sx = 1, sy = 1;
    SDL_RenderGetViewport(renderer_, &viewport);
    SDL_RenderGetScale(renderer_, &sx, &sy);
    int ww, wh, ow, oh;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    float dpi = ow > 0 ? static_cast<float>(ww) / ow : 1.0f;
    SDL_WarpMouseInWindow(window_, static_cast<int>((viewport.x + x) * sx * dpi),
                          static_cast<int>((viewport.y + y) * sy * dpi));
  }

  void MousePosition(int* x, int* y) const override {
    *x = mouse_x_;
    *y = mouse_y_;
  }

  bool GetMessage(WindowMessage* message, uint32_t timeout_ms) override {
    const bool forever = timeout_ms == 0xFFFFFFFFu;
    const uint32_t start = SDL_GetTicks();
    for (;;) {
      if (PopPosted(message)) return true;
      int wait = 0;
      if (!forever) {
        uint32_t spent = SDL_GetTicks() - start;
        if (spent >= timeout_ms) return false;
        wait = static_cast<int>(timeout_ms - spent);
      }
      SDL_Event e;
      if (!(forever ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, wait))) continue;
      if (e.type != wake_event_ && Translate(e, message)) return true;
    }
  }

  void PostMessage(const WindowMessage& message) override {
    {
      std::lock_guard lock(posted_mutex_);
      posted_.push_back(message);
    }
    SDL_Event e{};
    e.type = wake_event_;
    SDL_PushEvent(&e);
  }

  MessageBoxResult ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxButtons buttons,
                                  MessageBoxIcon icon) override {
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
    uint32_t flags = icon == MessageBoxIcon::Error         ? SDL_MESSAGEBOX_ERROR
                     : icon == MessageBoxIcon::Exclamation ? SDL_MESSAGEBOX_WARNING
                                                           : SDL_MESSAGEBOX_INFORMATION;
    SDL_MessageBoxData box{flags, window_, caption.c_str(), text.c_str(), count, data, nullptr};
    int pressed = -1;
    if (SDL_ShowMessageBox(&box, &pressed) != 0 || pressed < 0) {
      // No way to ask: the answer that changes nothing.
      return buttons == MessageBoxButtons::YesNo ? MessageBoxResult::No
             : buttons == MessageBoxButtons::OkCancel ? MessageBoxResult::Cancel
                                                      : MessageBoxResult::Ok;
    }
    return static_cast<MessageBoxResult>(pressed);
  }

  bool OpenAudio(AudioCallback callback, void* user) override {
    CloseAudio();
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    audio_callback_ = callback;
    audio_user_ = user;
    SDL_AudioSpec want{}, have{};
    want.freq = kAudioRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &SdlPlatform::AudioTrampoline;
    want.userdata = this;
    audio_device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audio_device_ == 0) return false;
    SDL_PauseAudioDevice(audio_device_, 0);
    return true;
  }

  void CloseAudio() override {
    if (audio_device_ != 0) {
      SDL_CloseAudioDevice(audio_device_);
      audio_device_ = 0;
    }
  }

 private:
  static void AudioTrampoline(void* self_ptr, Uint8* stream, int len) {
    auto* self = static_cast<SdlPlatform*>(self_ptr);
    self->audio_callback_(self->audio_user_, reinterpret_cast<int16_t*>(stream), len / 4);
  }

  bool PopPosted(WindowMessage* message) {
    std::lock_guard lock(posted_mutex_);
    if (posted_.empty()) return false;
    *message = posted_.front();
    posted_.pop_front();
    return true;
  }

  static uint32_t Modifiers(uint16_t mod) {
    uint32_t m = 0;
    if (mod & KMOD_SHIFT) m |= kModShift;
    if (mod & KMOD_CTRL) m |= kModControl;
    if (mod & KMOD_ALT) m |= kModAlt;
    return m;
  }

  bool Translate(const SDL_Event& e, WindowMessage* m) {
    *m = WindowMessage{};
    switch (e.type) {
      case SDL_QUIT:
        m->type = MessageType::Close;
        return true;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: m->type = MessageType::Close; return true;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED: m->type = MessageType::Expose; return true;
          case SDL_WINDOWEVENT_FOCUS_GAINED: m->type = MessageType::FocusGained; return true;
          case SDL_WINDOWEVENT_FOCUS_LOST: m->type = MessageType::FocusLost; return true;
          default: return false;
        }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        int vk = VirtualKeyFromSdl(e.key.keysym.sym);
        if (!vk) return false;
        m->type = e.type == SDL_KEYDOWN ? MessageType::KeyDown : MessageType::KeyUp;
        m->key = vk;
        m->repeat = e.key.repeat != 0;
        m->modifiers = Modifiers(e.key.keysym.mod);
        return true;
      }
      case SDL_MOUSEMOTION:
        m->type = MessageType::MouseMove;
        m->x = mouse_x_ = e.motion.x;
        m->y = mouse_y_ = e.motion.y;
        return true;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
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
        m->x = mouse_x_ = e.button.x;
        m->y = mouse_y_ = e.button.y;
        return true;
      }
      case SDL_MOUSEWHEEL: {
        int notches = e.wheel.y;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        if (notches == 0) return false;
        m->type = MessageType::MouseWheel;
        m->wheel_delta = notches * 120;
        m->x = mouse_x_;
        m->y = mouse_y_;
        return true;
      }
      default:
        return false;
    }
  }

  PlatformOptions options_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* frame_texture_ = nullptr;
  SDL_Texture* scaled_texture_ = nullptr;
  int scaled_w_ = 0, scaled_h_ = 0;
  bool accelerated_ = false;
  SDL_Cursor* cursors_[3] = {nullptr, nullptr, nullptr};
  uint32_t wake_event_ = 0;
  std::mutex posted_mutex_;
  std::deque<WindowMessage> posted_;
  std::atomic<int> mouse_x_{0}, mouse_y_{0};
  SDL_AudioDeviceID audio_device_ = 0;
  AudioCallback audio_callback_ = nullptr;
  void* audio_user_ = nullptr;
};

}  // namespace

std::unique_ptr<Platform> CreateSdlPlatform(const PlatformOptions& options, std::string* why) {
  auto platform = std::make_unique<SdlPlatform>(options);
  if (!platform->Init(why)) return nullptr;
  return platform;
}

}  // namespace vm
