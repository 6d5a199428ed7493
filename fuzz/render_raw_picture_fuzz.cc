// Raw picture files ("VMSI") on arbitrary bytes: refuse or read, never
// crash; every pixel of a picture read is touched, and its row table walked;
// its geometry size lies within its buffer.
#include <cstddef>
#include <cstdint>

#include "render/picture.h"

static volatile uint32_t sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vm::SetDecodePixelLimit(int64_t{1} << 22);
  vm::PicturePtr picture = vm::DecodeRawPicture(data, size);
  if (!picture) return 0;
  // Readers copy the geometry size out of the buffer (a slot's thumbnail).
  if (picture->width < 0 || picture->height < 0 || picture->width > picture->buffer_width ||
      picture->height > picture->buffer_height)
    __builtin_trap();
  uint32_t sum = 0;
  for (int y = 0; y < picture->buffer_height; ++y) {
    for (int x = 0; x < picture->buffer_width; ++x) sum += picture->rows[y][x];
  }
  sink = sum;
  return 0;
}
