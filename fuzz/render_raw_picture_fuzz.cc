// Raw picture files ("VMSI") on arbitrary bytes: refuse or read, never
// crash; every pixel of a picture read is touched, and its row table walked.
#include <cstddef>
#include <cstdint>

#include "render/picture.h"

static volatile uint32_t sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vm::SetDecodePixelLimit(int64_t{1} << 22);
  vm::PicturePtr picture = vm::DecodeRawPicture(data, size);
  if (!picture) return 0;
  uint32_t sum = 0;
  for (int y = 0; y < picture->buffer_height; ++y) {
    for (int x = 0; x < picture->buffer_width; ++x) sum += picture->rows[y][x];
  }
  sink = sum;
  return 0;
}
