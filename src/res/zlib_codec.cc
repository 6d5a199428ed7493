// zlib-format streams through libdeflate, one decompressor kept per thread.
#include "res/zlib_codec.h"

#include <libdeflate.h>

#include <memory>

namespace vm {

namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_decompressor* ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

}  // namespace

bool InflateZlibExact(const uint8_t* in, size_t in_size, uint8_t* out, size_t expected) {
  if (!InflatedSizePossible(in_size, expected)) return false;
  libdeflate_decompressor* d = ThreadDecompressor();
  if (d == nullptr) return false;
  // A null actual-size pointer makes libdeflate insist on exactly `expected`.
  return libdeflate_zlib_decompress(d, in, in_size, out, expected, nullptr) == LIBDEFLATE_SUCCESS;
}

bool DeflateZlib(const uint8_t* in, size_t in_size, size_t header_room, EngineBuffer* out,
                 size_t* stream_size) {
  // The compressor holds large tables; packing is rare, so it is not kept.
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(
      libdeflate_alloc_compressor(kDefaultCompressionLevel));
  if (!c) return false;
  const size_t bound = libdeflate_zlib_compress_bound(c.get(), in_size);
  EngineBuffer buffer = MakeEngineBuffer(header_room + bound);
  if (!buffer) return false;
  const size_t n = libdeflate_zlib_compress(c.get(), in, in_size, buffer.get() + header_room, bound);
  if (n == 0) return false;
  *out = std::move(buffer);
  *stream_size = n;
  return true;
}

}  // namespace vm
