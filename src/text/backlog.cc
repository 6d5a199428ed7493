// The backlog record: one stream for the whole process behind one mutex (the
// reveal appends on the render thread, scripts and the window read and
// scroll on theirs), and its drawing straight into the frame.
#include "text/backlog.h"

#include <algorithm>
#include <mutex>

#include "core/cp932.h"
#include "core/engine_state.h"
#include "core/lock_table.h"
#include "render/compose.h"
#include "render/frame.h"
#include "text/font.h"
#include "text/glyph_cache.h"

namespace vm {
namespace {

struct BacklogRecord {
  std::mutex mutex;
  bool initialised = false;
  bool changed = false;
  bool active = false;
  int32_t scroll = 0;
  int32_t base_y = kBacklogBaseY;
  std::string script;
  BacklogStream stream;
  std::vector<BacklogSlot> slots;
};

BacklogRecord& Record() {
  static BacklogRecord record;
  return record;
}

bool Appending() { return GetEngineState() != kStateSystemScreen; }

int32_t MaxScrollLocked(const BacklogRecord& r) {
  return std::max(0, r.stream.ShownLines() - kBacklogShownLines);
}

bool IsNull(const char* text) {
  if (!text || !*text) return true;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower == "null";
}

}  // namespace

void InitBacklog(std::string_view script, std::string_view bad_start, std::string_view bad_end) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  r.script = std::string(script);
  r.stream.SetLineRules(bad_start, bad_end);
  r.initialised = true;
}

void ShutdownBacklog() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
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
  r.changed = true;
}

void BacklogLineEnd() { BacklogCharacter(kBacklogLf); }

void BacklogVoiceLine(std::string_view file, std::string_view voice_class) {
  if (!Appending()) return;
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  const BacklogVoice voice{std::string(voice_class), std::string(file)};
  r.stream.Append(0, &voice);
  r.changed = true;
}

void SetBacklogText(std::string_view text, const char* voice_file, const char* voice_class) {
  if (!Appending()) return;
  BacklogRecord& r = Record();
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
  r.stream.Append(kBacklogLf, nullptr);
  r.changed = true;
}

void ClearBacklogRecord() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  r.stream.Clear();
  r.scroll = 0;
  r.slots.clear();
  r.changed = true;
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
  r.scroll = 0;
  r.changed = true;
  return true;
}

void SetBacklogActive(bool active) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  r.active = active;
  r.scroll = 0;
  r.base_y = kBacklogBaseY;
  r.changed = true;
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
  if (next == r.scroll) return true;
  // The lines start 12 pixels towards where they come from, then settle.
  r.base_y = kBacklogBaseY + (next < r.scroll ? kBacklogStepOffset : -kBacklogStepOffset);
  r.scroll = next;
  r.changed = true;
  return true;
}

bool BacklogPage(int32_t direction) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  if (direction < 0 && r.scroll <= 0) return false;
  const int32_t next =
      std::clamp(r.scroll + (direction < 0 ? -kBacklogShownLines : kBacklogShownLines), 0, MaxScrollLocked(r));
  if (next != r.scroll) r.changed = true;
  r.scroll = next;
  r.base_y = kBacklogBaseY;
  return true;
}

int32_t BacklogThumbIndex(int32_t last_index) {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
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
  const int32_t next = steps - static_cast<int32_t>((int64_t{index} * steps + last_index / 2) / last_index);
  if (next != r.scroll) {
    r.scroll = next;
    r.base_y = kBacklogBaseY;
    r.changed = true;
  }
}

std::vector<BacklogSlot> BacklogSlots() {
  BacklogRecord& r = Record();
  std::lock_guard lock(r.mutex);
  return r.slots;
}

bool DrawBacklogLines() {
  BacklogRecord& r = Record();
  std::vector<std::vector<uint16_t>> lines;  // each line's characters
  int32_t base_y = kBacklogBaseY;
  bool changed = false;
  {
    std::lock_guard lock(r.mutex);
    if (!r.active) return false;
    changed = r.changed;
    const std::vector<BacklogLine> shown = r.stream.LinesFromEnd(r.scroll, kBacklogShownLines);
    base_y = r.base_y;
    // A step's offset lasts one drawing.
    r.changed = r.base_y != kBacklogBaseY;
    r.base_y = kBacklogBaseY;
    r.slots.clear();
    // The glyphs are drawn without the record locked: the lines are copied.
    const std::vector<uint16_t>& units = r.stream.units();
    for (size_t i = 0; i < shown.size(); ++i) {
      BacklogSlot slot;
      slot.y = base_y + static_cast<int32_t>(i) * kBacklogLinePitch;
      if (shown[i].voice && !shown[i].voice->file.empty()) slot.voice = shown[i].voice;
      r.slots.push_back(std::move(slot));
      size_t k = shown[i].begin;
      if (k < shown[i].end && units[k] == kBacklogMarker) {  // step over the marker
        int delimiters = 0;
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
    InvalidateRect(kBacklogAreaX, kBacklogAreaY, kBacklogAreaWidth, kBacklogAreaHeight);
    MarkFrameBegun();
  }
  // Whatever else is drawn over the area this frame is drawn under the
  // lines: they are drawn whenever the area is part of the frame.
  const DirtyRect dirty = GetDirtyRect();
  if (dirty.IsEmpty() || dirty.right < kBacklogAreaX || dirty.left >= kBacklogAreaX + kBacklogAreaWidth ||
      dirty.bottom < kBacklogAreaY || dirty.top >= kBacklogAreaY + kBacklogAreaHeight)
    return false;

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
      if (code != kSpaceCode && code != kFullWidthSpaceCode) {
        bool ready = UseCachedGlyph(&font, code);
        if (!ready) {
          const std::optional<GlyphSize> size = GlyphPictureSize(font, code);
          if (size && size->width > 0 && size->height > 0) {
            scratch.assign(static_cast<size_t>(size->width) * static_cast<size_t>(size->height), 0);
            ready = Rasterise(code, &font, nullptr, scratch.data(), size->width);
          }
        }
        if (ready) {
          DirectGlyph glyph;
          glyph.levels = font.coverage.data();
          glyph.width = static_cast<int>(font.last_os.black_box_x);
          glyph.height = static_cast<int>(font.last_os.black_box_y);
          glyph.pitch = (glyph.width + 3) & ~3;
          glyph.left_bearing = font.last.left_bearing;
          glyph.top_offset = font.last.top_offset;
          glyph.fill_colour = font.fill;
          glyph.outline_colour = font.outline;
          glyph.outline_directions = font.directions;
          DrawGlyphDirect(y, x, glyph);
        }
      }
      x += kBacklogCharPitch;
    }
  }
  DestroyFont(&font);
  return true;
}

}  // namespace vm
