// The animation blocks of scene objects: the step routines that the update
// pass of the render thread runs, the idle tests that waits make, and the
// registration of the animation queries. The start routines behind the
// animation commands live beside them.
#pragma once

#include <cstdint>

#include "scene/scene_object.h"

namespace vm {

// Runs the step routine held in one animation slot of the object (kSlotFade,
// kSlotMove, kSlotZoom, kSlotRotate, kSlotShake or kSlotTransition) at the
// millisecond time `now`. Positive when the step changed what is drawn; 0 or
// less otherwise (IdleSlot gives -1, the stopped routine -2). Runs under the
// SceneLock, from the update pass.
int RunAnimationSlot(SceneObject* object, int slot, uint32_t now);

// The full idle test of a wait: kSlotCount as filter looks at everything
// that keeps an object busy; one of the animation slot indices looks only at
// that slot.
inline constexpr int kBusyAll = kSlotCount;
bool ObjectBusy(const SceneObject& object, int filter = kBusyAll);

// --- time base -----------------------------------------------------------------

// Frames per second and milliseconds per frame of the display's frame-rate
// mode (60 and 16 by default).
int AnimationFrameRate();
uint32_t AnimationFrameMs();
// The speed factor the clocks advance by: 0 outside EngineState 256 and 400.
double AnimationSpeedFactor();
// The block's clock after `elapsed` milliseconds at the factor (16.16, the
// upper half counts frames).
uint32_t AdvanceClock(uint32_t clock, uint32_t elapsed, double factor, uint32_t frame_ms, int32_t multiplier);

// --- starts (each takes the SceneLock and reaches every matching object) --------
// Target texts: a number, '@' and a number, or '@' and a '$'/'#' variable;
// null keeps the current value. accel is the easing argument. The result is
// that of the walk (1 when every object took it), 0 when refused outright.
int FadeObjects(int owner, const char* pattern, int time, const char* alpha, const char* accel);
// z null: Move (z unchanged); else MoveCamera.
int MoveObjects(int owner, const char* pattern, int time, const char* x, const char* y, const char* z,
                const char* accel);
int BezierMoveObjects(int owner, const char* pattern, int time, const char* path, const char* accel);
int ZoomObjects(int owner, const char* pattern, int time, const char* zoom_x, const char* zoom_y, const char* accel);
int RotateObjects(int owner, const char* pattern, int time, const char* angle_x, const char* angle_y,
                  const char* angle_z, const char* accel);
inline constexpr int kMaxShakeFrequency = 1000;
// Refused (0, nothing starts) when frequency > kMaxShakeFrequency.
int ShakeObjects(int owner, const char* pattern, int time, int start_x, int start_y, int end_x, int end_y,
                 int frequency, const char* accel);
inline constexpr int kMaxTransitionVague = 1000;
// rule: a picture file, or "NULL" (any case) for none. Refused when vague
// lies outside 0..kMaxTransitionVague.
int TransitionObjects(int owner, const char* pattern, int time, int from, int to, int vague, const char* accel,
                      const char* rule);

// --- waits ---------------------------------------------------------------------
// Under the SceneLock: whether any object matching the pattern in the owner's
// tree is busy by the filter (kBusyAll or one slot index).
bool AnyObjectBusy(int owner, const char* pattern, int filter);
// The same, telling apart the objects that are busy only because their
// text waits for the player at a click wait (nothing runs until the player
// answers).
enum class BusyKind { kIdle, kBusy, kWaitsForPlayer };
BusyKind AnyObjectBusyKind(int owner, const char* pattern, int filter);

// A saved transition put back on a rebuilt object whose transition block
// has its clock already: the rule map made again from its picture at the
// saved size and place, the alpha table as it was, the transition compose.
// False when the rule picture cannot be read or the sizes make no map.
bool RestoreTransition(SceneObject* object, const std::string& rule_file, const TransitionState& saved);

// The rule map and alpha table the transition blend composes a picture
// with while its compose routine is kTransition; null otherwise.
const TransitionState* ObjectTransition(const SceneObject& object);

// The queries: ms left of the longest running block, and the largest time
// argument of the running blocks (0 when none).
int RemainTime(const SceneObject& object);
int DurationTime(const SceneObject& object);

// The saved code of a slot routine and back (unknown codes give IdleSlot).
int32_t SlotCode(SlotRoutine routine);
SlotRoutine SlotFromCode(int32_t code);

}  // namespace vm
