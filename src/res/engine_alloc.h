// The engine's zero-filling heap allocator: every buffer it hands out is
// rounded up and padded so that at least one zero byte follows the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vm {

// n bytes asked for take ((n + 63) rounded down to a multiple of 64) + 64
// bytes, all zero. Null when memory runs out or n is absurdly large.
uint8_t* EngineAllocate(size_t n);
void EngineFree(void* p);

struct EngineFreeDeleter {
  void operator()(uint8_t* p) const { EngineFree(p); }
};
using EngineBuffer = std::unique_ptr<uint8_t[], EngineFreeDeleter>;

inline EngineBuffer MakeEngineBuffer(size_t n) { return EngineBuffer(EngineAllocate(n)); }

}  // namespace vm
