// The exact-name index of the object tree: for each parent and name, the
// first child of that name in sibling order and how many children hold it.
// One open-addressed table for the whole tree: a look-up reads one slot,
// then the record it names (which the caller reads next anyway), and adding
// or removing allocates nothing while the table keeps its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vm {

struct SceneObject;

class NameIndex {
 public:
  struct Entry {
    const SceneObject* parent = nullptr;
    SceneObject* first = nullptr;  // null marks a free slot; its name is the key's text
    uint32_t hash = 0;
    int32_t count = 0;
  };

  // The entry of the name under the parent, or null.
  Entry* Find(const SceneObject* parent, std::string_view name);
  // The entry of the name under the parent, made for `first` with a count
  // of 0 when there was none (first->name must hold the name).
  Entry* FindOrAdd(const SceneObject* parent, std::string_view name, SceneObject* first);
  // Drops an entry that Find or FindOrAdd returned (no other call between).
  void Erase(Entry* entry);
  // Empties the table; it keeps its slots, as after removals.
  void Clear();
  size_t size() const { return size_; }
  size_t capacity() const { return slots_.size(); }

 private:
  static uint32_t Hash(const SceneObject* parent, std::string_view name);
  Entry* Probe(const SceneObject* parent, std::string_view name, uint32_t hash, bool* found);
  void Resize(size_t capacity);

  std::vector<Entry> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace vm
