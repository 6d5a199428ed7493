// PackedFile ("VMSF"): the compressed, partly substituted wrapper in which
// the engine stores its own files. FileObject's Wrap and Unwrap, and the
// loose-file Load, go through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "res/engine_alloc.h"

namespace vm {

inline constexpr char kPackedMagic[4] = {'V', 'M', 'S', 'F'};
inline constexpr size_t kPackedHeaderSize = 16;

// The substitution key for a path in the form a FileObject holds it
// (normalised): the low 8 bits of FileKey of the part after the last `/`
// or `\`.
uint8_t PackedFileKey(std::string_view path);

// Wraps size bytes into a new buffer: header (magic, full length, 1, 1) and
// one zlib stream whose first min(length, 4096) bytes are substituted.
bool WrapPacked(const uint8_t* data, size_t size, uint8_t key, EngineBuffer* out, uint32_t* out_size);

enum class UnwrapResult {
  kNotPacked,  // shorter than a header or without the magic: plain data
  kUnwrapped,
  kDamaged,    // carries the magic but does not restore (wrong key, damage)
};
// Unwraps into a new buffer of full length + 1 bytes. data is worked on in
// place but is always left as it was.
UnwrapResult UnwrapPacked(uint8_t* data, size_t size, uint8_t key, EngineBuffer* out, uint32_t* out_size);

}  // namespace vm
