// The timed reveal of a laid-out text, one step per frame: pauses, click
// waits with their icons, voices, embedded statements, and the glyphs
// stamped into the text picture.
#pragma once

#include <cstdint>

#include "render/picture.h"
#include "text/text_layout.h"
#include "text/text_sinks.h"

namespace vm {

// What the reveal asks of the engine. Every call comes from the step, which
// runs on the scene's update thread under the SceneLock.
class RevealHost {
 public:
  virtual ~RevealHost() = default;
  // The engine's speed factor (the play-speed table; 32 in skip mode).
  virtual double PlaySpeedFactor() = 0;
  // #SYSTEM_text_speed x 0.001; 0 shows every character at once.
  virtual double TextSpeedFactor() = 0;
  // $SYSTEM_text_interval: milliseconds per character.
  virtual int32_t BaseInterval() = 0;
  virtual bool SkipMode() = 0;
  virtual bool AutoMode() = 0;
  // A save slot is being restored (EngineState 514): waits are dropped.
  virtual bool Restoring() = 0;
  virtual int32_t AutoWaitPerCharacter() = 0;
  virtual bool AutoBreakVoice() = 0;
  virtual bool ClickBreakVoice() = 0;
  virtual bool VoiceEnabled(std::string_view character) = 0;
  // The input events that end a click wait: reset them; poll them without
  // blocking (true when the player clicked or pressed a confirming key).
  virtual void ResetInput() = 0;
  virtual bool InputArrived() = 0;
  // The click-wait icon: its place in the text picture, shown, hidden.
  virtual void PlaceIcon(int32_t x, int32_t y) = 0;
  virtual void ShowIcon(WaitIcon icon) = 0;
  virtual void HideIcon() = 0;
  // Embedded statements (the byte after their '{'): started on a thread of
  // their own; whether that thread still runs.
  virtual bool StartStatements(const char* body) = 0;
  virtual bool StatementsRunning() = 0;
  // A rectangle of the text picture changed.
  virtual void PictureChanged(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  // A character was shown (a byte, or lead x 256 + trail); `fresh` when it
  // is the first of its text or of a new page, so that a record of the text
  // being read starts again there.
  virtual void CharacterShown(uint16_t code, bool fresh) {
    (void)code;
    (void)fresh;
  }
};

struct RevealState {
  int32_t next = 0;              // the next character to show
  int32_t shown_since_wait = 0;
  uint32_t last_step = 0;        // engine time of the last step (ms)
  int32_t page_start = -1;
  bool show_rest = false;        // the player asked for the rest of the page
  bool reveal_all = false;       // the reveal-everything switch
  bool to_backlog = true;        // "NoLog" clears it
  bool icons = true;             // "NoIcon" clears it
  bool statements_pending = false;
  bool voice_current = false;    // a voice of this text was started and not forgotten
  int32_t voice_index = -1;      // the voice mark it started last
  bool icon_shown = false;
  int32_t icon_x = 0, icon_y = 0;
};

// Results of a step, as the text-progress slot reports them.
inline constexpr int kRevealMore = 1;
inline constexpr int kRevealDone = 0;
inline constexpr int kRevealWaiting = -4;

// One frame of the reveal at engine time `now`.
int StepReveal(TextLayout& layout, RevealState& state, Picture& picture, RevealHost& host, uint32_t now);

// The text waits at a click wait for the player (state 2).
bool RevealAtClickWait(const TextLayout& layout, const RevealState& state);
// The reveal has not reached its end.
bool RevealInProgress(const TextLayout& layout, const RevealState& state);

// Draws a glyph picture into the text picture at (x, y), clipped to it: a
// copy of its rows, or with keep_under only its pixels that are not fully
// transparent, so that a glyph whose picture overlaps a neighbour's ink
// does not cut it away.
void StampGlyphPicture(Picture& destination, const GlyphPicture& glyph, int32_t x, int32_t y, bool keep_under);

}  // namespace vm
