// Effects: per-frame image processes attached to an object - colour
// filters over what lies beneath, distortions and break-ups of the object's
// own picture, and particles drawn into an effect object's picture. Started
// by name with DrawEffect on existing objects or with CreateEffect on a new
// one; each runs in the object's effect slot during the update pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/scene_commands.h"
#include "scene/scene_host.h"
#include "scene/scene_object.h"

namespace vm {

// The arguments of the DrawEffect that started an object's effect, kept to
// start it again on the object a save rebuilds.
struct EffectStartRecord {
  std::string name;
  int32_t time = 0, from = 0, to = 0;
  std::optional<std::string> easing;
};

// One start request. width, height and area are CreateEffect's (0 and null
// for DrawEffect).
struct EffectRequest {
  const char* name = nullptr;
  int time = 0;
  int from = 0, to = 0;
  const char* easing = nullptr;
  int width = 0, height = 0;
  const AreaRecord* area = nullptr;
};

// Why starts failed: one line per object ("name: reason") for DrawEffect,
// the reason alone for CreateEffect.
using EffectFailures = std::vector<std::string>;

// Starts the named effect on the object: any previous effect is released
// first, then the start runs and its routine is called once. False when the
// start refused (the reason in *why, which stays valid).
bool StartEffect(SceneObject* object, const EffectRequest& request, const char** why);

// DrawEffect: the named effect on every matching object; 1 when every
// object took it.
int DrawEffectObjects(int owner, const char* pattern, const EffectRequest& request, EffectFailures* failures);
// CreateEffect: a new object of the request's size at (x, y) with the
// effect started on it; deleted again when the start fails.
bool CreateEffectObject(const CreateContext& c, int priority, const char* x, const char* y,
                        const EffectRequest& request, EffectFailures* failures);

// The update pass's call of the effect slot, and the draw routine of an
// object whose compose routine belongs to its effect.
int RunEffectSlot(SceneObject* object, uint32_t now);
int ComposeEffectObject(SceneObject* object, const Mask* mask);
// The effect kind the update pass steps running effects through
// (RunEffectSlot); the engine installs it with the other kinds.
EffectKind& SceneEffects();

// The start-up table of the rain streak (196 pixels).
void BuildEffectTables();
const uint32_t* RainStreakTable();

// An effect of this name exists.
bool IsEffectName(const char* name);

// The DrawEffect that started the object's running effect; none when there
// is none or its Create command started it.
std::optional<EffectStartRecord> DrawnEffectStart(const SceneObject& object);
// Starts it again on a rebuilt object, as DrawEffect did; false (with the
// reason) when it does not start.
bool RestartDrawnEffect(SceneObject* object, const EffectStartRecord& start, const char** why);

// The picture the object's running effect works from and gives back at
// its end (its copy of the object's picture as the effect found it, while
// it draws into the picture itself); null when it keeps none.
const Picture* EffectUntouchedPicture(const SceneObject& object);
// Puts a saved one in place of the copy a restarted effect took; false when
// the effect keeps none or the saved one is not of its size.
bool RestoreEffectUntouchedPicture(SceneObject* object, const Picture& saved);

// The effect part of an object's save record: the int32 flag, and when the
// object keeps an effect name, the name, four zero bytes and the effect's
// own record.
void SaveEffectRecord(const SceneObject& object, std::vector<uint8_t>* out);
// Reads it back onto the object that re-running its Create command has
// made: the bytes used, or -1 when the record is damaged. A record whose
// effect the object does not run (a DrawEffect effect) is skipped.
long LoadEffectRecord(SceneObject* object, const uint8_t* data, size_t size);

}  // namespace vm
