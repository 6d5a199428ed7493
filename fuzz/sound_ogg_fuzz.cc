// The Ogg Vorbis path (and the WAVE fallback) over damaged files: open,
// decode to the end, seek into the middle and decode again; refuse or
// play, never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sound/sound_file.h"

static volatile uint32_t sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  auto decoder = vm::OpenSoundDecoder(vm::MemorySoundSource(data, size), &why);
  if (!decoder) return 0;
  uint8_t buffer[8192];
  uint32_t sum = 0;
  uint64_t total = 0;
  // A damaged stream may claim far more than it holds: read a bounded amount.
  const uint64_t limit = 8ull << 20;
  for (size_t n; total < limit && (n = decoder->Read(buffer, sizeof buffer)) > 0;) {
    total += n;
    sum += buffer[0] + buffer[n - 1];
  }
  const uint64_t align = static_cast<uint64_t>(decoder->format().block_align);
  if (decoder->Seek(decoder->data_length() / 2 / align * align)) {
    for (int i = 0; i < 16 && decoder->Read(buffer, sizeof buffer) > 0; ++i) sum += buffer[0];
  }
  sink = sum;
  return 0;
}
