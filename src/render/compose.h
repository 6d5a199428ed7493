// Software compositing: the span routines chosen by a surface's mode, the
// transition table, masks, the span fetch and child routines of effects,
// the colour tones, the direct glyph writer and the start-up tables.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "render/surface.h"

namespace vm {

// A mask object's 800 x 600 buffer, built from its own picture; pictures
// under the mask are composed through it.
struct Mask {
  int32_t active = 1;          // BuildMaskBuffer does nothing while 0
  Surface* surface = nullptr;  // the mask picture, placed and projected
  PixelBuffer buffer;          // 800 x 600 pixels, rows 800 apart
  const uint32_t* Row(int y) const { return buffer.data() + static_cast<size_t>(y) * 800; }
};
std::unique_ptr<Mask> NewMask();

// What a running DrawTransition gives the transition routines: the rule
// map (one byte per pixel of the object's area, placed at rule_left /
// rule_top on the screen; no map means every rule value is 0) and the
// 256-entry table indexed by rule value.
struct TransitionState {
  const uint8_t* rule = nullptr;
  int32_t rule_left = 0, rule_top = 0, rule_width = 0, rule_height = 0;
  uint8_t table[256] = {};
};

// Stores the mode word and fills the three routine slots; only the low 12
// bits of the request count, and the smoothing bit comes from the mode the
// surface already has. 0 without a surface.
int SelectCompositing(Surface* surface, uint32_t mode);

// Alpha 0 draws nothing (0); 255 runs the opaque slot, else the
// translucent one.
int ComposeDefault(Surface* surface, const Mask* mask);
int ComposeTransition(Surface* surface, const Mask* mask, const TransitionState* transition);

// The span routines, by the kind of drawing (alpha 255, alpha 1 .. 254, a
// running DrawTransition), the operation of the mode and its smoothing
// (which only the normal operation has): the row of a mode fills a
// surface's three slots.
enum class ComposeKind { kOpaque, kTranslucent, kTransition };
enum class ComposeOperation { kNormal, kAdditive, kSubtractive };
SpanRoutine CompositingRoutine(ComposeKind kind, ComposeOperation operation, bool smoothing);

// Rebuilds the table for one DrawTransition step: from and to are the
// thresholds (0 .. 255), progress the eased step, vague the softness
// argument (0 gives a hard edge).
void BuildTransitionTable(uint8_t table[256], int from, int to, int progress, int vague);

// Copies, for each of `rows` rows, the picture pixels the span table maps
// onto the row into destination_rows[row] (nearest, no blending), cut at
// row_width.
void FetchSpans(int rows, uint32_t* const* destination_rows, int row_width, const Geometry& geometry,
                const Picture& picture);

// Each listed sub-surface (empty places skipped) takes the parent's alpha
// and is composed with ComposeDefault; 1.
int ComposeChildren(Surface* parent, const Mask* mask, std::span<Surface* const> children);
inline constexpr int kSplitPieces = 300;
inline constexpr int kTurnOverTiles = 2048;
int ComposeChildren300(Surface* parent, const Mask* mask, Surface* const (&children)[kSplitPieces]);
int ComposeChildren2048(Surface* parent, const Mask* mask, Surface* const (&children)[kTurnOverTiles]);

// SetTone's colour filters over the whole picture (alpha unchanged),
// selected by the byte sum of the tone text.
enum class Tone { kGrey, kWarm, kCool, kNegative };
inline constexpr int kToneSumGrey = 759, kToneSumWarm = 370, kToneSumNegative = 598, kToneSumCool = 750;
int ApplyTone(Picture* picture, Tone tone);

// Renders the mask picture into the mask's buffer, through the enclosing
// mask when there is one.
void BuildMaskBuffer(Mask* mask, const Mask* enclosing);

// Outline directions of a glyph: where its outline copies go.
inline constexpr uint16_t kOutlineLeft = 0x0001;
inline constexpr uint16_t kOutlineRight = 0x0010;
inline constexpr uint16_t kOutlineDown = 0x0100;
inline constexpr uint16_t kOutlineUp = 0x1000;
inline constexpr uint16_t kOutlineAround = 0x1111;
// The colour bits of a pixel or a colour value (no alpha).
inline constexpr uint32_t kColourBits = 0x00FFFFFFu;

// What a text font gives for its last rasterised character.
struct DirectGlyph {
  const uint8_t* levels = nullptr;  // coverage 0 .. 64, rows `pitch` bytes apart
  int pitch = 0;
  int width = 0, height = 0;        // black box
  int left_bearing = 0;
  int top_offset = 0;               // ascent minus the black box's top
  uint32_t fill_colour = 0;         // 0xRRGGBB
  uint32_t outline_colour = 0;
  uint32_t outline_directions = 0;  // kOutline... bits
};
// Writes the glyph into the frame at (left, top), outline passes first;
// nothing is invalidated. 1.
int DrawGlyphDirect(int top, int left, const DirectGlyph& glyph);

// Tables built once at start-up: the byte product table P[i][k] =
// (i * k) >> 8, and the 256-entry sine and cosine tables of the effects.
void BuildCompositingTables();
const uint8_t (&ProductTable())[256][256];
const double* EffectSineTable();
const double* EffectCosineTable();

}  // namespace vm
