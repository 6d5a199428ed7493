// The effect part of an object's save record: a flag, the effect's name
// and the effect's own record, and reading it back onto the effect that
// re-running the object's Create command has started again.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "res/disk_path.h"
#include "scene/effect.h"
#include "scene/effect_internal.h"

namespace vm {
namespace {

constexpr size_t kDropParticleCount = 256;

// How long the own record of a named effect is, for records that find no
// effect to hand them to; -1 when the bytes are not a record of it.
long RecordLength(const char* name, const uint8_t* data, size_t size) {
  auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
  if (is("Mosaic") || is("LowWave") || is("MiddleWave") || is("HighWave") || is("SuperWave") || is("SoftSplit") ||
      is("Split") || is("HardSplit") || is("Ripple")) {
    return size >= 4 ? 4 : -1;
  }
  if (is("Rain")) return size >= 4 + 128 * 4 ? 4 + 128 * 4 : -1;
  if (is("Drop")) {
    const size_t fixed = 8 + kDropParticleCount * 4 * 2 + kDropParticleCount * 12;
    if (size < fixed) return -1;
    // Each particle clock stands on its path (see the Drop record).
    for (size_t i = 0; i < kDropParticleCount; ++i) {
      int32_t clock;
      size_t at = 8 + kDropParticleCount * 4 + i * 4;
      if (!GetInt32(data, size, &at, &clock)) return -1;
      if ((static_cast<uint32_t>(clock) >> 16) >= static_cast<uint32_t>(kParticlePathPoints)) return -1;
    }
    const void* zero = std::memchr(data + fixed, 0, size - fixed);
    if (!zero) return -1;
    const size_t name_end = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
    // The particle picture a running Drop would open again (see its record).
    const std::string_view picture(reinterpret_cast<const char*>(data + fixed), name_end - fixed);
    if (!picture.empty() && !SavedGameNameSafe(picture)) return -1;
    const size_t end = name_end + 4;
    if (end > size || std::memcmp(data + name_end, "\0\0\0\0", 4) != 0) return -1;
    return static_cast<long>(end);
  }
  return 0;  // Spiral, TurnOver, and names of no record
}

}  // namespace

void SaveEffectRecord(const SceneObject& o, std::vector<uint8_t>* out) {
  const bool named = o.effect_data[0] != 0;
  PutInt32(out, named ? 1 : 0);
  if (!named) return;
  out->insert(out->end(), o.effect_data, o.effect_data + std::strlen(o.effect_data));
  for (int i = 0; i < 4; ++i) out->push_back(0);
  if (const EffectState* s = StateOf(o)) s->SaveRecord(out);
}

long LoadEffectRecord(SceneObject* o, const uint8_t* data, size_t size) {
  size_t at = 0;
  int32_t flag;
  if (!GetInt32(data, size, &at, &flag)) return -1;
  if (flag == 0) return static_cast<long>(at);
  const void* zero = std::memchr(data + at, 0, size - at);
  if (!zero) return -1;
  const size_t name_end = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
  if (size - name_end < 4 || std::memcmp(data + name_end, "\0\0\0\0", 4) != 0) return -1;
  char name[kEffectNameSize] = {};
  std::memcpy(name, data + at, std::min(name_end - at, sizeof name - 1));
  at = name_end + 4;
  EffectState* s = StateOf(*o);
  long used;
  if (s && std::strcmp(o->effect_data, name) == 0) {
    used = s->LoadRecord(o, data + at, size - at);
  } else {
    // The Create command did not start this effect again (a DrawEffect
    // effect): its record is skipped and the name forgotten with it.
    used = RecordLength(name, data + at, size - at);
  }
  if (used < 0) return -1;
  return static_cast<long>(at) + used;
}

}  // namespace vm
