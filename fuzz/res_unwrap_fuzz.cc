// Fuzzes Unwrap of packed files: any input either unwraps to exactly its
// full length or is refused with the input left unchanged; and wrapping any
// data unwraps back to it.
//
// Input: the key byte, then the file.
#include <cstdint>
#include <cstring>
#include <vector>

#include "res/engine_alloc.h"
#include "res/packed_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t key = data[0];
  const uint8_t* file = data + 1;
  const size_t file_size = size - 1;

  std::vector<uint8_t> copy(file, file + file_size);
  vm::EngineBuffer out;
  uint32_t out_size = 0;
  const vm::UnwrapResult result = vm::UnwrapPacked(copy.data(), copy.size(), key, &out, &out_size);
  if (copy != std::vector<uint8_t>(file, file + file_size)) __builtin_trap();
  if (result == vm::UnwrapResult::kUnwrapped) {
    uint32_t full;
    std::memcpy(&full, file + 4, 4);
    if (out_size != full || out[out_size] != 0) __builtin_trap();
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < out_size; ++i) sink = sink ^ out[i];
  } else if (out) {
    __builtin_trap();
  }

  if (file_size <= 64 * 1024) {
    vm::EngineBuffer wrapped;
    uint32_t wrapped_size = 0;
    if (!vm::WrapPacked(file, file_size, key, &wrapped, &wrapped_size)) __builtin_trap();
    vm::EngineBuffer back;
    uint32_t back_size = 0;
    if (vm::UnwrapPacked(wrapped.get(), wrapped_size, key, &back, &back_size) != vm::UnwrapResult::kUnwrapped ||
        back_size != file_size || (file_size != 0 && std::memcmp(back.get(), file, file_size) != 0)) {
      __builtin_trap();
    }
  }
  return 0;
}
