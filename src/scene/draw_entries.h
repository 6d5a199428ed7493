// The entries of a draw list: the records of a family's live objects in
// drawing order, owned here. Scripts delete thousands of objects one by one
// in any order, and a flat array moves half of itself for each delete from
// its middle; the entries are kept in short chunks instead, each object
// knowing its chunk, so that a delete moves at most one chunk's worth.
// Positions are those of the flat array, whatever the chunks: entry i is the
// i-th live object in drawing order, and a walk by index sees what it would
// see in an array. As with any sequence container, adding or removing
// entries invalidates iterators (loops that may do that go by index).
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace vm {

struct SceneObject;

struct DrawChunk {
  static constexpr int kCapacity = 64;
  int count = 0;
  size_t place = 0;  // in the chunk list
  std::unique_ptr<SceneObject> entries[kCapacity];
};

class DrawEntries {
 public:
  using Entry = std::unique_ptr<SceneObject>;

  DrawEntries();
  ~DrawEntries();
  DrawEntries(const DrawEntries&) = delete;
  DrawEntries& operator=(const DrawEntries&) = delete;

  template <bool kConst>
  class Iterator {
   public:
    using Reference = std::conditional_t<kConst, const Entry&, Entry&>;
    Iterator(const std::unique_ptr<DrawChunk>* chunk, int at) : chunk_(chunk), at_(at) {}
    Reference operator*() const { return (*chunk_)->entries[at_]; }
    Iterator& operator++() {
      if (++at_ == (*chunk_)->count) {
        ++chunk_;
        at_ = 0;
      }
      return *this;
    }
    bool operator==(const Iterator& other) const { return chunk_ == other.chunk_ && at_ == other.at_; }
    bool operator!=(const Iterator& other) const { return !(*this == other); }

   private:
    const std::unique_ptr<DrawChunk>* chunk_;
    int at_;
  };

  Iterator<false> begin() { return {chunks_.data(), 0}; }
  Iterator<false> end() { return {chunks_.data() + chunks_.size(), 0}; }
  Iterator<true> begin() const { return {chunks_.data(), 0}; }
  Iterator<true> end() const { return {chunks_.data() + chunks_.size(), 0}; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Entry at position i (i < size()). Walks by index in either direction
  // cost no search.
  Entry& operator[](size_t i) {
    const size_t k = Locate(i);
    return chunks_[k]->entries[i - starts_[k]];
  }
  const Entry& operator[](size_t i) const { return const_cast<DrawEntries*>(this)->operator[](i); }

  void push_back(Entry record);
  // Takes the object's record out of the list and hands it back; null when
  // the object is not in this list.
  Entry Remove(const SceneObject* object);
  // Frees every record the predicate accepts, in order; the others keep
  // their order.
  template <class Pred>
  void RemoveIf(Pred pred) {
    std::vector<Entry> kept;
    kept.reserve(size_);
    for (Entry& e : *this) {
      if (pred(e)) {
        e.reset();
      } else {
        kept.push_back(std::move(e));
      }
    }
    Refill(std::move(kept));
  }
  // Exchanges the entries at positions i and j.
  void Swap(size_t i, size_t j);
  void clear();

  // For the tests: every chunk holds entries, the positions add up and every
  // record names its own chunk.
  bool Consistent() const;
  size_t ChunkCount() const { return chunks_.size(); }

 private:
  // The place of the chunk holding position i.
  size_t Locate(size_t i);
  void DropChunk(size_t place);
  void Refill(std::vector<Entry> records);

  std::vector<std::unique_ptr<DrawChunk>> chunks_;
  // Position of each chunk's first entry, beside the chunks rather than in
  // them: a removal shifts every later start, one pass over this array
  // instead of a visit to every later chunk.
  std::vector<size_t> starts_;
  size_t size_ = 0;
  size_t last_ = 0;  // the chunk the last look-up found
};

}  // namespace vm
