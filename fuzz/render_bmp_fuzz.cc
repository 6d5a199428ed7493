// BMP decoder on arbitrary bytes: refuse or decode, never crash or leak;
// every pixel of a decoded picture is read.
#include <cstddef>
#include <cstdint>

#include "render/picture.h"

static volatile uint32_t sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vm::SetDecodePixelLimit(int64_t{1} << 22);
  vm::Picture picture;
  if (!vm::DecodeBmp(data, size, &picture)) return 0;
  uint32_t sum = 0;
  for (size_t i = 0; i < static_cast<size_t>(picture.buffer_width) * picture.buffer_height; ++i) sum += picture.pixels[i];
  sink = sum;
  return 0;
}
