// The window record, the input mode, the full-screen switch and the
// window's memory between runs.
#include "app/window.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "config/config.h"
#include "app/input.h"
#include "core/lock_table.h"
#include "core/strings.h"
#include "core/sync.h"
#include "render/display.h"
#include "render/picture.h"
#include "render/screen_scaler.h"
#include "scene/scene_host.h"
#include "res/file_object.h"
#include "res/path_settings.h"
#include "core/system_settings.h"
#include "script/variables.h"

namespace vm {
namespace {

// SetInputMode writes it under kGlobalLock, while InputMode reads it without a lock, so it has to
// be atomic.
std::atomic<int> g_input_mode{kInputModeSetup};
// The remembered state is applied once per run, when play first starts.
std::atomic<bool> g_restore_asked{false};
// g_restore_asked keeps the restore message from being posted twice; this one keeps
// RestoreWindowState itself from running twice.
std::atomic<bool> g_restored{false};

// Texts of the record are cut to their 256-byte buffers, never inside a
// two-byte character.
std::string CutText(std::string_view text) {
  // The limit is 255, leaving one byte for the terminating zero. With a lead byte at i = 254 the
  // step would reach 256, so the loop stops and 254 bytes are kept.
  size_t limit = kWindowTextSize - 1, i = 0;
  while (i < text.size() && i < limit) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // These two ranges are the lead bytes of CP932; the bytes between them, 0xA0 to 0xDF, stand
    // alone and count as one.
    size_t step = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  // A text that ends in a lone lead byte leaves i one past its end, hence the min.
  return std::string(text.substr(0, std::min(i, text.size())));
}

std::string ConfiguredTitle() {
  std::optional<std::string> ini = ReadSystemIni();
  return ReadWindowSettings(ini ? ini->c_str() : nullptr).title;
}

// Keeps the three copies of the state in step: the window record, the setting and the variable
// that scripts read. Both switches call it last.
void SetFullScreenFlag(bool on) {
  SetWindowRecordFullScreen(on);
  Settings().full_screen.store(on ? 1 : 0);
  SetVariableNumber("#SYSTEM_window_full", on ? 1.0 : 0.0);
}

// Empty while the save folder is not known; RestoreWindowState relies on that to give up.
std::string WindowStatePath() {
  std::string folder = SaveFolder();
  if (folder.empty()) return {};
  return folder + "/" + kWindowStateFileName;
}

// Takes digits only, so a sign, a space or an empty text is refused. Nine digits at most keep the
// value at 999999999, which fits a 32-bit long. On failure *out is left as it was.
bool ParseNumber(std::string_view text, long* out) {
  if (text.empty() || text.size() > 9) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}



// The program's icon: drawn by the build beside the program, or installed
// under share/icons next to the bin folder it was installed to.
void SetProgramIcon(Platform* platform) {
  char exe[4096];
  // readlink writes no terminating zero; one byte is held back so that exe[n] stays inside the
  // buffer.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = 0;
  const std::filesystem::path folder = std::filesystem::path(exe).parent_path();
  // The first file that opens and decodes is used. When neither does, no icon is set and the
  // window is created all the same.
  for (const std::filesystem::path& icon :
       {folder / "icons/hicolor/64x64/apps/vmengine.png", folder / "../share/icons/hicolor/64x64/apps/vmengine.png"}) {
    std::ifstream in(icon, std::ios::binary);
    if (!in) continue;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Picture picture;
    if (!DecodePng(bytes.data(), bytes.size(), &picture) || !picture.pixels) continue;
    std::vector<uint32_t> argb(static_cast<size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
      // Rows in the picture lie buffer_width pixels apart, but the icon needs them packed. With
      // width 64 and buffer_width 80, row 1 is read from pixel 80 and written at 64.
      std::copy_n(picture.pixels + static_cast<size_t>(y) * picture.buffer_width, picture.width,
                  argb.begin() + static_cast<ptrdiff_t>(y) * picture.width);
    }
    platform->SetWindowIcon(argb.data(), picture.width, picture.height);
    return;
  }
}

}  // namespace

void PostFullScreenToggle() {
  if (!WindowsReady()) return;
  if (Platform* p = CurrentPlatform()) {
    WindowMessage m;
    m.type = MessageType::Command;
    m.code = kCommandFullScreen;
    p->PostMessage(m);
  }
}

void PostBacklogRequest() {
  if (!WindowsReady()) return;
  if (Platform* p = CurrentPlatform()) {
    WindowMessage m;
    m.type = MessageType::Command;
    m.code = kBacklogScriptRequest;
    p->PostMessage(m);
  }
}

// A mouse move at the cursor's place, so that the cursor is drawn again.
void PostCursorRedraw() {
  if (!WindowsReady()) return;
  if (Platform* p = CurrentPlatform()) {
    WindowMessage m;
    m.type = MessageType::MouseMove;
    p->MousePosition(&m.x, &m.y);
    p->PostMessage(m);
  }
}

// The record is filled in a local copy and published whole, once the platform window exists. A
// failure before that leaves the old record, the flags and the input state untouched.
bool CreateWindows() {
  Platform* platform = CurrentPlatform();
  if (!platform) return false;
  WindowRecord record;
  record.class_name = CutText(EngineString(kStringWindowClass));
  record.title = CutText(ConfiguredTitle());
  // The title is cut before it is converted, so the 256-byte limit counts CP932 bytes, not UTF-8
  // ones.
  if (!platform->CreateMainWindow(Cp932ToUtf8Edge(record.title))) return false;
  SetProgramIcon(platform);
  platform->DesktopSize(&record.desktop_width, &record.desktop_height);
  record.desktop_bits = platform->DesktopBitsPerPixel();
  record.full_screen_target = FullScreenTarget(record.desktop_width, record.desktop_height);
  record.screen = Rect{0, 0, kFrameWidth, kFrameHeight};
  record.windows_ready = true;
  SetWindowRecord(record);
  Settings().full_screen.store(0);
  // Clearing both flags lets the new window take its remembered state once; it starts windowed
  // until then.
  g_restore_asked.store(false);
  g_restored.store(false);
  ResetInputState();
  // Installed after the record and the input state are set, so that the first message handled
  // finds both ready.
  SetWindowProcedure(MainWindowProcedure);
  SetAcceleratorTranslator(TranslateAccelerator);
  return true;
}

void ReleaseWindows() {
  SetWindowProcedure(nullptr);
  SetAcceleratorTranslator(nullptr);
  SetWindowsReady(false);
}

void SetInputMode(int mode) {
  {
    // The lock covers only the store and is released before the message is posted. If it cannot be
    // taken, the mode stays as it was and no restore is asked for.
    ScopedLock global(kGlobalLock);
    if (!global) return;
    g_input_mode.store(mode);
  }
  // By the time play starts the save folder is known: the window takes its
  // remembered size on the main thread.
  if (mode == kInputModePlay && !g_restore_asked.exchange(true)) {
    if (Platform* p = CurrentPlatform()) {
      WindowMessage m;
      m.type = MessageType::User;
      m.code = kMsgRestoreWindowState;
      p->PostMessage(m);
    }
  }
}

int InputMode() { return g_input_mode.load(); }

// The callers here hold kSceneLock around this. The record is marked before the layout and screen
// mode change; the setting and the script variable follow at the end.
void EnterFullScreen() {
  Platform* platform = CurrentPlatform();
  SetWindowRecordFullScreen(true);
  if (Settings().video_aspect_fixed.load() != 0) {
    // Scaled full screen covers the desktop as it is.
    if (DisplayModeChanged()) UndoDisplayModeChange();
    if (platform) platform->SetWindowLayout(WindowLayout::kFullScreenDesktop);
  }
  ApplyScreenMode(true);
  if (platform) platform->RaiseWindow();
  SetFullScreenFlag(true);
}

// Runs under kSceneLock like EnterFullScreen. The screen mode is put back before the window
// layout, and the flags are cleared last.
void LeaveFullScreen() {
  Platform* platform = CurrentPlatform();
  ApplyScreenMode(false);
  // Back to the windowed client size, centred on the desktop.
  if (platform) {
    platform->SetWindowLayout(WindowLayout::kWindowed);
    platform->RaiseWindow();
  }
  SetFullScreenFlag(false);
}

void ToggleFullScreen() {
  {
    ScopedLock scene(kSceneLock);
    if (!scene) return;
    if (WindowFullScreen()) LeaveFullScreen();
    else EnterFullScreen();
  }
  // Outside the block above, so that the scene lock is not held during the pause.
  SleepMs(kFullScreenSleepMs);
}

std::string FormatWindowState(const WindowState& state) {
  char text[128];
  // At most 63 characters: 39 for keys and line ends, 11 for each side and one for each flag, so
  // 128 bytes are enough.
  std::snprintf(text, sizeof text, "width=%d\nheight=%d\nmaximized=%d\nfull_screen=%d\n", state.windowed.width,
                state.windowed.height, state.windowed.maximized ? 1 : 0, state.full_screen ? 1 : 0);
  return text;
}

// Lines may come in any order, and the last of a repeated key wins. Width and height are both
// required; a missing full_screen means false. "width=0" refuses the whole text, whereas
// "width=-5" is not a number here and is passed over as if the line were absent.
std::optional<WindowState> ParseWindowState(std::string_view text) {
  WindowState state;
  bool have_width = false, have_height = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line end. Without the npos test, end + 1 would wrap to 0 and the
    // loop would read the same text for ever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Lets a file with CRLF line ends be read; ParseNumber would refuse "1280\r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    long number = 0;
    if (!ParseNumber(value, &number)) continue;
    if (key == "width" || key == "height") {
      if (number < 1 || number > kMaxRememberedSide) return std::nullopt;
      (key == "width" ? state.windowed.width : state.windowed.height) = static_cast<int>(number);
      (key == "width" ? have_width : have_height) = true;
    } else if (key == "maximized") {
      state.windowed.maximized = number != 0;
    } else if (key == "full_screen") {
      state.full_screen = number != 0;
    }
  }
  if (!have_width || !have_height) return std::nullopt;
  return state;
}

void RestoreWindowState() {
  // The one chance is spent even when there is no file or it cannot be parsed.
  if (g_restored.exchange(true)) return;
  Platform* platform = CurrentPlatform();
  const std::string path = WindowStatePath();
  if (!platform || path.empty()) return;
  FileObject file;
  if (!FileObjectInit(path.c_str(), &file) || !file.Load()) return;
  std::optional<WindowState> state =
      ParseWindowState(std::string_view(reinterpret_cast<const char*>(file.data), file.size));
  // The parsed state holds only numbers and no views into the file's data, so the data can go now.
  file.Release();
  if (!state) return;
  // Applied before the switch below, while the window is not yet in full screen.
  platform->SetWindowedSize(state->windowed);
  if (state->full_screen && !WindowFullScreen()) {
    ScopedLock scene(kSceneLock);
    if (scene) EnterFullScreen();
  }
}

bool RememberWindowState() {
  Platform* platform = CurrentPlatform();
  const std::string folder = SaveFolder();
  if (!platform || folder.empty() || !FileExists(folder.c_str())) return false;
  WindowState state;
  // The windowed size is stored even in full screen, so the next run gets both the size and the
  // full-screen flag.
  state.windowed = platform->GetWindowedSize();
  state.full_screen = WindowFullScreen();
  const std::string text = FormatWindowState(state);
  const std::string path = WindowStatePath();
  return StoreFile(path.c_str(), text.data(), text.size(), StoreOptions{});
}

}  // namespace vm
