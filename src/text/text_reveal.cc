// The per-frame reveal of a text window.
#include "text/text_reveal.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vm {
namespace {

// Shows a laid-out text a bit at a time: each call to StepReveal resumes at state.next, works off
// the marks of that position (pause, click wait, voice, statements) and then stamps as many
// characters as the elapsed time allows. The marks are used up as they are handled, so the layout
// itself changes during a reveal and holds part of its progress; the rest is in RevealState. Time
// is kept through state.last_step, the engine time from which the next pause or character is
// measured. Position count, one past the last character, still has marks to handle, and count + 1
// means finished.
int32_t CellCount(const TextLayout& layout) {
  return std::min(static_cast<int32_t>(layout.cells.size()), kTextCharLimit);
}

// Growing the vector adds marks that ask for nothing, but it can move the storage: a reference
// from an earlier call must not be used after a call that grows it. The index must not be
// negative.
PositionMarks& MarksAt(TextLayout& layout, int32_t i) {
  if (layout.marks.size() <= static_cast<size_t>(i)) layout.marks.resize(static_cast<size_t>(i) + 1);
  return layout.marks[static_cast<size_t>(i)];
}

// Milliseconds of engine time that pass while `scaled` ms of script time do.
uint32_t EngineMs(double scaled, double factor) {
  // At a factor of 0 script time stands still, so there is nothing to convert and the division
  // must not happen.
  if (factor <= 0) return 0;
  const double ms = scaled / factor;
  // The cap keeps the cast within 32 bits. Fractions are dropped: 500 ms of script time at factor
  // 2 give 250.
  return ms >= 4e9 ? 4000000000u : static_cast<uint32_t>(ms);
}

void ClearPicture(Picture& picture) {
  if (!picture.pixels) return;
  std::memset(picture.pixels, 0, static_cast<size_t>(picture.buffer_width) * picture.buffer_height * 4);
}

// The part of the picture one step changed.
struct Changed {
  // Starts inside out, so the first Add sets all four edges and Report stays silent when nothing
  // was added.
  int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  void Add(int32_t x, int32_t y, int32_t w, int32_t h) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + w);
    bottom = std::max(bottom, y + h);
  }
  void Report(RevealHost& host) const {
    if (left < right && top < bottom) host.PictureChanged(left, top, right - left, bottom - top);
  }
};

void ShowCharacter(TextLayout& layout, RevealState& state, Picture& picture, RevealHost& host, BacklogSink* backlog,
                   Changed* changed, int32_t i) {
  const CharCell& cell = layout.cells[static_cast<size_t>(i)];
  if (cell.new_page) {
    ClearPicture(picture);
    changed->Add(0, 0, picture.width, picture.height);
    state.page_start = i;
    // Showing the rest at once holds for one page only.
    state.show_rest = false;
  }
  if (cell.picture) {
    StampGlyphPicture(picture, *cell.picture, cell.x, cell.y, cell.overlaps);
    changed->Add(cell.x, cell.y, cell.width, cell.height);
  }
  if (cell.ruby >= 0 && static_cast<size_t>(cell.ruby) < layout.rubies.size()) {
    const RubyRun& run = layout.rubies[static_cast<size_t>(cell.ruby)];
    // The whole ruby appears together with the first character it stands over.
    for (int32_t k = 0; k < run.glyph_count; ++k) {
      const RubyGlyph& g = layout.ruby_glyphs[static_cast<size_t>(run.first_glyph + k)];
      if (!g.picture) continue;
      StampGlyphPicture(picture, *g.picture, g.x, g.y, true);
      changed->Add(g.x, g.y, g.width, g.height);
    }
  }
  // The icon stands right of the character at the top of its line; past
  // the text's width it goes to the start of the next line.
  const bool blank = cell.code == kSpaceCode || cell.code == kFullWidthSpaceCode;
  const int32_t right = cell.x + (blank ? cell.width : cell.metrics.black_box_width);
  // A right edge exactly at the width already wraps: x 790 plus a box of 10 in an 800 wide picture
  // puts the icon at x 0, one pitch lower.
  if (right < picture.width) {
    state.icon_x = right;
    state.icon_y = cell.line_top;
  } else {
    state.icon_x = 0;
    state.icon_y = cell.line_top + cell.line_pitch;
  }
  host.CharacterShown(cell.code, i == 0 || cell.new_page);
  if (backlog) {
    backlog->Character(cell.code, cell.fill);
    if (cell.line_end) backlog->LineEnd();
  }
  ++state.shown_since_wait;
}

// Turns a click wait into the auto-mode pause.
void WaitToAutoPause(PositionMarks& marks, RevealState& state, RevealHost& host) {
  // With 20 characters shown and 50 ms for each, a wait becomes a pause of 1000 ms, which step 2
  // of StepReveal sits out on later calls. The sum is made in 64 bits and clamped so that it
  // cannot overflow.
  const int64_t pause = int64_t{marks.pause_ms} + int64_t{state.shown_since_wait} * host.AutoWaitPerCharacter();
  marks.pause_ms = static_cast<int32_t>(std::clamp<int64_t>(pause, INT32_MIN, INT32_MAX));
  marks.click_wait = 0;
}

void EndClickWait(PositionMarks& marks, RevealState& state, RevealHost& host) {
  marks.click_wait = 0;
  if (state.icon_shown) {
    host.HideIcon();
    state.icon_shown = false;
  }
}

}  // namespace

int StepReveal(TextLayout& layout, RevealState& state, Picture& picture, RevealHost& host, uint32_t now) {
  const int32_t count = CellCount(layout);
  // A position equal to count passes, because the marks after the last character are still due.
  if (state.next > count) return kRevealDone;
  const double play = host.PlaySpeedFactor();

  // 1. Statements started at an earlier step finish first.
  if (state.statements_pending) {
    if (host.StatementsRunning()) return kRevealWaiting;
    state.statements_pending = false;
    // The time the statements took must not count towards the characters after them.
    state.last_step = now;
  }
  PositionMarks& here = MarksAt(layout, state.next);
  VoicePlayer& voices = CurrentVoicePlayer();
  const bool automatic = host.AutoMode();
  const bool skip = host.SkipMode();

  // 2. A pause, in script time.
  if (here.pause_ms != 0) {
    const double elapsed = static_cast<double>(now - state.last_step) * play;
    if (elapsed < here.pause_ms) return kRevealWaiting;
    // The pause stays set while the voice holds the text, so this test is made again at every step
    // until the voice ends or may be broken off.
    if ((automatic || skip) && state.voice_current && voices.Playing()) {
      if (!host.AutoBreakVoice()) return kRevealWaiting;
      voices.Stop();
    }
    // The characters after it come at their normal rate from the pause's end.
    state.last_step += EngineMs(std::max(here.pause_ms, 0), play);
    here.pause_ms = 0;
  }

  // 3. and 4. A click wait.
  if (here.click_wait == 1) {
    if (host.Restoring() || skip) {
      EndClickWait(here, state, host);
    } else if (automatic) {
      WaitToAutoPause(here, state, host);
      return kRevealWaiting;
    } else {
      host.ResetInput();
      if (state.icons && here.icon != WaitIcon::kNone) {
        host.PlaceIcon(state.icon_x, state.icon_y);
        host.ShowIcon(here.icon);
        state.icon_shown = true;
      }
      // From the next step on, input is polled instead of the icon being set up again.
      here.click_wait = 2;
      return kRevealWaiting;
    }
  }
  if (here.click_wait == 2) {
    if (host.Restoring() || skip) {
      EndClickWait(here, state, host);
    } else if (!host.InputArrived()) {
      if (host.AutoMode()) {
        // Auto mode came on while the text waited: the wait becomes its pause.
        EndClickWait(here, state, host);
        // last_step is not moved, so time already spent waiting counts: after 800 ms, a pause of
        // 1000 has 200 left at play factor 1.
        WaitToAutoPause(here, state, host);
      }
      return kRevealWaiting;
    } else {
      host.ResetInput();
      EndClickWait(here, state, host);
      if (state.voice_current && host.ClickBreakVoice()) voices.Stop();
      // Even if the voice plays on, it no longer holds up later automatic pauses.
      state.voice_current = false;
      state.shown_since_wait = 0;
      state.show_rest = false;
      state.last_step = now;
    }
  }

  // 5. A voice line starts here.
  if (here.voice >= 0) {
    const int32_t index = here.voice;
    here.voice = -1;
    if (static_cast<size_t>(index) < layout.voices.size()) {
      const VoiceMark& mark = layout.voices[static_cast<size_t>(index)];
      // The previous voice ends here even when the new one is switched off or skipped.
      voices.Stop();
      state.voice_current = false;
      if (mark.on && host.VoiceEnabled(mark.name) && !skip && !mark.file.empty())
        state.voice_current = voices.Play(mark.file, mark.voice_class);
      if (state.voice_current) state.voice_index = index;
      // The backlog gets the voice whether or not it was played.
      if (state.to_backlog) CurrentBacklogSink().Voice(mark.file, mark.voice_class, mark.name);
    }
  }

  // 6. Embedded statements: they run before anything after them shows.
  if (here.statements) {
    const char* body = here.statements;
    // Cleared before the start, so the same statements cannot start twice when this position is
    // visited again.
    here.statements = nullptr;
    if (host.StartStatements(body)) {
      state.statements_pending = true;
      return kRevealMore;
    }
  }

  // 9. The end.
  if (state.next >= count) {
    state.next = count + 1;
    return kRevealDone;
  }

  // 7. Characters.
  const double text_speed = host.TextSpeedFactor();
  int64_t budget = INT64_MAX;
  double per_character = 0;
  if (!(state.reveal_all || state.show_rest || text_speed <= 0)) {
    per_character = host.BaseInterval() * text_speed + here.pause_ms;
    const double elapsed = static_cast<double>(now - state.last_step) * play;
    if (per_character > 0) {
      // last_step stays put, so the elapsed time keeps adding up over the calls.
      if (elapsed < per_character) return kRevealMore;
      // With 40 ms per character and 100 ms elapsed, two characters are due; the remaining 20 ms
      // are carried over below.
      budget = std::clamp<int64_t>(static_cast<int64_t>(elapsed / per_character), 1, kTextCharLimit);
    }
  }
  int64_t shown = 0;
  bool stopped_at_mark = false;
  BacklogSink* backlog = state.to_backlog ? &CurrentBacklogSink() : nullptr;
  Changed changed;
  // This may move the marks, so `here` must not be used below.
  MarksAt(layout, count);  // every position has its marks from here on
  while (state.next < count && shown < budget) {
    // The first character's own marks were handled above; a later marked one has to wait for the
    // next step.
    if (shown > 0 && layout.marks[static_cast<size_t>(state.next)].Any()) {
      stopped_at_mark = true;
      break;
    }
    ShowCharacter(layout, state, picture, host, backlog, &changed, state.next);
    ++state.next;
    ++shown;
  }
  changed.Report(host);
  // Also catches a budget that ran out just before a marked character, so that its pause is
  // measured from now.
  if (state.next < count && MarksAt(layout, state.next).Any()) stopped_at_mark = true;
  if (budget == INT64_MAX || stopped_at_mark || per_character <= 0) {
    state.last_step = now;
  } else {
    // What is left of the elapsed time counts towards the next character.
    const double elapsed = static_cast<double>(now - state.last_step) * play;
    state.last_step = now - EngineMs(elapsed - static_cast<double>(shown) * per_character, play);
  }
  host.PlaceIcon(state.icon_x, state.icon_y);
  return kRevealMore;
}

// A wait that is only requested (1) does not count; StepReveal must have reached it first.
bool RevealAtClickWait(const TextLayout& layout, const RevealState& state) {
  if (state.next < 0 || static_cast<size_t>(state.next) >= layout.marks.size()) return false;
  return layout.marks[static_cast<size_t>(state.next)].click_wait == 2;
}

bool RevealInProgress(const TextLayout& layout, const RevealState& state) {
  return state.next <= CellCount(layout);
}

// Clips the glyph to the destination. With keep_under, pixels whose top byte is 0 leave the
// destination as it was and the others replace it without blending; otherwise whole rows are
// copied, empty pixels included.
void StampGlyphPicture(Picture& destination, const GlyphPicture& glyph, int32_t x, int32_t y, bool keep_under) {
  if (!destination.pixels || !glyph.pixels) return;
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = std::min(x + glyph.width, destination.width);
  const int32_t y1 = std::min(y + glyph.height, destination.height);
  if (x0 >= x1 || y0 >= y1) return;
  const int32_t n = x1 - x0;
  for (int32_t row = y0; row < y1; ++row) {
    // Clipping on the left or top skips source pixels: at x = -3 copying begins in glyph column 3.
    // Rows are buffer_width pixels apart, which need not be the visible width.
    const uint32_t* __restrict s = glyph.pixels + static_cast<size_t>(row - y) * glyph.buffer_width + (x0 - x);
    uint32_t* __restrict d = destination.pixels + static_cast<size_t>(row) * destination.buffer_width + x0;
    if (!keep_under) {
      std::memcpy(d, s, static_cast<size_t>(n) * 4);
      continue;
    }
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t v = s[k];
      if (v >> 24) d[k] = v;
    }
  }
}

}  // namespace vm
