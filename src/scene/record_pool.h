// Fixed-size records carved from slabs: the storage of the scene's object
// records. A record is larger than what the general allocator keeps in its
// quick lists, so every one of thousands of creations would otherwise go
// through its slow path, merging the small blocks freed before it; records
// made together also lie together here, which the walks over siblings and
// draw lists read in order.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VM_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VM_POOL_ASAN 1
#endif
#endif

namespace vm {

// Under AddressSanitizer the object records come from the general
// allocator instead: its quarantine catches a use after free that a slot
// handed out again at once would hide.
#ifdef VM_POOL_ASAN
inline constexpr bool kPooledRecords = false;
#else
inline constexpr bool kPooledRecords = true;
#endif

class RecordPool {
 public:
  // Records of `size` bytes aligned to `align` (at most that of
  // std::max_align_t), `per_slab` to a slab.
  RecordPool(size_t size, size_t align, int per_slab);
  ~RecordPool();
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;

  // Uninitialised storage for one record; throws std::bad_alloc as
  // operator new does.
  void* Take();
  // Gives back storage from Take. A slab whose records are all back is
  // freed, except one kept for the next creation, so that a scene that
  // shrinks returns its memory.
  void Give(void* record);

  // Slabs held (the one kept empty included), and records out.
  size_t SlabCount() const;
  size_t LiveCount() const;

 private:
  struct Slab;
  struct Header;
  Slab* NewSlab();
  void Unlist(Slab* slab);
  void Release(Slab* slab);
  unsigned char* SlotAt(Slab* slab, int index) const;

  const size_t size_;
  const size_t stride_;   // header and record, rounded to the alignment
  const size_t offset_;   // from the slot's start to the record
  const int per_slab_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<unsigned char[]>> slabs_;
  Slab* open_ = nullptr;   // slabs with a free slot, most recently given to first
  Slab* spare_ = nullptr;  // an empty slab kept back
  size_t live_ = 0;
};

}  // namespace vm
