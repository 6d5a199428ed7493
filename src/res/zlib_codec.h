// Whole-buffer zlib-format inflation and deflation for archive entries and
// packed files (libdeflate underneath; the streams stay plain zlib format).
#pragma once

#include <cstddef>
#include <cstdint>

#include "res/engine_alloc.h"

namespace vm {

// zlib's default level, used for every stream the engine writes.
inline constexpr int kDefaultCompressionLevel = 6;

// Deflate cannot expand data by more than 1032:1, so a stream of in_size
// bytes claiming more than this is damaged; checking it first keeps a
// damaged size field from turning into a giant allocation.
constexpr bool InflatedSizePossible(uint64_t in_size, uint64_t out_size) {
  return out_size <= in_size * 1032 + 258;
}

// Inflates one zlib stream (header and checksum) that must produce exactly
// expected bytes into out. Bytes after the end of the stream are ignored.
// False for a damaged stream, one that ends early, or one that would produce
// more or fewer bytes.
bool InflateZlibExact(const uint8_t* in, size_t in_size, uint8_t* out, size_t expected);

// Compresses in_size bytes into one zlib stream at the default level, placed
// header_room bytes into a new engine buffer. False when memory runs out.
bool DeflateZlib(const uint8_t* in, size_t in_size, size_t header_room, EngineBuffer* out,
                 size_t* stream_size);

}  // namespace vm
