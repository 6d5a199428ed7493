// Windows BMP pictures from memory: uncompressed 8-bit palette, 16-, 24- and
// 32-bit pixels, bottom-up or top-down, as opaque 0xFFRRGGBB pixels.
#include <cstring>

#include "render/picture.h"

namespace vm {
namespace {

// Checks the header fields and that the pixel data fits in the buffer, then prepares a palette or
// three channel masks, and only then allocates the picture and converts it row by row. Output rows
// run top to bottom whichever way the file stores them. Every refusal before the allocation leaves
// the picture untouched.
constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER; later headers extend it
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionBitFields = 3;

uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
// Assembled byte by byte, so neither alignment nor host byte order matters. The casts keep a high
// top byte from overflowing int when shifted.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// One colour channel given by a bit mask, widened to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  static Channel Of(uint32_t mask) {
    Channel c;
    c.mask = mask;
    // A zero mask has no lowest set bit to find, so the search below would never end properly. For
    // 0x7C00 it gives shift 10 and max 31.
    if (mask == 0) return c;
    while (((mask >> c.shift) & 1) == 0) ++c.shift;
    c.max = mask >> c.shift;
    return c;
  }
  uint32_t Read(uint32_t pixel) const {
    if (max == 0) return 0;
    // 64 bits, because a wide mask times 255 overflows 32. Adding max / 2 rounds to nearest: 16 of
    // 31 gives 4095 / 31 = 132.
    uint64_t v = (pixel & mask) >> shift;
    return static_cast<uint32_t>((v * 255 + max / 2) / max);
  }
};

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, Picture* picture) {
  if (data == nullptr || picture == nullptr || picture->pixels != nullptr) return false;
  // With 54 bytes assured, the fixed header fields below can be read without further checks.
  if (size < kFileHeaderSize + kInfoHeaderSize || data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t pixel_offset = U32(data + 10);
  const uint32_t header_size = U32(data + 14);
  const int32_t width = static_cast<int32_t>(U32(data + 18));
  const int32_t stored_height = static_cast<int32_t>(U32(data + 22));
  const uint32_t bits = U16(data + 28);
  const uint32_t compression = U32(data + 30);
  if (header_size < kInfoHeaderSize) return false;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (compression != kCompressionNone && !(compression == kCompressionBitFields && (bits == 16 || bits == 32))) {
    return false;  // run-length coded pictures are not read
  }
  // A negative height marks rows stored top-down.
  const bool top_down = stored_height < 0;
  // Widened before negating, since the lowest 32-bit value has no positive counterpart.
  const int64_t height = top_down ? -static_cast<int64_t>(stored_height) : stored_height;
  if (!DecodeSizeAllowed(width, height)) return false;

  // Rows are padded to four bytes: three 24-bit pixels take 9 bytes but a stride of 12. The last
  // row may lack its padding, so only its 9 bytes are required.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  const uint64_t last_row_bytes = (static_cast<uint64_t>(width) * bits + 7) / 8;
  // The offset is tested first, so the subtraction cannot wrap.
  if (pixel_offset > size || (static_cast<uint64_t>(height) - 1) * stride + last_row_bytes > size - pixel_offset) {
    return false;  // the file ends before its pixels do
  }

  uint32_t palette[256];
  if (bits == 8) {
    // The palette follows the info header: blue, green, red, reserved.
    const uint64_t palette_offset = kFileHeaderSize + uint64_t{header_size};
    for (int i = 0; i < 256; ++i) {
      uint64_t at = palette_offset + 4 * static_cast<uint64_t>(i);
      palette[i] = 0xFF000000u;
      // Entries beyond the data stay opaque black, so every index byte finds a defined colour.
      if (at + 3 <= size) {
        palette[i] |= static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 1]) << 8 | data[at];
      }
    }
  }
  Channel red, green, blue;
  if (bits == 16 || bits == 32) {
    if (compression == kCompressionBitFields) {
      // The three masks occupy bytes 54 to 65, directly after the first 40 header bytes.
      if (size < kFileHeaderSize + kInfoHeaderSize + 12) return false;
      red = Channel::Of(U32(data + 54));
      green = Channel::Of(U32(data + 58));
      blue = Channel::Of(U32(data + 62));
    } else if (bits == 16) {
      red = Channel::Of(0x7C00);
      green = Channel::Of(0x03E0);
      blue = Channel::Of(0x001F);
    } else {
      red = Channel::Of(0xFF0000);
      green = Channel::Of(0x00FF00);
      blue = Channel::Of(0x0000FF);
    }
  }

  if (!AllocatePixels(picture, width, static_cast<int>(height))) return false;
  for (int64_t y = 0; y < height; ++y) {
    // In a bottom-up file of height 4, output row 0 comes from stored row 3.
    const uint8_t* in = data + pixel_offset + stride * static_cast<uint64_t>(top_down ? y : height - 1 - y);
    uint32_t* out = picture->pixels + static_cast<size_t>(width) * static_cast<size_t>(y);
    for (int32_t x = 0; x < width; ++x) {
      switch (bits) {
        case 8: out[x] = palette[in[x]]; break;
        case 24:
          out[x] = 0xFF000000u | static_cast<uint32_t>(in[3 * x + 2]) << 16 |
                   static_cast<uint32_t>(in[3 * x + 1]) << 8 | in[3 * x];
          break;
        default: {
          uint32_t v = bits == 16 ? U16(in + 2 * x) : U32(in + 4 * x);
          // Alpha is forced to 0xFF, so bits outside the three masks have no effect.
          out[x] = 0xFF000000u | red.Read(v) << 16 | green.Read(v) << 8 | blue.Read(v);
          break;
        }
      }
    }
  }
  picture->format = kFormatBmp;
  return true;
}

}  // namespace vm
