// Picture: a 32-bit pixel buffer (0xAARRGGBB, blue first in memory) with two
// zero rows behind it, a row table and a format code; the constructors, the
// copy between pictures, and the loaders of picture files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "res/engine_alloc.h"

namespace vm {

struct AddedPixels;  // compose.cc

// Format codes. Only bit 0x100 (the pixels carry their own alpha) and code 4
// (a plain colour fill, drawn with its first pixel) matter for drawing.
enum : uint16_t {
  kFormatJpeg = 1,
  kFormatBmp = 2,
  kFormatColour = 4,            // NewPicture with alpha 255
  kFormatFilterEffect = 5,      // colour-filter effects draw into it
  kFormatCapture = 19,          // screen captures and the "VIDEO" snapshot
  kFormatPng = 257,
  kFormatFrame = 258,           // CreateFrame
  kFormatTranslucentColour = 259,  // NewPicture with alpha below 255
  kFormatComposite = 276,       // SetComposite
};
inline constexpr uint16_t kFormatAlphaBit = 0x100;

// Sizes beyond this do not fit the 16.16 picture coordinates of the span
// tables; decoders refuse them.
inline constexpr int kMaxPictureSide = 32767;
// Decoders also refuse pictures of more pixels than this (256 MiB of them).
inline constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;
// Rows behind the picture that stay zero (bilinear reads one row beyond).
inline constexpr int kPictureSpareRows = 2;
// The row table has this many entries per picture row; entries past the
// last row all point to the second spare row.
inline constexpr int kRowTableFactor = 4;

// Zero-filled pixel memory from the engine allocator, whose slack (at least
// 64 bytes) lets a bilinear read one pixel past the end still see zero and
// the vector fetches read a few pixels ahead. The pixels start on a cache
// line, so that no vector load of a row that starts there splits a line.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  bool Allocate(size_t pixels);
  uint32_t* data() const { return reinterpret_cast<uint32_t*>(data_.get() + offset_); }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  EngineBuffer data_;
  size_t offset_ = 0;  // bytes from the allocation to the first pixel
  size_t size_ = 0;
};

struct Picture {
  uint16_t format = 0;
  int32_t buffer_width = 0;   // pixels per buffer row (row pitch / 4)
  int32_t buffer_height = 0;
  int32_t width = 0;          // size used for geometry
  int32_t height = 0;
  int32_t shade_code = 0;     // SetShade filter in force, 0 for none
  int32_t tone_code = 0;      // SetTone filter in force, 0 for none
  uint32_t* pixels = nullptr;  // first pixel; buffer_height + 2 rows
  std::vector<uint32_t*> rows;  // kRowTableFactor x buffer_height entries
  std::unique_ptr<Picture> unfiltered;  // kept while a shade or tone filter is applied
  PixelBuffer buffer;
  // Set when the pixels belong to a decoded picture shared with the other
  // loads of the same file (LoadSharedPicture): they are read-only then, and
  // UnsharePixels gives the record pixels of its own before anything writes.
  std::shared_ptr<const Picture> shared_source;
  // For pixels that never change (a shared decoding): what the additive and
  // subtractive routines add or take away at each pixel, worked out at the
  // first such draw; one table per pairing of the pixels (see compose.cc).
  mutable std::shared_ptr<const AddedPixels> added[2];

  bool HasOwnAlpha() const { return (format & kFormatAlphaBit) != 0; }
  bool SharesPixels() const { return shared_source != nullptr; }
};

using PicturePtr = std::unique_ptr<Picture>;

// A record with a zero-filled buffer of buffer_width x (buffer_height + 2)
// pixels and no row table yet; none for negative sizes or no memory.
PicturePtr AllocatePicture(int buffer_width, int buffer_height);
// The same for a record that has no buffer yet (the decoders' empty picture).
bool AllocatePixels(Picture* picture, int buffer_width, int buffer_height);
// Builds the row table once; false when the picture has one already or has
// no pixels.
bool BuildRowTable(Picture* picture);
// A copy of the picture's pixels (spare rows included), format and sizes,
// with a buffer and row table of its own; the filter codes are not copied.
PicturePtr CopyOfPicture(const Picture& source);
// A checksum of the picture's sizes, format and pixels: two pictures with
// the same one hold (all but certainly) the same picture.
uint32_t PictureFingerprint(const Picture& picture);

// A picture of the colour: width rounded up to a multiple of 4 for both the
// buffer and the geometry, format 4 for alpha 255 else 259; the whole buffer,
// spare rows included, holds colour | alpha << 24 when that is not 0.
PicturePtr NewPicture(int width, int height, uint32_t colour, int alpha);

// Copies the source rows into the destination at (x, y), cut at the
// destination's edges. Refused when the destination is both narrower and
// lower than the source, or (x, y) lies outside it.
bool CopyPicture(Picture* destination, const Picture& source, int x, int y);

// Frees the unfiltered copy, the rows and the pixels, then the record, and
// empties the holder; nothing happens for an empty holder.
void FreePicture(PicturePtr* holder);

// Copies shared pixels into a buffer of the record's own (same pixels, same
// record); true at once for pixels the record owns, false without memory.
bool UnsharePixels(Picture* picture);

// Loads a picture by name: "SCREEN", "VIDEO", a raw picture file, or a JPEG,
// PNG or BMP file (recognised by content). Names starting with "file:" skip
// the current-path prefix. Holds the picture-load lock throughout.
PicturePtr LoadPicture(const std::string& name);
// The same picture for a file, but decoded once while any record of it is
// alive: the record shows pixels shared with the other loads of the same
// file content (read-only, see UnsharePixels). "SCREEN" and "VIDEO" are
// loaded afresh each time.
PicturePtr LoadSharedPicture(const std::string& name);

// Decoders over a whole file in memory. Each fills an empty picture (no
// buffer yet) and builds no row table; false when the data is not theirs,
// is damaged, or is a form they do not accept.
bool DecodeJpeg(const uint8_t* data, size_t size, Picture* picture);
bool DecodePng(const uint8_t* data, size_t size, Picture* picture);
bool DecodeBmp(const uint8_t* data, size_t size, Picture* picture);
// Fuzzers lower the pixel limit of the decoders (kMaxPicturePixels by
// default) so that a tiny file cannot ask for a huge picture.
void SetDecodePixelLimit(int64_t pixels);
int64_t DecodePixelLimit();
// True when a decoder may make a picture of this size.
bool DecodeSizeAllowed(int64_t width, int64_t height);

// The raw picture layout ("VMSI", signature, format, buffer width, width,
// buffer height, height, pixels), in memory.
inline constexpr uint32_t kRawPictureSignature = 0xF1FC5FC3u;
inline constexpr size_t kRawPictureHeaderSize = 26;
std::vector<uint8_t> EncodeRawPicture(const Picture& picture);
PicturePtr DecodeRawPicture(const uint8_t* data, size_t size);

// Writes the raw picture file as an engine file (wrapped); false on failure.
bool WritePicture(const std::string& path, const Picture& picture);
// Reads a raw picture file (unwrapping it); none unless it is one.
PicturePtr ReadPicture(const std::string& path);

// The snapshot of the scene taken when a system screen opens.
// TakeSnapshot frees the previous one, clears the frame and keeps an
// 800 x 600 capture of the redrawn scene.
bool TakeSnapshot();
// The snapshot scaled to width x height (at most 800 x 600) with nearest
// sampling and alpha 255, format 19; all zero when there is no snapshot.
PicturePtr ScaleSnapshot(int width, int height);
bool HasSnapshot();
// Display shutdown frees it.
void FreeSnapshot();

}  // namespace vm
