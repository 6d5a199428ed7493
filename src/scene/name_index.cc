// Linear probing with backward-shift removal: no tombstones, so a table
// through which thousands of objects came and went probes as a fresh one.
#include "scene/name_index.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "scene/scene_object.h"

namespace vm {
namespace {

constexpr size_t kMinCapacity = 64;

}  // namespace

uint32_t NameIndex::Hash(const SceneObject* parent, std::string_view name) {
  uint64_t h = std::hash<std::string_view>{}(name) ^ (reinterpret_cast<uintptr_t>(parent) * 0x9E3779B97F4A7C15ull);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

NameIndex::Entry* NameIndex::Probe(const SceneObject* parent, std::string_view name, uint32_t hash, bool* found) {
  for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
    Entry& e = slots_[i];
    if (!e.first) {
      *found = false;
      return &e;
    }
    if (e.hash == hash && e.parent == parent && std::string_view(e.first->name) == name) {
      *found = true;
      return &e;
    }
  }
}

NameIndex::Entry* NameIndex::Find(const SceneObject* parent, std::string_view name) {
  if (size_ == 0) return nullptr;
  bool found = false;
  Entry* e = Probe(parent, name, Hash(parent, name), &found);
  return found ? e : nullptr;
}

NameIndex::Entry* NameIndex::FindOrAdd(const SceneObject* parent, std::string_view name, SceneObject* first) {
  // Kept at most three quarters full.
  if ((size_ + 1) * 4 > slots_.size() * 3) Resize(slots_.empty() ? kMinCapacity : slots_.size() * 2);
  const uint32_t hash = Hash(parent, name);
  bool found = false;
  Entry* e = Probe(parent, name, hash, &found);
  if (!found) {
    *e = Entry{parent, first, hash, 0};
    ++size_;
  }
  return e;
}

void NameIndex::Erase(Entry* entry) {
  size_t hole = static_cast<size_t>(entry - slots_.data());
  // Entries after the hole whose probe passed through it move back into it.
  for (size_t i = (hole + 1) & mask_;; i = (i + 1) & mask_) {
    Entry& e = slots_[i];
    if (!e.first) break;
    const size_t home = e.hash & mask_;
    // e may fill the hole when its home is not in (hole, i] (cyclically).
    const bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (stays) continue;
    slots_[hole] = e;
    hole = i;
  }
  slots_[hole] = Entry{};
  --size_;
  // The table keeps its size, as a hash map keeps its buckets: a scene that
  // held many objects is likely to hold as many again.
}

void NameIndex::Clear() {
  std::fill(slots_.begin(), slots_.end(), Entry{});
  size_ = 0;
}

void NameIndex::Resize(size_t capacity) {
  std::vector<Entry> old(capacity);
  old.swap(slots_);
  mask_ = capacity - 1;
  for (const Entry& e : old) {
    if (!e.first) continue;
    size_t i = e.hash & mask_;
    while (slots_[i].first) i = (i + 1) & mask_;
    slots_[i] = e;
  }
}

}  // namespace vm
