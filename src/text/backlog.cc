// The backlog record: one stream for the whole process behind one mutex (the
// reveal appends on the render thread, scripts and the window read and
// scroll on theirs), and its drawing straight into the frame.
#include "text/backlog.h"

#include <algorithm>
#include <mutex>

#include "core/cp932.h"
#include "core/engine_state.h"
#include "core/lock_table.h"
#include "core/sync.h"
#include "render/compose.h"
#include "render/display.h"
#include "render/frame.h"
#include "text/font.h"
#include "text/glyph_cache.h"
#include "text/text_sinks.h"

namespace vm {
namespace {

// All fields are guarded by the mutex. The helpers that take a BacklogRecord expect it to be held
// already, and it is not recursive: a public function that locks must not be called with it held.
struct BacklogRecord {
  std::mutex mutex;
  bool initialised = false;
  // The lines need another drawing; stays set while a step's offset is on the screen.
  bool changed = false;
  bool active = false;
  int32_t scroll = 0;
  // Top of the first shown line: 100 at rest, 88 or 112 during a one-line step.
  int32_t base_y = kBacklogBaseY;
  // A step's offset stays on the screen for one frame from its first drawing.
  bool offset_drawn = false;
  // Time of the offset's first drawing, meaningful only while offset_drawn is set.
  uint32_t offset_since = 0;
  std::string script;
  BacklogStream stream;
  // Rebuilt by each drawing of the open screen, so hit tests match what was last drawn.
  std::vector<BacklogSlot> slots;
  std::vector<int> icon_states;  // per slot: kIconHover, kIconPressed bits
  std::vector<PicturePtr> icons;
  BacklogReplayPlayer replay;
};

constexpr int kIconHover = 0x10;
constexpr int kIconPressed = 0x1000;

// Pressed wins over hover, and a missing picture falls back to the normal one: with two pictures,
// state 0x1010 asks for index 2, which is out of range, and gets index 0, not the hover picture.
// Null without icons.
const Picture* IconFor(const BacklogRecord& r, int state) {
  if (r.icons.empty()) return nullptr;
  const size_t which = (state & kIconPressed) ? 2 : (state & kIconHover) ? 1 : 0;
  return r.icons[which < r.icons.size() ? which : 0].get();
}

// The icon over the frame, its own alpha kept where it has one, clipped to
// the part of the frame being drawn.
void DrawIcon(const Picture& icon, int left, int top, const DirtyRect& dirty) {
  FrameView frame = AcquireFrame();
  // The dirty rectangle's right and bottom are inclusive, hence the + 1 for these half-open
  // ranges. Without an overlap the start is not below the end and the loops do nothing.
  const int x0 = std::max({left, dirty.left, 0}), x1 = std::min({left + icon.width, dirty.right + 1, frame.width});
  const int y0 = std::max({top, dirty.top, 0}), y1 = std::min({top + icon.height, dirty.bottom + 1, frame.height});
  for (int y = y0; y < y1; ++y) {
    const uint32_t* from = icon.pixels + static_cast<size_t>(y - top) * static_cast<size_t>(icon.buffer_width);
    uint32_t* to = frame.pixels + static_cast<size_t>(y) * static_cast<size_t>(frame.stride);
    for (int x = x0; x < x1; ++x) {
      const uint32_t s = from[x - left];
      const uint32_t a = icon.HasOwnAlpha() ? s >> 24 : 255;
      if (a == 0) continue;
      if (a == 255) {
        // The frame's top byte is kept, here and in the blend below.
        to[x] = (to[x] & 0xFF000000u) | (s & 0xFFFFFFu);
        continue;
      }
      const uint32_t d = to[x];
      uint32_t out = d & 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        // Each channel is mixed by alpha, with 127 added to round to nearest: source 200 over 100
        // at alpha 128 gives (25600 + 12700 + 127) / 255 = 150.
        const uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        out |= ((sc * a + dc * (255 - a) + 127) / 255) << shift;
      }
      to[x] = out;
    }
  }
  ReleaseFrame();
}

BacklogRecord& Record() {
  static BacklogRecord record;
  return record;
}

bool Appending() { return GetEngineState() != kStateSystemScreen; }

// The render thread draws only what is marked: an open screen that changed
// marks its area, so that its view is drawn again.
void MarkChanged(BacklogRecord& r) {
  r.changed = true;
  if (r.active) InvalidateRect(kBacklogAreaX, kBacklogAreaY, kBacklogAreaWidth, kBacklogAreaHeight);
}

// The caller holds the mutex. 40 shown lines allow a scroll of 23; 17 or fewer allow none.
int32_t MaxScrollLocked(const BacklogRecord& r) {
  return std::max(0, r.stream.ShownLines() - kBacklogShownLines);
}

bool IsNull(const char* text) {
  if (!text || !*text) return true;
  std::string lower(text);
  // Folds ASCII letters only. A CP932 trail byte in that range changes too, but just in this copy,
  // which serves the comparison alone.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower == "null";
}

// What the reveal shows, as it shows it.
class BacklogRecorder final : public BacklogSink {
 public:
  void Character(uint16_t code, uint32_t) override { BacklogCharacter(code); }
  void LineEnd() override { BacklogLineEnd(); }
  void Voice(std::string_view file, std::string_view voice_class, std::string_view) override {
    BacklogVoiceLine(file, voice_class);
  }
};

BacklogRecorder& Recorder() {
  static BacklogRecorder recorder;
  return recorder;
}

}  // namespace

void InitBacklog(std::string_view script, std::string_view bad_start, std::string_view bad_end) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  r.script = std::string(script);
  r.stream.SetLineRules(bad_start, bad_end);
  r.initialised = true;
  // Installed last, so the line rules are in place before the reveal's first character arrives.
  SetBacklogSink(&Recorder());
}

void SetBacklogIcons(std::vector<PicturePtr> icons) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  r.icons = std::move(icons);
}

void SetBacklogReplayPlayer(BacklogReplayPlayer player) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  r.replay = player;
}

void StopBacklogReplay() {
  BacklogReplayPlayer player;
  {
    BacklogRecord& r = Record();
    std::lock_guard lock(r.mutex);
    // Copied out so that the callback runs without the mutex: a slow stop, or one that calls back
    // into the backlog, must not block on it.
    player = r.replay;
  }
  if (player.stop) player.stop();
}

namespace {

// The line slot whose icon is under (x, y), or -1.
int IconAt(const BacklogRecord& r, int x, int y) {
  // The normal picture sets the hit box for every state. Its edges are half-open: an icon 20
  // pixels wide takes x from 82 to 101.
  const Picture* icon = IconFor(r, 0);
  if (!icon) return -1;
  for (size_t i = 0; i < r.slots.size(); ++i) {
    const BacklogSlot& slot = r.slots[i];
    if (slot.voice && x >= kBacklogIconX && x < kBacklogIconX + icon->width && y >= slot.y &&
        y < slot.y + icon->height)
      return static_cast<int>(i);
  }
  return -1;
}

void SetIconState(BacklogRecord& r, size_t i, int state) {
  r.icon_states.resize(r.slots.size(), 0);
  // An unchanged state marks nothing, which matters because the pointer is reported every frame.
  if (i >= r.icon_states.size() || r.icon_states[i] == state) return;
  r.icon_states[i] = state;
  // Only the icon's rectangle is marked and r.changed stays as it is: a drawing with changed set
  // resets all icon states and would wipe the one just stored.
  if (const Picture* shown = IconFor(r, state)) InvalidateRect(kBacklogIconX, r.slots[i].y, shown->width, shown->height);
}

}  // namespace

bool BacklogPointer(int x, int y, bool button_down) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  if (!r.active || r.icons.empty()) return false;
  const int over = IconAt(r, x, y);
  r.icon_states.resize(r.slots.size(), 0);
  for (size_t i = 0; i < r.slots.size(); ++i) {
    const int state = r.icon_states[i];
    if (static_cast<int>(i) != over) {
      // Leaving an icon drops its pressed bit too, so coming back with the button still held shows
      // the hover picture.
      SetIconState(r, i, 0);
    } else {
      // The pressed picture lasts while the button that pressed it is held.
      SetIconState(r, i, kIconHover | (button_down ? (state & kIconPressed) : 0));
    }
  }
  return over >= 0;
}

bool BacklogPress(int x, int y) {
  BacklogRecord& r = Record();
  BacklogVoice voice;
  BacklogReplayPlayer player;
  {
    std::lock_guard lock(r.mutex);
    if (!r.active) return false;
    const int over = IconAt(r, x, y);
    if (over < 0) return false;
    SetIconState(r, static_cast<size_t>(over), kIconHover | kIconPressed);
    // IconAt returns only slots that have a voice, so the optional is filled. The voice is copied
    // because the next drawing rebuilds the slots once the lock is gone.
    voice = *r.slots[static_cast<size_t>(over)].voice;
    player = r.replay;
  }
  if (player.stop) player.stop();
  if (player.play) player.play(voice.file, voice.voice_class);
  return true;
}

void ShutdownBacklog() {
  // Detached before the record is emptied. The script, the line rules and the replay player are
  // kept.
  SetBacklogSink(nullptr);
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  r.icons.clear();
  r.initialised = false;
  r.active = false;
  r.stream.Clear();
  r.slots.clear();
  r.scroll = 0;
}

bool BacklogInitialised() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  return r.initialised;
}

std::string BacklogScript() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  return r.script;
}

void BacklogCharacter(uint16_t code) {
  if (!code || !Appending()) return;
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  r.stream.Append(code, nullptr);
  MarkChanged(r);
}

void BacklogLineEnd() { BacklogCharacter(kBacklogLf); }

void BacklogVoiceLine(std::string_view file, std::string_view voice_class) {
  if (!Appending()) return;
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  const BacklogVoice voice{std::string(voice_class), std::string(file)};
  // Code 0 appends the marker alone, without moving the column. LinesFromEnd looks for a marker
  // only at a line's first unit, so one written in the middle of a line yields no icon.
  r.stream.Append(0, &voice);
  MarkChanged(r);
}

void SetBacklogText(std::string_view text, const char* voice_file, const char* voice_class) {
  if (!Appending()) return;
  BacklogRecord& r = Record();
  // Held for the whole entry, so that no character of the reveal lands between the marker, the
  // text and the line end.
  std::lock_guard lock(r.mutex);
  if (!IsNull(voice_file)) {
    const BacklogVoice voice{voice_class ? voice_class : "", voice_file};
    r.stream.Append(0, &voice);
  }
  size_t pos = 0;
  while (pos < text.size()) {
    const uint16_t code = NextCp932Char(text, &pos);
    if (code) r.stream.Append(code, nullptr);
  }
  // Added for an empty text as well. Right after an automatic wrap, Append replaces the wrap with
  // this line end, so a text that exactly fills its line leaves no empty line behind.
  r.stream.Append(kBacklogLf, nullptr);
  MarkChanged(r);
}

void ClearBacklogRecord() {
  {
    BacklogRecord& r = Record();
    std::lock_guard lock(r.mutex);
    r.stream.Clear();
    r.scroll = 0;
    r.slots.clear();
    r.icon_states.clear();
    MarkChanged(r);
  }
  // Takes the mutex itself, so the block above must have released it.
  StopBacklogReplay();
}

int32_t BacklogColumn() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  return r.stream.column();
}

int32_t BacklogLineCount() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  return r.stream.line_count();
}

std::vector<uint8_t> SerialiseBacklog() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  return r.stream.Serialise();
}

bool DeserialiseBacklog(const uint8_t* data, size_t size) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  if (!r.stream.Deserialise(data, size)) return false;
  // The old scroll could lie beyond the end of the loaded content.
  r.scroll = 0;
  MarkChanged(r);
  return true;
}

bool BacklogContentRestores(const uint8_t* data, size_t size) {
  // A throwaway stream with the same default capacity as the record's, so the same size limit
  // applies and no lock is needed.
  BacklogStream probe;
  return probe.Deserialise(data, size);
}

void SetBacklogActive(bool active) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  // Set before MarkChanged, which marks the screen area only while the backlog is open.
  r.active = active;
  r.scroll = 0;
  r.base_y = kBacklogBaseY;
  MarkChanged(r);
  if (!active) r.slots.clear();
}

bool BacklogActive() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  return r.active;
}

int32_t BacklogScroll() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  return r.scroll;
}

int32_t BacklogMaxScroll() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  return MaxScrollLocked(r);
}

bool BacklogStep(int32_t direction) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  if (direction < 0 && r.scroll <= 0) return false;
  const int32_t next = std::clamp(r.scroll + (direction < 0 ? -1 : 1), 0, MaxScrollLocked(r));
  // Already at the oldest line: true without a redraw, since false would tell the caller to close
  // the screen.
  if (next == r.scroll) return true;
  // The lines start 12 pixels towards where they come from, then settle.
  r.base_y = kBacklogBaseY + (next < r.scroll ? kBacklogStepOffset : -kBacklogStepOffset);
  // A step taken while the last one is still offset gets its own full frame.
  r.offset_drawn = false;
  r.scroll = next;
  MarkChanged(r);
  return true;
}

bool BacklogPage(int32_t direction) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  if (direction < 0 && r.scroll <= 0) return false;
  const int32_t next =
      std::clamp(r.scroll + (direction < 0 ? -kBacklogShownLines : kBacklogShownLines), 0, MaxScrollLocked(r));
  // Pages are clamped, not refused: with a maximum of 23, a page up from 10 stops at 23 and a page
  // down from 10 at 0. They do not slide, so base_y returns to rest below.
  if (next != r.scroll) MarkChanged(r);
  r.scroll = next;
  r.base_y = kBacklogBaseY;
  return true;
}

int32_t BacklogThumbIndex(int32_t last_index) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  // Rounded to the nearest index, in 64 bits against overflow. With 23 steps and last index 100,
  // scroll 0 gives 100, scroll 23 gives 0 and scroll 10 gives (1300 + 11) / 23 = 57.
  const int32_t steps = MaxScrollLocked(r);
  if (steps <= 0 || last_index <= 0) return std::max(0, last_index);
  // The oldest text at the top of the track, the newest at its end.
  return static_cast<int32_t>((int64_t{steps - r.scroll} * last_index + steps / 2) / steps);
}

void BacklogScrollFromThumb(int32_t index, int32_t last_index) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  const int32_t steps = MaxScrollLocked(r);
  if (steps <= 0 || last_index <= 0) return;
  index = std::clamp(index, 0, last_index);
  // The inverse of BacklogThumbIndex: index 57 of 100 with 23 steps gives 23 - (5700 % 100 + 1311
  // + 50) / 100 = 10.
  const int32_t next = steps - static_cast<int32_t>((int64_t{index} * steps + last_index / 2) / last_index);
  if (next != r.scroll) {
    r.scroll = next;
    r.base_y = kBacklogBaseY;
    MarkChanged(r);
  }
}

std::vector<BacklogSlot> BacklogSlots() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  return r.slots;
}

// Copies the lines, slots and icons under the mutex, then marks the area and draws without it, so
// that appending never waits for glyphs.
bool DrawBacklogLines() {
  BacklogRecord& r = Record();
  std::vector<std::vector<uint16_t>> lines;  // each line's characters
  int32_t base_y = kBacklogBaseY;
  bool changed = false;
  std::vector<std::pair<const Picture*, int32_t>> icons;  // live as long as the process
  {
    std::lock_guard lock(r.mutex);
    if (!r.active) return false;
    changed = r.changed;
    const std::vector<BacklogLine> shown = r.stream.LinesFromEnd(r.scroll, kBacklogShownLines);
    // A step's offset lasts one frame: the first frame after the render
    // thread rested comes at once after the one before, and would take the
    // offset off the screen as soon as it was put there.
    if (r.base_y != kBacklogBaseY) {
      // The unsigned difference taken from this below stays right when the millisecond counter
      // wraps.
      const uint32_t now = TimeGetTime();
      if (!r.offset_drawn) {
        r.offset_drawn = true;
        r.offset_since = now;
      } else if (now - r.offset_since >= FrameIntervalMs()) {
        r.base_y = kBacklogBaseY;
        r.offset_drawn = false;
      }
    }
    base_y = r.base_y;
    // Cleared before the drawing, not after: an append that comes meanwhile sets it again and
    // BacklogRedrawPending reports it. An offset still showing keeps it set, which brings the
    // frame that settles the lines.
    r.changed = r.base_y != kBacklogBaseY;
    r.slots.clear();
    // A hovered or pressed icon keeps its state while its line stays put.
    if (changed || r.icon_states.size() != shown.size()) r.icon_states.assign(shown.size(), 0);
    // The glyphs are drawn without the record locked: the lines are copied.
    const std::vector<uint16_t>& units = r.stream.units();
    for (size_t i = 0; i < shown.size(); ++i) {
      BacklogSlot slot;
      slot.y = base_y + static_cast<int32_t>(i) * kBacklogLinePitch;
      // A marker without a file name counts as no voice: no icon and nothing to press.
      if (shown[i].voice && !shown[i].voice->file.empty()) slot.voice = shown[i].voice;
      if (slot.voice) {
        if (const Picture* icon = IconFor(r, r.icon_states[i])) icons.emplace_back(icon, slot.y);
      }
      r.slots.push_back(std::move(slot));
      size_t k = shown[i].begin;
      if (k < shown[i].end && units[k] == kBacklogMarker) {  // step over the marker
        int delimiters = 0;
        // A whole marker has four delimiters: marker, separator, class, separator, file, marker.
        // For class VOICE and file "a" that is ten units, so the text starts at the eleventh.
        while (k < shown[i].end && delimiters < 4) {
          if (units[k] == kBacklogMarker || units[k] == kBacklogMarkerSep) ++delimiters;
          ++k;
        }
      }
      lines.emplace_back(units.begin() + static_cast<std::ptrdiff_t>(k),
                         units.begin() + static_cast<std::ptrdiff_t>(shown[i].end));
    }
  }
  if (changed) {
    // Comes before GetDirtyRect, so that the changed area is part of what is drawn now.
    InvalidateRect(kBacklogAreaX, kBacklogAreaY, kBacklogAreaWidth, kBacklogAreaHeight);
    MarkFrameBegun();
  }
  // Whatever else is drawn over the area this frame is drawn under the
  // lines: they are drawn whenever the area is part of the frame.
  const DirtyRect dirty = GetDirtyRect();
  // With inclusive right and bottom edges, the area covers x 82 to 613 and y 87 to 530.
  if (dirty.IsEmpty() || dirty.right < kBacklogAreaX || dirty.left >= kBacklogAreaX + kBacklogAreaWidth ||
      dirty.bottom < kBacklogAreaY || dirty.top >= kBacklogAreaY + kBacklogAreaHeight)
    return false;
  for (const auto& [icon, top] : icons) DrawIcon(*icon, kBacklogIconX, top, dirty);

  // The default font shares the rasteriser with text layout.
  ScopedLock layout(kTextLayoutLock);
  if (!layout) return false;
  TextFont font;
  if (!CreateFontFromDefaults(&font)) return false;
  std::vector<uint32_t> scratch;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int32_t y = base_y + static_cast<int32_t>(i) * kBacklogLinePitch;
    int32_t x = kBacklogTextX;
    for (const uint16_t code : lines[i]) {
      // Blanks need no glyph and just advance x.
      if (code != kSpaceCode && code != kFullWidthSpaceCode) {
        bool ready = UseCachedGlyph(&font, code);
        if (!ready) {
          const std::optional<GlyphSize> size = GlyphPictureSize(font, code);
          if (size && size->width > 0 && size->height > 0) {
            // Only the size of this picture matters: its pixels are dropped, and the drawing below
            // reads the coverage left in the font.
            scratch.assign(static_cast<size_t>(size->width) * static_cast<size_t>(size->height), 0);
            ready = Rasterise(code, &font, nullptr, scratch.data(), size->width);
          }
        }
        if (ready) {
          DirectGlyph glyph;
          glyph.levels = font.coverage.data();
          glyph.width = static_cast<int>(font.last_os.black_box_x);
          glyph.height = static_cast<int>(font.last_os.black_box_y);
          // Coverage rows are padded to a multiple of four bytes: width 13 has pitch 16.
          glyph.pitch = (glyph.width + 3) & ~3;
          glyph.left_bearing = font.last.left_bearing;
          glyph.top_offset = font.last.top_offset;
          glyph.fill_colour = font.fill;
          glyph.outline_colour = font.outline;
          glyph.outline_directions = font.directions;
          DrawGlyphDirect(y, x, glyph);
        }
      }
      // A fixed pitch, applied even when a glyph could not be made, so later characters keep their
      // columns.
      x += kBacklogCharPitch;
    }
  }
  DestroyFont(&font);
  return true;
}

bool BacklogRedrawPending() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  return r.active && r.changed;
}

}  // namespace vm
