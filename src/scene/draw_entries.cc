// The chunked entries of a draw list.
#include "scene/draw_entries.h"

#include <algorithm>
#include <utility>

#include "scene/scene_object.h"

namespace vm {

// Keeps owned records in drawing order across chunks of up to 64, so that look-ups by position and
// deletes both stay cheap. Three things have to agree after every change: a chunk's place, its
// start position in starts_, and the draw_chunk pointer of each record it holds. Look-ups go by
// starts_ and the remembered last_, while removal goes by draw_chunk, so an edit that updates one
// and not the others breaks them.
DrawEntries::DrawEntries() = default;
DrawEntries::~DrawEntries() { clear(); }

size_t DrawEntries::Locate(size_t i) {
  // Walks by index stay in the chunk of the last look-up or step to its
  // neighbour; anything else is a search by the chunks' first positions.
  const size_t n = chunks_.size();
  if (last_ < n) {
    const size_t end = last_ + 1 < n ? starts_[last_ + 1] : size_;
    if (i >= starts_[last_]) {
      if (i < end) return last_;
      if (last_ + 1 < n && i < (last_ + 2 < n ? starts_[last_ + 2] : size_)) return ++last_;
    } else if (last_ > 0 && i >= starts_[last_ - 1]) {
      return --last_;
    }
  }
  // With starts 0, 64 and 128, position 100 finds the 128 at index 2, so the chunk is 1. i must be
  // below size_: on an empty list the subtraction would wrap.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), i);
  last_ = static_cast<size_t>(it - starts_.begin()) - 1;
  return last_;
}

void DrawEntries::push_back(Entry record) {
  if (chunks_.empty() || chunks_.back()->count == DrawChunk::kCapacity) {
    auto c = std::make_unique<DrawChunk>();
    c->place = chunks_.size();
    chunks_.push_back(std::move(c));
    starts_.push_back(size_);
  }
  DrawChunk* c = chunks_.back().get();
  record->draw_chunk = c;
  c->entries[c->count++] = std::move(record);
  ++size_;
}

void DrawEntries::DropChunk(size_t place) {
  chunks_.erase(chunks_.begin() + static_cast<ptrdiff_t>(place));
  starts_.erase(starts_.begin() + static_cast<ptrdiff_t>(place));
  for (size_t k = place; k < chunks_.size(); ++k) chunks_[k]->place = k;
  // The remembered index may name the dropped chunk or one that has shifted.
  last_ = 0;
}

DrawEntries::Entry DrawEntries::Remove(const SceneObject* object) {
  DrawChunk* c = object ? object->draw_chunk : nullptr;
  // An object of another list has a chunk too, so it must be the very chunk this list holds at
  // that place.
  if (!c || c->place >= chunks_.size() || chunks_[c->place].get() != c) return nullptr;
  int at = 0;
  while (at < c->count && c->entries[at].get() != object) ++at;
  if (at == c->count) return nullptr;
  Entry out = std::move(c->entries[at]);
  out->draw_chunk = nullptr;
  // Closing the gap leaves the slot past the new count null, as Consistent expects.
  std::move(c->entries + at + 1, c->entries + c->count, c->entries + at);
  --c->count;
  --size_;
  for (size_t k = c->place + 1, n = starts_.size(); k < n; ++k) --starts_[k];
  if (c->count == 0) {
    DropChunk(c->place);
    return out;
  }
  // Neighbours that fit in half a chunk together become one, so that many
  // deletes leave no trail of nearly empty chunks for the walks.
  auto merge = [this](DrawChunk* into, DrawChunk* from) {
    for (int j = 0; j < from->count; ++j) {
      from->entries[j]->draw_chunk = into;
      into->entries[into->count++] = std::move(from->entries[j]);
    }
    from->count = 0;
    // Destroys from and removes its start. The start of into stays right because from is its
    // right-hand neighbour in both uses.
    DropChunk(from->place);
  };
  const size_t p = c->place;
  // The limit is 32 entries: chunks of 20 and 12 merge, chunks of 20 and 13 do not.
  if (p + 1 < chunks_.size() && c->count + chunks_[p + 1]->count <= DrawChunk::kCapacity / 2) {
    merge(c, chunks_[p + 1].get());
  } else if (p > 0 && chunks_[p - 1]->count + c->count <= DrawChunk::kCapacity / 2) {
    merge(chunks_[p - 1].get(), c);
  }
  return out;
}

void DrawEntries::Swap(size_t i, size_t j) {
  DrawChunk* ci = chunks_[Locate(i)].get();
  Entry& a = ci->entries[i - starts_[ci->place]];
  DrawChunk* cj = chunks_[Locate(j)].get();
  Entry& b = cj->entries[j - starts_[cj->place]];
  std::swap(a, b);
  // The records may have changed chunks, so their back pointers follow. Otherwise Remove would
  // search the wrong chunk and return null.
  a->draw_chunk = ci;
  b->draw_chunk = cj;
}

void DrawEntries::Refill(std::vector<Entry> records) {
  clear();
  for (Entry& r : records) push_back(std::move(r));
}

void DrawEntries::clear() {
  // Freed in drawing order, as a flat list frees them.
  for (auto& c : chunks_) {
    // Without this the elements of the array would be destroyed from last to first.
    for (int j = 0; j < c->count; ++j) c->entries[j].reset();
  }
  chunks_.clear();
  starts_.clear();
  size_ = 0;
  last_ = 0;
}

bool DrawEntries::Consistent() const {
  if (starts_.size() != chunks_.size()) return false;
  size_t position = 0;
  for (size_t k = 0; k < chunks_.size(); ++k) {
    const DrawChunk& c = *chunks_[k];
    if (c.place != k || starts_[k] != position || c.count <= 0 || c.count > DrawChunk::kCapacity) return false;
    for (int j = 0; j < c.count; ++j) {
      if (!c.entries[j] || c.entries[j]->draw_chunk != &c) return false;
    }
    for (int j = c.count; j < DrawChunk::kCapacity; ++j) {
      if (c.entries[j]) return false;
    }
    position += static_cast<size_t>(c.count);
  }
  return position == size_;
}

}  // namespace vm
