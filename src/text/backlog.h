// The process-wide backlog: the stream of everything the reveal showed, the
// backlog screen's scroll state and the drawing of its 17 lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/picture.h"
#include "text/backlog_stream.h"

namespace vm {

inline constexpr int32_t kBacklogShownLines = 17;
inline constexpr int32_t kBacklogBaseY = 100;
inline constexpr int32_t kBacklogStepOffset = 12;  // one-line steps start 12 pixels towards where they come from
inline constexpr int32_t kBacklogLinePitch = 24;
inline constexpr int32_t kBacklogTextX = 120;
inline constexpr int32_t kBacklogCharPitch = 19;
inline constexpr int32_t kBacklogIconX = 82;
// The backlog's area on the screen, drawn again whenever it changes.
inline constexpr int32_t kBacklogAreaX = 82, kBacklogAreaY = 87, kBacklogAreaWidth = 532, kBacklogAreaHeight = 444;

// Start-up: the backlog script (CP932, may be empty) and the line rules of
// the text settings. The backlog is initialised from then on.
void InitBacklog(std::string_view script, std::string_view bad_start, std::string_view bad_end);
void ShutdownBacklog();
// The voice-replay icon's pictures: normal, hover and pressed (fewer: the
// missing states show the normal one; none: lines without icons).
void SetBacklogIcons(std::vector<PicturePtr> icons);
bool BacklogInitialised();
std::string BacklogScript();

// What the reveal sends (its sink forwards here) and SetBacklog. Nothing is
// appended while a system-menu script runs.
void BacklogCharacter(uint16_t code);
void BacklogLineEnd();
void BacklogVoiceLine(std::string_view file, std::string_view voice_class);
// SetBacklog(text, voice file, voice class): a voice file that is missing or
// NULL (any case) adds no marker.
void SetBacklogText(std::string_view text, const char* voice_file, const char* voice_class);
// Empties the stream and the screen's state.
void ClearBacklogRecord();

int32_t BacklogColumn();
int32_t BacklogLineCount();

// The "bklg.vmf" content, and loading it back (false: damaged, nothing
// changed).
std::vector<uint8_t> SerialiseBacklog();
bool DeserialiseBacklog(const uint8_t* data, size_t size);
// Whether DeserialiseBacklog would take the content; nothing changes.
bool BacklogContentRestores(const uint8_t* data, size_t size);

// --- the screen ---------------------------------------------------------------------
void SetBacklogActive(bool active);
bool BacklogActive();
// Lines scrolled up from the end, and the furthest it goes.
int32_t BacklogScroll();
int32_t BacklogMaxScroll();
// One line towards older (+1) or newer (-1) text; false when a step towards
// newer text is past the end (the caller closes the screen).
bool BacklogStep(int32_t direction);
// A page (17 lines); past the end is false as for a step.
bool BacklogPage(int32_t direction);
// The scrollbar: its knob's index (0 .. last) for the scroll position, and
// the scroll position a dragged knob asks for.
int32_t BacklogThumbIndex(int32_t last_index);
void BacklogScrollFromThumb(int32_t index, int32_t last_index);

// The line slots of the last drawing: the voice of each shown line.
struct BacklogSlot {
  int32_t y = 0;  // the line's top
  std::optional<BacklogVoice> voice;
};
std::vector<BacklogSlot> BacklogSlots();

// How a replay plays: the line's voice file as a sound of its class, the
// voice before it stopped first. Null: nothing is replayed.
struct BacklogReplayPlayer {
  bool (*play)(const std::string& file, const std::string& voice_class) = nullptr;
  void (*stop)() = nullptr;
};
void SetBacklogReplayPlayer(BacklogReplayPlayer player);
void StopBacklogReplay();

// The pointer over the screen (render thread, every frame): an icon under
// it shows its hover picture (the pressed one while the press that began on
// it is held). The result says whether the hand cursor is wanted.
bool BacklogPointer(int x, int y, bool button_down);
// A left press at (x, y): on an icon it shows the pressed picture and
// replays the line's voice. True when an icon took it.
bool BacklogPress(int x, int y);

// Draws the lines into the frame while the screen is open, clipped to the
// part of the frame being drawn; a change or a scroll since the last drawing
// marks the whole area first. True when it drew.
bool DrawBacklogLines();
// The open screen wants another drawing (the second half of a one-line
// step, or a change made while it was drawn).
bool BacklogRedrawPending();

}  // namespace vm
