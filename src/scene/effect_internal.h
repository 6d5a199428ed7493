// What the effect routines share: the state block every effect derives
// from, the routine codes of the effect slot, the timed-strength clock, and
// the helpers that take a private copy of a picture or release an effect.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render/compose.h"
#include "scene/effect.h"
#include "scene/scene_object.h"

namespace vm {

// Routine codes held in an object's effect slot. 4097 is IdleSlot; the
// others are this engine's own and are saved as they are.
enum EffectRoutine : int32_t {
  kEffectIdle = 4097,
  kEffectEnded = 20480,  // returns 0: the routine ends at its next call
  kEffectMosaic = 20481,
  kEffectWave,
  kEffectSpiral,
  kEffectSplit,
  kEffectTurnOver,
  kEffectRipple,
  kEffectRain,
  kEffectLookupRain,
  kEffectDrop,
  kEffectFloatBubble,
};

// The kinds of the name table.
enum class EffectType {
  kNegaPosi,
  kMonochrome,
  kSepia,
  kMeloxaBlue,
  kMosaic,
  kLowWave,
  kMiddleWave,
  kHighWave,
  kSuperWave,
  kSpiral,
  kSoftSplit,
  kSplit,
  kHardSplit,
  kTurnOver,
  kRipple,
  kDrop,
  kFloatBubble,
  kRain,
  kLookupRain,
};

// The per-frame results the update pass knows.
inline constexpr int kEffectKeep = -6;  // keep running, nothing new

// Everything a start needs: the request, and the reason of a refusal.
struct EffectStart {
  const EffectRequest& request;
  EffectType kind;
  const char* why = nullptr;  // set by a refusing start
  std::nullptr_t Refuse(const char* reason) {
    why = reason;
    return nullptr;
  }
};

// The state block every effect keeps with its object.
struct EffectState {
  explicit EffectState(EffectType k, int32_t r) : kind(k), routine(r) {}
  virtual ~EffectState() = default;
  EffectType kind;
  int32_t routine;  // the code the slot gets at the start
  // The per-frame routine (the slot's code selects it) and the release
  // routine behind effectHook. The default hook is the common release.
  virtual int Step(SceneObject* object, uint32_t now) = 0;
  virtual void Hook(SceneObject* object, int final);
  // Draws the object while `compose` is the effect's (kEffect compose).
  virtual int Compose(SceneObject*, const Mask*) { return 0; }
  // The effect's own save record; nothing by default.
  virtual void SaveRecord(std::vector<uint8_t>*) const {}
  // Reads it back; the bytes used, or -1 when the record is damaged.
  virtual long LoadRecord(SceneObject*, const uint8_t*, size_t) { return 0; }
  // The copy of the object's picture the effect works from and gives back
  // at its end, when it keeps one (it draws into the picture itself).
  virtual PicturePtr* Untouched() { return nullptr; }
  // Set when DrawEffect started it (not the object's Create command): a
  // rebuilt object must be given it again.
  std::optional<EffectStartRecord> drawn_start;
};

// The state of the running effect, or null.
EffectState* StateOf(const SceneObject& object);

// Frees the state, clears effectData, restores the default compose and
// puts the ended routine into the slot and the hook.
void CommonRelease(SceneObject* object);

// The timed strength: N steps, a 16.16 clock whose upper half is the frame
// index, and an easing table of |end - start|.
struct EffectClock {
  int32_t steps = 1;         // N
  uint32_t accumulator = 0;
  int32_t multiplier = 1;
  int32_t start = 0, end = 0;
  std::vector<int32_t> easing;

  // N from the time and the frame rate, and the table; false without memory.
  bool Prepare(int time, const char* easing_text, int32_t from, int32_t to);
  int Index() const { return static_cast<int>(accumulator >> 16); }
  // The value at step k from start towards end.
  int32_t ValueAt(int k) const;
  void Advance(const SceneObject& object, uint32_t now);
  // The saved form of the clock (its accumulator); Load gives the bytes it
  // read, or -1 when the record is too short.
  void Save(std::vector<uint8_t>* out) const;
  long Load(const uint8_t* data, size_t size);
};

// The object's picture when it has one that can be drawn.
Picture* ObjectPicture(const SceneObject& object);
// An object showing a picture it borrows takes a private copy and owns
// it; false without memory.
bool OwnPicture(SceneObject* object);
// An exact copy with its own buffer and row table.
PicturePtr CopyPictureWhole(const Picture& source);
// Ends an effect that drew into a private copy of the object's picture:
// the untouched pixels go back to that picture while the object still shows
// it, the copy is freed and the object redrawn.
void GiveBackUntouched(SceneObject* o, Picture* picture, PicturePtr* untouched);
// Exchanges the pixel storage (buffer, first pixel, row table) of two
// pictures of the same size.
void SwapPixels(Picture* a, Picture* b);

// Mosaic: every whole s x s block of the untouched image, averaged per
// byte, fills the same block of the working picture; the right and bottom
// remainders keep what they hold. sums is the caller's scratch.
void MosaicBlocks(const Picture& untouched, Picture* working, int s, std::vector<uint32_t>* sums);

// Gives the object the state, its routine code and the effect hook.
void InstallEffect(SceneObject* object, std::unique_ptr<EffectState> state);

// Each kind's start: the state, or null when refused (EffectStart::why).
std::unique_ptr<EffectState> StartColourFilter(SceneObject* object, EffectStart& start);
std::unique_ptr<EffectState> StartMosaic(SceneObject* object, EffectStart& start);
std::unique_ptr<EffectState> StartWave(SceneObject* object, EffectStart& start);
std::unique_ptr<EffectState> StartRipple(SceneObject* object, EffectStart& start);
std::unique_ptr<EffectState> StartSpiral(SceneObject* object, EffectStart& start);
std::unique_ptr<EffectState> StartSplit(SceneObject* object, EffectStart& start);
std::unique_ptr<EffectState> StartTurnOver(SceneObject* object, EffectStart& start);
std::unique_ptr<EffectState> StartRain(SceneObject* object, EffectStart& start);
std::unique_ptr<EffectState> StartLookupRain(SceneObject* object, EffectStart& start);
std::unique_ptr<EffectState> StartDrop(SceneObject* object, EffectStart& start);
std::unique_ptr<EffectState> StartFloatBubble(SceneObject* object, EffectStart& start);

// A Ripple start on a running Ripple keeps its tables: true when it did.
bool RestartRipple(SceneObject* object, EffectStart& start);

// Little-endian int32 records.
void PutInt32(std::vector<uint8_t>* out, int32_t value);
bool GetInt32(const uint8_t* data, size_t size, size_t* at, int32_t* value);

// The particle effects' random draw: the C library generator reseeded with
// the time in seconds plus the particle's seed; (R + 1) mod m.
int ParticleDraw(uint32_t seed, int modulus);
// The seconds those draws start from: the clock's, or 0 on the virtual one.
uint32_t ParticleSeconds();

inline constexpr int kRainStreakLength = 196;
// The particles of Drop follow paths of this many points: a saved particle
// clock stands on one of them.
inline constexpr int kParticlePathPoints = 4000;

// What tests look at in a running effect (-1, null or 0 for another one).
int32_t WaveAmplitudeForTest(const SceneObject& object);
const float* RippleDistancesForTest(const SceneObject& object);
size_t SplitPieceCountForTest(const SceneObject& object);
const Surface* TurnOverTileForTest(const SceneObject& object, int column, int row);
int RainDropCountForTest(const SceneObject& object);
int DropParticleCountForTest(const SceneObject& object);
bool SpiralCircleForTest(const SceneObject& object, int diameter, int* count, int* half);

}  // namespace vm
