// Picture records: allocation with the spare rows, the row table, colour
// pictures, the copy between pictures, and the raw picture layout.
#include "render/picture.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <zlib.h>

namespace vm {
namespace {

// Builds picture records and moves their pixels. AllocatePixels takes a zero-filled buffer with
// room for the spare rows and sets the record's pointer and sizes; the caller then sets the format
// and contents, and BuildRowTable runs last, because its entries point into that buffer. Anything
// that moves the pixels must therefore drop the old rows first. The decoders' pixel limit is the
// one value shared between calls, an atomic read at each size check.
std::atomic<int64_t> g_decode_pixel_limit{kMaxPicturePixels};

void PutU16(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  (*out)[at] = static_cast<uint8_t>(v);
  (*out)[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Lowest byte first whatever the host order, at unaligned offsets too: 0xF1FC5FC3 is stored as C3
// 5F FC F1. The vector must already reach at + 4.
void PutU32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  // Each byte is widened before its shift: a plain byte promotes to int, where 0x80 << 24 would
  // run into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool PixelBuffer::Allocate(size_t pixels) {
  constexpr size_t kLine = 64;
  data_.reset();
  offset_ = 0;
  size_ = 0;
  // Keeps pixels * 4 + kLine from wrapping to a small allocation. The old memory is already gone
  // here, so a refusal leaves the buffer empty.
  if (pixels > SIZE_MAX / 8) return false;
  // A line more than asked for, to move the start onto a line and still
  // keep the allocator's zero slack behind the last pixel.
  data_ = MakeEngineBuffer(pixels * 4 + kLine);
  if (!data_) return false;
  // An address 16 bytes past a line gives 48; the outer remainder turns 64 into 0 for an address
  // already on one.
  offset_ = (kLine - reinterpret_cast<uintptr_t>(data_.get()) % kLine) % kLine;
  size_ = pixels;
  return true;
}

void SetDecodePixelLimit(int64_t pixels) { g_decode_pixel_limit.store(pixels); }
int64_t DecodePixelLimit() { return g_decode_pixel_limit.load(); }

bool DecodeSizeAllowed(int64_t width, int64_t height) {
  // The sides are bounded before they are multiplied, so the product fits 64 bits. The spare rows
  // count: at the default limit 8192 x 8190 just passes and 8192 x 8192 does not.
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         width * (height + kPictureSpareRows) <= DecodePixelLimit();
}

bool AllocatePixels(Picture* picture, int buffer_width, int buffer_height) {
  // A record that already has pixels is refused, so rows pointing into its buffer cannot be left
  // dangling. Zero sizes are accepted and still give a non-null pointer.
  if (picture == nullptr || picture->pixels != nullptr || buffer_width < 0 || buffer_height < 0) return false;
  size_t pixels = static_cast<size_t>(buffer_width) * (static_cast<size_t>(buffer_height) + kPictureSpareRows);
  if (!picture->buffer.Allocate(pixels)) return false;
  picture->pixels = picture->buffer.data();
  picture->buffer_width = buffer_width;
  picture->buffer_height = buffer_height;
  picture->width = buffer_width;
  picture->height = buffer_height;
  return true;
}

PicturePtr AllocatePicture(int buffer_width, int buffer_height) {
  auto picture = std::make_unique<Picture>();
  if (!AllocatePixels(picture.get(), buffer_width, buffer_height)) return nullptr;
  return picture;
}

uint32_t PictureFingerprint(const Picture& picture) {
  // The sizes go in first, so the same pixels in another shape give another checksum. The spare
  // rows are left out.
  const int32_t sizes[5] = {picture.format, picture.buffer_width, picture.buffer_height, picture.width, picture.height};
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(sizes), sizeof sizes);
  if (!picture.pixels || picture.buffer_width <= 0 || picture.buffer_height <= 0) return static_cast<uint32_t>(crc);
  const auto* bytes = reinterpret_cast<const Bytef*>(picture.pixels);
  size_t left = static_cast<size_t>(picture.buffer_width) * static_cast<size_t>(picture.buffer_height) * 4;
  while (left > 0) {
    // zlib takes the length as a uInt, which can be narrower than size_t, so long buffers go in
    // runs of at most 1 GiB; carrying crc along gives the same result as one run.
    const uInt n = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
    crc = crc32(crc, bytes, n);
    bytes += n;
    left -= n;
  }
  return static_cast<uint32_t>(crc);
}

PicturePtr CopyOfPicture(const Picture& source) {
  PicturePtr copy = AllocatePicture(source.buffer_width, source.buffer_height);
  if (!copy) return nullptr;
  copy->format = source.format;
  copy->width = source.width;
  copy->height = source.height;
  if (source.pixels) {
    std::memcpy(copy->pixels, source.pixels,
                static_cast<size_t>(source.buffer_width) * (source.buffer_height + kPictureSpareRows) * 4);
  }
  BuildRowTable(copy.get());
  return copy;
}

bool BuildRowTable(Picture* picture) {
  // Existing rows are not rebuilt: a caller that changes the pixel pointer has to clear them
  // first, as UnsharePixels does.
  if (picture == nullptr || picture->pixels == nullptr || !picture->rows.empty()) return false;
  const int h = picture->buffer_height;
  const size_t pitch = static_cast<size_t>(picture->buffer_width);
  // For a height of 600 this makes 2400 entries: 0 to 599 are the picture's rows, and 600 to 2399
  // all point to row 601.
  picture->rows.resize(static_cast<size_t>(h) * kRowTableFactor);
  for (int i = 0; i < h; ++i) picture->rows[i] = picture->pixels + pitch * i;
  // Reads up to three picture heights below the last row see zeros.
  uint32_t* spare = picture->pixels + pitch * (static_cast<size_t>(h) + 1);
  for (size_t i = h; i < picture->rows.size(); ++i) picture->rows[i] = spare;
  return true;
}

PicturePtr NewPicture(int width, int height, uint32_t colour, int alpha) {
  if (width < 0 || height < 0 || width > kMaxPictureSide || height > kMaxPictureSide) return nullptr;
  // 5 becomes 8, while 8 stays 8.
  const int rounded = (width + 3) & ~3;
  PicturePtr picture = AllocatePicture(rounded, height);
  if (!picture) return nullptr;
  picture->format = alpha == 255 ? kFormatColour : kFormatTranslucentColour;
  // Alpha is merged by OR, so the top byte of colour should be 0: 0xFF8040 with alpha 128 gives
  // 0x80FF8040.
  const uint32_t value = colour | static_cast<uint32_t>(alpha) << 24;
  if (value != 0) {
    uint32_t* p = picture->pixels;
    for (size_t i = 0, n = picture->buffer.size(); i < n; ++i) p[i] = value;
  }
  BuildRowTable(picture.get());
  return picture;
}

bool CopyPicture(Picture* destination, const Picture& source, int x, int y) {
  if (destination == nullptr || x < 0 || y < 0) return false;
  // Being smaller in one direction only is allowed: an 800 x 100 destination takes the top 100
  // rows of a 600 x 600 source.
  if (destination->buffer_width < source.buffer_width && destination->buffer_height < source.buffer_height) {
    return false;
  }
  if (x >= destination->buffer_width || y >= destination->buffer_height) return false;
  if (destination->pixels == nullptr || source.pixels == nullptr) return false;
  // A source 100 wide placed at x = 600 in a 640 wide buffer is cut to 40 columns. Buffer sizes
  // are used here, not the geometry sizes.
  const int w = std::min(source.buffer_width, destination->buffer_width - x);
  const int h = std::min(source.buffer_height, destination->buffer_height - y);
  for (int r = 0; r < h; ++r) {
    std::memcpy(destination->pixels + static_cast<size_t>(destination->buffer_width) * (y + r) + x,
                source.pixels + static_cast<size_t>(source.buffer_width) * r, static_cast<size_t>(w) * 4);
  }
  return true;
}

void FreePicture(PicturePtr* holder) {
  // A record over shared pixels only gives up its reference; the pixels last as long as another
  // record holds them.
  if (holder != nullptr) holder->reset();
}

bool UnsharePixels(Picture* picture) {
  if (picture == nullptr || !picture->shared_source) return true;
  PixelBuffer own;
  const size_t pixels = static_cast<size_t>(picture->buffer_width) * (picture->buffer_height + kPictureSpareRows);
  // Nothing in the record has changed yet, so a failure leaves it shared and usable.
  if (!own.Allocate(pixels)) return false;
  if (picture->pixels != nullptr) std::memcpy(own.data(), picture->pixels, pixels * 4);
  picture->buffer = std::move(own);
  picture->pixels = picture->buffer.data();
  // The old entries point into the shared pixels, and BuildRowTable refuses a table that is not
  // empty.
  picture->rows.clear();
  BuildRowTable(picture);
  // Released last: this reference may be the only thing keeping the copied pixels alive.
  picture->shared_source.reset();
  return true;
}

std::vector<uint8_t> EncodeRawPicture(const Picture& picture) {
  const size_t pixel_bytes = static_cast<size_t>(picture.buffer_width) * picture.buffer_height * 4;
  // The 26 header bytes are the 4-byte tag, the signature, a 2-byte format and four 4-byte sizes.
  // Spare rows are not stored.
  std::vector<uint8_t> out(kRawPictureHeaderSize + pixel_bytes);
  std::memcpy(out.data(), "VMSI", 4);
  PutU32(&out, 4, kRawPictureSignature);
  PutU16(&out, 8, picture.format);
  PutU32(&out, 10, static_cast<uint32_t>(picture.buffer_width));
  PutU32(&out, 14, static_cast<uint32_t>(picture.width));
  PutU32(&out, 18, static_cast<uint32_t>(picture.buffer_height));
  PutU32(&out, 22, static_cast<uint32_t>(picture.height));
  if (pixel_bytes != 0) std::memcpy(out.data() + kRawPictureHeaderSize, picture.pixels, pixel_bytes);
  return out;
}

PicturePtr DecodeRawPicture(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kRawPictureHeaderSize) return nullptr;
  if (std::memcmp(data, "VMSI", 4) != 0 || GetU32(data + 4) != kRawPictureSignature) return nullptr;
  const int32_t buffer_width = static_cast<int32_t>(GetU32(data + 10));
  const int32_t width = static_cast<int32_t>(GetU32(data + 14));
  const int32_t buffer_height = static_cast<int32_t>(GetU32(data + 18));
  const int32_t height = static_cast<int32_t>(GetU32(data + 22));
  if (buffer_width < 0 || buffer_height < 0 || buffer_width > kMaxPictureSide ||
      buffer_height > kMaxPictureSide) {
    return nullptr;
  }
  // The geometry size is read as pixels of the buffer (a thumbnail copied
  // out, a picture drawn): it never reaches past it.
  if (width < 0 || height < 0 || width > buffer_width || height > buffer_height) return nullptr;
  // Counts the spare rows as DecodeSizeAllowed does, but lets a zero size through.
  if (static_cast<int64_t>(buffer_width) * (buffer_height + kPictureSpareRows) > DecodePixelLimit()) return nullptr;
  // The file must hold every pixel its header promises.
  const uint64_t pixel_bytes = static_cast<uint64_t>(buffer_width) * static_cast<uint64_t>(buffer_height) * 4;
  // The subtraction cannot wrap, since size was checked against the header above. A 4 x 2 buffer
  // needs 32 pixel bytes, so 58 in all; extra bytes at the end are ignored.
  if (pixel_bytes > size - kRawPictureHeaderSize) return nullptr;
  PicturePtr picture = AllocatePicture(buffer_width, buffer_height);
  if (!picture) return nullptr;
  picture->format = static_cast<uint16_t>(data[8] | data[9] << 8);
  picture->width = width;
  picture->height = height;
  if (pixel_bytes != 0) std::memcpy(picture->pixels, data + kRawPictureHeaderSize, pixel_bytes);
  BuildRowTable(picture.get());
  return picture;
}

}  // namespace vm
