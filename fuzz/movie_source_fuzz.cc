// Movie container and decoders on arbitrary bytes: refuse, or decode and
// convert frames (both layouts), seek back and decode again, take the audio
// track; never crash, hang or leak. Every converted pixel is read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "movie/movie_source.h"

namespace {

volatile uint32_t sink;

// Frames of larger movies are decoded too, just not fuzzed at full size.
constexpr int64_t kMaxFuzzPixels = 1 << 20;
constexpr int kMaxFrames = 24;

class SummingSink final : public vm::MovieAudioSink {
 public:
  void Write(const int16_t* frames, int count) override {
    uint32_t sum = 0;
    for (int i = 0; i < 2 * count; ++i) sum += static_cast<uint16_t>(frames[i]);
    sink = sink + sum;
  }
};

void DecodeSome(vm::MovieSource& source, int frames) {
  const int w = source.output_width(), h = source.output_height();
  std::vector<uint32_t> pixels(vm::MovieFrameBufferPixels(w, h));
  for (int i = 0; i < frames; ++i) {
    int64_t time = 0;
    if (source.NextFrame(pixels.data(), w, &time, nullptr) != vm::MovieSource::Result::kFrame) return;
    uint32_t sum = static_cast<uint32_t>(time);
    for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) sum += pixels[p];
    sink = sum;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input's length picks the layout and whether the sound is decoded,
  // so that every byte is the container's and real movies are seeds as
  // they are.
  const vm::MovieLayout layout = (size & 1) ? vm::MovieLayout::kAlphaMask : vm::MovieLayout::kOpaque;
  const bool audio = (size & 2) != 0;
  auto source = vm::MovieSource::Open(vm::MovieMemoryInput(data, size), layout, "", nullptr);
  if (!source) return 0;
  if (int64_t{source->picture_width()} * source->picture_height() > kMaxFuzzPixels) return 0;
  SummingSink sound;
  if (audio) source->SetAudioSink(&sound);
  DecodeSome(*source, kMaxFrames);
  if (source->Seek(0)) DecodeSome(*source, 2);
  // A scaled output, as the full-window movie asks for.
  if (source->SetOutputSize(64, 48) && source->Seek(source->duration_ms() / 2)) DecodeSome(*source, 2);
  return 0;
}
