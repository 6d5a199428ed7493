// The WAVE reader on arbitrary bytes: the header scan refuses or finds a
// layout, and a file that opens decodes to its end without reading past
// the length it told.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sound/sound_file.h"

static volatile uint32_t sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto source = vm::MemorySoundSource(data, size);
  vm::WaveLayout layout;
  std::string why;
  if (!vm::ParseWaveHeader(*source, &layout, &why)) return 0;
  if (layout.format.block_align <= 0) std::abort();
  auto decoder = vm::OpenSoundDecoder(vm::MemorySoundSource(data, size), &why);
  if (!decoder) return 0;
  uint8_t buffer[4096];
  uint64_t total = 0;
  uint32_t sum = 0;
  for (size_t n; (n = decoder->Read(buffer, sizeof buffer)) > 0;) {
    total += n;
    for (size_t i = 0; i < n; ++i) sum += buffer[i];
  }
  if (total != decoder->data_length()) std::abort();
  sink = sum;
  return 0;
}
