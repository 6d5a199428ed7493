// The scene-object records: SceneObject (one node of the tree of named
// objects), ProcessRoot, the DrawList of a family, AreaRecord, and the kind
// data the scene itself owns (cameras, masks, scrollbar tracks, process links).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/compose.h"
#include "render/geometry.h"
#include "render/picture.h"
#include "render/surface.h"
#include "scene/draw_entries.h"

namespace vm {

struct ScriptBlock;
struct ScriptProcess;
class FontSet;
class Event;

inline constexpr size_t kSceneNameSize = 128;       // names, base paths, aliases: 127 bytes + NUL
inline constexpr size_t kCreateCommandSize = 512;   // the rebuilt creating command
inline constexpr size_t kEffectNameSize = 64;
inline constexpr int kScreenWidth = 800;
inline constexpr int kScreenHeight = 600;
inline constexpr int kPlacementTextMax = 511;       // longer x or y arguments are refused

// The routines a slot can hold. The values are the codes saved with a scene,
// so a saved slot needs no translation.
enum class SlotRoutine : int32_t {
  kEmpty = 0,             // an unused show slot
  kIdle = 4097,           // IdleSlot: returns -1
  kStopped = 4098,        // a stopped animation or an erased picture: -2
  kHidden = 4099,         // a button part that is never drawn: -3
  kTextFinished = 4100,   // a text whose progress has finished: -5
  kPictureDraw = 8193,
  kRunningText = 8194,
  kMaskDraw = 8195,
  kBacklogDraw = 8196,
  kMoveStep = 12289,
  kFadeStep = 12290,
  kZoomStep = 12291,
  kRotateStep = 12292,
  kShakeStep = 12293,
  kTransitionStep = 12294,
  kShow = 16385,
  kMovieFrame = 24577,
};

// True for the routines that every "is this slot unused" test accepts.
inline bool SlotUnused(SlotRoutine r) { return r == SlotRoutine::kIdle || r == SlotRoutine::kStopped; }

// Text cut as a fixed buffer of `size` bytes would cut it (size - 1 bytes at
// most); none for null.
inline void AssignLimited(std::string& out, const char* text, size_t size) {
  const size_t n = text ? std::strlen(text) : 0;
  out.assign(text ? text : "", std::min(n, size - 1));
}

// The ten routine slots of an object, in record order.
enum SlotIndex : int {
  kSlotFade = 0,
  kSlotZoom,
  kSlotMove,
  kSlotRotate,
  kSlotShake,
  kSlotTransition,
  kSlotMovieFrame,
  kSlotTextProgress,
  kSlotDraw,
  kSlotShow,
  kSlotCount
};
inline constexpr int kAnimationSlotCount = 8;  // the slots before the draw slot

// Who answers an object's Request texts; an unknown word falls through to
// the next handler of the chain (see object_requests.h).
enum class RequestHandler : int32_t {
  kDefault = 0,  // Lock, UnLock, Disused
  kPicture,      // -> default
  kText,         // -> default
  kMovie,        // -> picture
  kSound,        // -> picture
  kScrollbar,    // -> picture
  kProcess,      // -> default
};

enum class MaskApply : int32_t { kNone = 0, kMaskBuffer };
// kEffect: the effect attached to the object draws it (filters, break-ups,
// bubbles).
enum class ComposeRoutine : int32_t { kDefault = 0, kTransition, kEffect };

// Button mouse states (buttonFlags).
enum : int32_t {
  kButtonStateUsual = 0,
  kButtonStateOver = 0x10,
  kButtonStateLeft = 0x100,
  kButtonStatePressed = 0x1000,
  kButtonStateClicked = 0x10000,
};

// The drawing area of the screen or of a window object. Rectangles are
// left, top, width, height.
struct AreaRect {
  int32_t left = 0, top = 0, width = 0, height = 0;
};

struct SceneObject;

// An effect's state block (effect_internal.h); the object owns it.
struct EffectState;
struct EffectStateDeleter {
  void operator()(EffectState* state) const;
};

struct AreaRecord {
  SceneObject* owner = nullptr;  // the window object; the static root record for the screen
  int32_t x = 0, y = 0, width = 0, height = 0;
  AreaRect layout;   // where the area lies on the screen
  AreaRect clip;     // layout cut by the enclosing area's clip rectangle
  AreaRect screen;   // clip cut to the 800 x 600 screen
  AreaRect bytes3;   // screen with left and width x 3
  ClipRect bytes4;   // screen with left and width x 4: what the compositing routines clip to
  std::unique_ptr<Geometry> geometry;  // the window's own, for zoom and rotation
  const AreaRecord* enclosing = nullptr;  // the area the window lies in; null for the screen
};

// One animation kind of an object: its clock and its start, target and
// easing. The step routines fill these; the scene keeps them with the object.
struct AnimationBlock {
  int32_t clock_running = 0;
  int32_t restored = 0;
  uint32_t clock = 0;       // 16.16: upper half counts frames
  int32_t multiplier = 1;
  int32_t start[3] = {};
  int32_t target[3] = {};
  int32_t steps = 0;        // N
  int32_t time = 0;         // the command's time argument (ms)
  std::vector<int32_t> easing[3];
  char easing_name[16] = {};
  // Kind-specific state of the running animation.
  std::vector<int32_t> path;       // move: x, y, z of each point
  std::string path_text;           // BezierMove: the path with its numbers resolved
  int32_t sign = 1;                // shake: direction of the next displacement
  uint32_t last_flip = 0;          // shake: time of the last flip
  int32_t shown_dx = 0, shown_dy = 0;  // shake: the displacement drawn now
  int32_t hold = 0;                // transition: ended, holding its last table
  std::unique_ptr<TransitionState> transition;  // transition: rule map place and alpha table
  std::vector<uint8_t> rule;       // transition: rule value of each pixel of the area
  std::string rule_file;           // transition: the picture the rule was made from ("" for none)
};
enum AnimationKind : int {
  kAnimFade = 0,
  kAnimMove,
  kAnimZoom,
  kAnimRotate,
  kAnimShake,
  kAnimTransition,
  kAnimationKinds
};

// The animation blocks of an object, made at its first animation: most
// objects never animate, and the blocks are most of a record's size. Until
// then every block reads as a fresh one, whose clock runs once the object's
// clocks have been started.
class AnimationTable {
 public:
  using Blocks = std::array<AnimationBlock, kAnimationKinds>;
  AnimationBlock& operator[](int kind) { return Made()[kind]; }
  const AnimationBlock& operator[](int kind) const {
    return blocks_ ? (*blocks_)[kind] : Fresh(clocks_started_)[kind];
  }
  // Every block's clock runs (the blocks that are made later included).
  void StartClocks() {
    if (!blocks_) {
      clocks_started_ = true;
      return;
    }
    for (AnimationBlock& b : *blocks_) b.clock_running = 1;
  }
  // Every block fresh again, clocks stopped.
  void Reset() {
    blocks_.reset();
    clocks_started_ = false;
  }

 private:
  Blocks& Made();
  static const Blocks& Fresh(bool clock_running);
  std::unique_ptr<Blocks> blocks_;
  bool clocks_started_ = false;
};

// The motion trail of SetBlur. Kind indices: 0 move, 1 rotate, 2 zoom.
inline constexpr int kTrailGhosts = 4;
inline constexpr int kTrailMaxCount = 3;
struct MotionTrail {
  int32_t on = 0;
  int32_t count = 0;
  int32_t strength = 0;  // 1 .. 1000
  int32_t lag = 0;       // ms between successive ghosts
  uint32_t last_update[3] = {};
  int32_t current_lag[3] = {};
  uint8_t catching_up[4] = {};
  int32_t ghost_x[kTrailGhosts] = {};
  int32_t ghost_y[kTrailGhosts] = {};
  std::unique_ptr<Geometry> ghosts[kTrailGhosts];  // the ghosts' geometries while on
};

// A camera: its owner, where it is, the angles its pictures are turned back
// by, where it was made, and whether it moved since the last update pass.
struct CameraRecord {
  SceneObject* owner = nullptr;
  int32_t x = 0, y = 0, z = 0;
  int32_t angle_x = 0, angle_y = 0, angle_z = 0;
  int32_t initial_x = 0, initial_y = 0, initial_z = 0;
  int32_t moved = 0;
};

// A mask object's buffer and picture; pictures under it compose through it.
struct MaskRecord {
  SceneObject* owner = nullptr;
  std::unique_ptr<Mask> mask;          // buffer (800 x 600) and the mask picture's surface
  const MaskRecord* enclosing = nullptr;  // the mask the mask object itself lies under
};

// A scrollbar's track: the rasterised line, the knob's place on it and how
// it is dragged.
inline constexpr int kScrollbarMaxPoints = 16000;
struct ScrollbarControl {
  SceneObject* owner = nullptr;
  int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // track bounds
  std::vector<int32_t> points_x, points_y;
  int32_t index = 0;
  bool horizontal = true;
  bool dragging = false;
  SceneObject* backlog = nullptr;  // SetScrollbar: the backlog view it drives
  int32_t LastIndex() const { return points_x.empty() ? 0 : static_cast<int32_t>(points_x.size()) - 1; }
};

// A process object's link to the block that runs on a thread of its own.
struct ProcessLink {
  SceneObject* object = nullptr;
  ScriptProcess* process = nullptr;
  ScriptBlock* block = nullptr;
  Event* event = nullptr;  // the block's event
};

// Kind data that another subsystem owns (text layout, sound, movie): the
// scene only holds it, records its owner and calls the release routine.
struct ForeignKind {
  void* data = nullptr;
  SceneObject* owner = nullptr;
  void (*release)(void* data) = nullptr;
  explicit operator bool() const { return data != nullptr; }
};

struct SceneObject {
  SceneObject() = default;
  SceneObject(const SceneObject&) = delete;
  SceneObject& operator=(const SceneObject&) = delete;
  ~SceneObject();

  char name[kSceneNameSize] = {};
  // Held to kSceneNameSize - 1 bytes (AssignLimited): set only by commands,
  // and most objects' is empty.
  std::string base_path;
  char alias[kSceneNameSize] = {};
  // Held to kCreateCommandSize - 1 bytes (AssignLimited).
  std::string create_command;
  int32_t not_saved = 0;
  // The picture it owns was replaced or drawn into at run time, so that a
  // save keeps the pixels and not only the command that made them.
  int32_t picture_generated = 0;
  // The picture was copied at creation from another object's picture
  // (CreateClipTexture, CreateFrame, CreateMask, LoadImage, LoadClipImage):
  // that object's serial (0 once it cannot be told) and a fingerprint of
  // the picture copied, so that a save can tell whether the command, run
  // again with that object, would make the same picture.
  bool copied_from_object = false;
  int32_t copied_from_serial = 0;
  uint32_t copied_from_fingerprint = 0;
  int32_t locked = 0;
  int32_t clock_running = 0;
  int32_t drawn_once = 0;
  int32_t disused = 0;
  int32_t choice_value = 0;
  int32_t focus_state = 0;
  int32_t button_flags = 0;
  uint32_t name_sum = 0;
  int32_t priority = 0;
  int32_t serial = 0;
  uint32_t last_update = 0;
  int32_t focus_key = 0;
  int32_t focus_up_key = 0, focus_down_key = 0, focus_left_key = 0, focus_right_key = 0;
  int32_t saved_word = 0;
  int32_t cascade = 1;
  int32_t valid = 1;
  int32_t owner = -1;
  std::unique_ptr<FontSet> glyph_list;
  int32_t dirty_top_shrink = 0, dirty_bottom_shrink = 0;
  int32_t origin_x = 0, origin_y = 0, origin_z = 0;
  int32_t x = 0, y = 0, z = 0;
  AnimationTable animations;
  MotionTrail trail;
  AreaRecord* area = nullptr;

  // Kind pointers: each may point at the object's own data (held below) or
  // at data borrowed from another object.
  MaskRecord* mask = nullptr;
  Picture* image = nullptr;
  Surface* surface = nullptr;
  ForeignKind text;
  ForeignKind sound;
  ForeignKind movie;
  ProcessLink* process = nullptr;
  CameraRecord* camera = nullptr;
  ScrollbarControl* control = nullptr;

  SlotRoutine slots[kSlotCount] = {};
  RequestHandler request_handler = RequestHandler::kDefault;
  MaskApply mask_apply = MaskApply::kNone;
  ComposeRoutine compose = ComposeRoutine::kDefault;
  char effect_data[kEffectNameSize] = {};
  std::unique_ptr<EffectState, EffectStateDeleter> effect_state;
  int32_t effect_slot = 0;
  void (*effect_hook)(SceneObject* object, int final) = nullptr;
  SceneObject* focus_up = nullptr;
  SceneObject* focus_down = nullptr;
  SceneObject* focus_left = nullptr;
  SceneObject* focus_right = nullptr;
  SceneObject* parent = nullptr;
  SceneObject* prev_sibling = nullptr;
  SceneObject* next_sibling = nullptr;
  SceneObject* first_child = nullptr;

  // --- what the object owns (the pointers above point here when it does) ---
  std::unique_ptr<MaskRecord> own_mask;
  PicturePtr own_image;
  SurfacePtr own_surface;
  std::unique_ptr<ProcessLink> own_process;
  std::unique_ptr<CameraRecord> own_camera;
  std::unique_ptr<ScrollbarControl> own_control;
  std::unique_ptr<AreaRecord> own_area;
  int family = 0;         // 0 the scene, 1 the system screen
  bool is_root = false;   // the root record of a ProcessRoot
  bool is_backlog = false;
  // Taken out of the tree by a deletion whose command has not ended yet (1),
  // or having its record freed at that end (2).
  uint8_t deletion = 0;
  // Named in the borrower registry, as borrower or lender (scene_tree.cc).
  mutable bool borrow_noted = false;
  DrawChunk* draw_chunk = nullptr;  // where the draw list holds the record (draw_entries.h)

  SlotRoutine& draw_slot() { return slots[kSlotDraw]; }
  SlotRoutine& show_slot() { return slots[kSlotShow]; }
  // The picture the object shows or holds: its surface's, else its image.
  Picture* ShownPicture() const { return surface && surface->picture ? surface->picture : image; }
  // Width and height of what it shows (the surface's geometry), else 0.
  int SurfaceWidth() const { return surface && surface->geometry ? surface->geometry->width : 0; }
  int SurfaceHeight() const { return surface && surface->geometry ? surface->geometry->height : 0; }
};

// The objects of one script process hang under its root record.
struct ProcessRoot {
  int32_t owner = -1;         // -1 marks the first, permanent node while unused
  int32_t object_count = 0;
  SceneObject root;           // named "ROOT"; never freed by object deletion
};

// All live objects of one family in drawing order once sorted.
struct DrawList {
  bool sorted = false;
  int cached_first = -1;      // the first entry to draw, -1 when not computed
  int32_t counter = 0;        // the family's creation counter
  DrawEntries entries;
};

inline constexpr int kSceneFamily = 0;
inline constexpr int kSystemFamily = 1;

}  // namespace vm
