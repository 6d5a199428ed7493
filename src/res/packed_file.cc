// Wrapping and unwrapping packed files.
#include "res/packed_file.h"

#include <algorithm>
#include <cstring>

#include "res/scramble.h"
#include "res/zlib_codec.h"
#include "core/little_endian.h"

namespace vm {

// Packs plain bytes into a 16-byte header followed by a partly substituted zlib stream, and takes
// them out again. WrapPacked compresses first and substitutes last, so UnwrapPacked has to restore
// the substituted span before it can inflate. Both need the same one-byte key, which PackedFileKey
// takes from the base name alone: moving a file to another folder keeps its key, while renaming it
// may change it. The output arguments are assigned only on success.
uint8_t PackedFileKey(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return static_cast<uint8_t>(FileKey(base));
}

bool WrapPacked(const uint8_t* data, size_t size, uint8_t key, EngineBuffer* out, uint32_t* out_size) {
  if (data == nullptr && size != 0) return false;
  if (size > UINT32_MAX) return false;
  // Empty input may come with a null pointer, so the compressor gets a real address with length 0.
  static const uint8_t kNothing = 0;
  EngineBuffer buffer;
  size_t stream = 0;
  if (!DeflateZlib(data != nullptr ? data : &kNothing, size, kPackedHeaderSize, &buffer, &stream) || stream == 0) {
    return false;
  }
  if (stream > UINT32_MAX - kPackedHeaderSize) return false;
  std::memcpy(buffer.get(), kPackedMagic, 4);
  WriteLe32(buffer.get() + 4, static_cast<uint32_t>(size));
  WriteLe32(buffer.get() + 8, 1);
  WriteLe32(buffer.get() + 12, 1);
  SubstitutePacked(buffer.get() + kPackedHeaderSize, std::min<size_t>(stream, kScrambleSpan), key);
  *out = std::move(buffer);
  *out_size = static_cast<uint32_t>(stream + kPackedHeaderSize);
  return true;
}

UnwrapResult UnwrapPacked(uint8_t* data, size_t size, uint8_t key, EngineBuffer* out, uint32_t* out_size) {
  if (data == nullptr || size < kPackedHeaderSize || std::memcmp(data, kPackedMagic, 4) != 0) {
    return UnwrapResult::kNotPacked;
  }
  const uint32_t full = ReadLe32(data + 4);
  const bool substituted = ReadLe32(data + 8) != 0;
  const bool compressed = ReadLe32(data + 12) != 0;
  uint8_t* payload = data + kPackedHeaderSize;
  const size_t payload_size = size - kPackedHeaderSize;
  // The engine only writes both words as 1. Uncompressed, the payload is
  // the data itself and must be exactly the full length.
  if (compressed ? !InflatedSizePossible(payload_size, full) : payload_size != full) return UnwrapResult::kDamaged;
  // Widening before the addition keeps a full length of 0xFFFFFFFF from wrapping to 0 where size_t
  // has 64 bits.
  EngineBuffer buffer = MakeEngineBuffer(size_t{full} + 1);
  if (!buffer) return UnwrapResult::kDamaged;
  // A 5000-byte payload has 4096 bytes restored, a 300-byte one all 300; a zero span turns both
  // substitution calls into no-ops.
  const size_t restored = substituted ? std::min<size_t>(payload_size, kScrambleSpan) : 0;
  RestorePacked(payload, restored, key);
  bool ok = true;
  if (compressed) {
    ok = InflateZlibExact(payload, payload_size, buffer.get(), full);
  } else if (full != 0) {
    std::memcpy(buffer.get(), payload, full);
  }
  // Runs before ok is tested, so a failed inflate also leaves the caller's bytes unchanged.
  SubstitutePacked(payload, restored, key);  // the input stays as it was
  if (!ok) return UnwrapResult::kDamaged;
  *out = std::move(buffer);
  *out_size = full;
  return UnwrapResult::kUnwrapped;
}

}  // namespace vm
