// Slabs of fixed-size records with a free list in each.
#include "scene/record_pool.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#ifdef VM_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define VM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
// The casts to void use the arguments, so they raise no unused warnings in builds without the
// sanitizer.
#define VM_POISON(p, n) ((void)(p), (void)(n))
#define VM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vm {

// Before each record: the slab it belongs to and, while it is free, the
// next free slot of that slab.
struct RecordPool::Header {
  // Written when the slot is first handed out and kept while it is free; Give finds the slab
  // through it.
  Slab* slab;
  Header* next_free;
};

struct RecordPool::Slab {
  Slab* prev;
  Slab* next;
  Header* free;   // slots given back
  int used;       // slots handed out at least once (the rest were never touched)
  int live;
  bool listed;    // in the open list
  size_t place;   // in slabs_
};

namespace {

// Works for any nonzero alignment, not just powers of two: 40 aligned to 16 gives 48.
size_t RoundUp(size_t n, size_t align) { return (n + align - 1) / align * align; }

constexpr size_t kSlabAlign = alignof(std::max_align_t);

}  // namespace

// With a 16-byte header, records of 100 bytes aligned to 16 start 16 bytes into the slot, and
// slots are 128 bytes apart, so every record stays aligned.
RecordPool::RecordPool(size_t size, size_t align, int per_slab)
    : size_(size - 0),
      stride_(RoundUp(RoundUp(sizeof(Header), std::max(align, alignof(Header))) + size,
                      std::max(align, alignof(Header)))),
      offset_(RoundUp(sizeof(Header), std::max(align, alignof(Header)))),
      per_slab_(std::max(per_slab, 1)) {}

RecordPool::~RecordPool() = default;

unsigned char* RecordPool::SlotAt(Slab* slab, int index) const {
  return reinterpret_cast<unsigned char*>(slab) + RoundUp(sizeof(Slab), kSlabAlign) +
         static_cast<size_t>(index) * stride_;
}

RecordPool::Slab* RecordPool::NewSlab() {
  const size_t bytes = RoundUp(sizeof(Slab), kSlabAlign) + static_cast<size_t>(per_slab_) * stride_;
  // The records are constructed by their users: nothing to clear here.
  auto storage = std::make_unique_for_overwrite<unsigned char[]>(bytes);
  // The slab's own data sits at the front of its storage. Its place is read before the push_back
  // below, so it equals the index it is about to get.
  Slab* slab = std::construct_at(reinterpret_cast<Slab*>(storage.get()),
                                 Slab{nullptr, nullptr, nullptr, 0, 0, false, slabs_.size()});
  VM_POISON(SlotAt(slab, 0), static_cast<size_t>(per_slab_) * stride_);
  slabs_.push_back(std::move(storage));
  return slab;
}

void RecordPool::Unlist(Slab* slab) {
  if (!slab->listed) return;
  if (slab->prev) {
    slab->prev->next = slab->next;
  } else {
    open_ = slab->next;
  }
  if (slab->next) slab->next->prev = slab->prev;
  slab->prev = slab->next = nullptr;
  slab->listed = false;
}

// The slab must be off the open list already, since its memory goes here. The last slab moves into
// the gap and has its place corrected, which avoids shifting the vector.
void RecordPool::Release(Slab* slab) {
  const size_t place = slab->place;
  VM_UNPOISON(SlotAt(slab, 0), static_cast<size_t>(per_slab_) * stride_);
  if (place + 1 != slabs_.size()) {
    std::swap(slabs_[place], slabs_.back());
    reinterpret_cast<Slab*>(slabs_[place].get())->place = place;
  }
  slabs_.pop_back();
}

// Looks first in an open slab, then takes the spare, and only then allocates. Within a slab,
// returned slots go before untouched ones.
void* RecordPool::Take() {
  std::lock_guard lock(mutex_);
  Slab* slab = open_;
  if (!slab) {
    if (spare_) {
      slab = spare_;
      spare_ = nullptr;
    } else {
      slab = NewSlab();
    }
    slab->listed = true;
    slab->prev = nullptr;
    slab->next = open_;
    if (open_) open_->prev = slab;
    open_ = slab;
  }
  Header* header;
  if (slab->free) {
    header = slab->free;
    VM_UNPOISON(header, sizeof(Header));
    slab->free = header->next_free;
  } else {
    header = reinterpret_cast<Header*>(SlotAt(slab, slab->used++));
    VM_UNPOISON(header, sizeof(Header));
    header->slab = slab;
  }
  header->next_free = nullptr;
  // A full slab leaves the list at once, so whatever open_ points to has a slot to give.
  if (++slab->live == per_slab_) Unlist(slab);
  ++live_;
  unsigned char* record = reinterpret_cast<unsigned char*>(header) + offset_;
  VM_UNPOISON(record, size_);
  return record;
}

void RecordPool::Give(void* record) {
  if (!record) return;
  std::lock_guard lock(mutex_);
  // Steps back from the record to its header, so the pointer must be exactly one that Take of this
  // pool returned.
  auto* header = reinterpret_cast<Header*>(static_cast<unsigned char*>(record) - offset_);
  Slab* slab = header->slab;
  VM_POISON(record, size_);
  header->next_free = slab->free;
  slab->free = header;
  --live_;
  if (--slab->live == 0) {
    // Unlisted before it is released or kept, so open_ never leads to a freed slab or to the
    // spare.
    Unlist(slab);
    if (spare_) {
      Release(slab);
    } else {
      // Reset to look new: the next records are again laid out in address order, and Take rewrites
      // each header as it goes.
      slab->free = nullptr;
      slab->used = 0;
      VM_POISON(SlotAt(slab, 0), static_cast<size_t>(per_slab_) * stride_);
      spare_ = slab;
    }
    return;
  }
  // It was full until now; with a free slot it returns to the front of the list and serves the
  // next Take.
  if (!slab->listed) {
    slab->listed = true;
    slab->prev = nullptr;
    slab->next = open_;
    if (open_) open_->prev = slab;
    open_ = slab;
  }
}

size_t RecordPool::SlabCount() const {
  std::lock_guard lock(mutex_);
  return slabs_.size();
}

size_t RecordPool::LiveCount() const {
  std::lock_guard lock(mutex_);
  return live_;
}

}  // namespace vm
