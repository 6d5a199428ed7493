// The zero-filling allocator behind every whole-file buffer.
#include "res/engine_alloc.h"

#include <cstdlib>

namespace vm {

namespace {
constexpr size_t kAllocationGrain = 64;
}

uint8_t* EngineAllocate(size_t n) {
  if (n > SIZE_MAX - 2 * kAllocationGrain) return nullptr;
  const size_t bytes = ((n + kAllocationGrain - 1) & ~(kAllocationGrain - 1)) + kAllocationGrain;
  return static_cast<uint8_t*>(std::calloc(1, bytes));
}

void EngineFree(void* p) { std::free(p); }

}  // namespace vm
