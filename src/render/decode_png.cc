// PNG pictures from memory through libpng: RGB, palette and RGBA at 8 bits
// per channel, blue-green-red order, gamma towards a 2.2 screen when the
// file states its gamma. Library errors make the decode fail, never the
// process.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "render/picture.h"

namespace vm {
namespace {

constexpr double kScreenGamma = 2.2;
// The library buffers some chunks whole by their stated length; a damaged
// length must not make it ask for gigabytes before it finds the data
// missing. No single allocation of its own needs more than this.
constexpr png_alloc_size_t kMaxLibraryAllocation = 64 << 20;

struct PngSource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
};

// Everything that must outlive a longjmp out of the library lives here, in
// the caller's frame; the function that calls setjmp owns nothing.
struct PngDecode {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngSource source;
  uint8_t* image = nullptr;   // decoded rows, before conversion
  png_bytep* rows = nullptr;

  ~PngDecode() {
    std::free(rows);
    std::free(image);
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->position) png_error(png, "PNG data ends early");
  std::memcpy(out, source->data + source->position, length);
  source->position += length;
}

void* Allocate(png_structp, png_alloc_size_t size) {
  return size <= kMaxLibraryAllocation ? std::malloc(size) : nullptr;  // the library reports it as an error
}
void Free(png_structp, png_voidp p) { std::free(p); }

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

void ConvertRow(const uint8_t* in, int channels, bool keep_alpha, int width, uint32_t* out) {
  if (channels == 3) {
    for (int x = 0; x < width; ++x, in += 3) {
      out[x] = 0xFF000000u | static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[0];
    }
    return;
  }
  for (int x = 0; x < width; ++x, in += 4) {
    uint32_t bgr = static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[0];
    if (!keep_alpha) {
      out[x] = 0xFF000000u | bgr;  // a palette keeps no transparency
    } else {
      // A pixel of alpha 0 becomes 0 whatever colour it carried.
      out[x] = in[3] == 0 ? 0u : static_cast<uint32_t>(in[3]) << 24 | bgr;
    }
  }
}

bool Decode(PngDecode* d, Picture* picture) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  png_set_read_fn(d->png, &d->source, ReadFromMemory);
  png_set_user_limits(d->png, kMaxPictureSide, kMaxPictureSide);
  png_read_info(d->png, d->info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colour_type = 0;
  png_get_IHDR(d->png, d->info, &width, &height, &depth, &colour_type, nullptr, nullptr, nullptr);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(d->png);
  } else if (colour_type != PNG_COLOR_TYPE_RGB && colour_type != PNG_COLOR_TYPE_RGB_ALPHA) {
    return false;  // grey and grey-alpha pictures are not accepted
  } else if (depth != 8) {
    return false;  // 16-bit channels are not converted
  }
  if (!DecodeSizeAllowed(width, height)) return false;
  png_set_bgr(d->png);
  double file_gamma = 0;
  if (png_get_gAMA(d->png, d->info, &file_gamma) && file_gamma > 0) {
    png_set_gamma(d->png, kScreenGamma, file_gamma);
  }
  png_set_interlace_handling(d->png);
  png_read_update_info(d->png, d->info);

  const int channels = png_get_channels(d->png, d->info);
  const size_t row_bytes = png_get_rowbytes(d->png, d->info);
  if ((channels != 3 && channels != 4) || row_bytes < static_cast<size_t>(width) * channels) return false;
  d->image = static_cast<uint8_t*>(std::malloc(row_bytes * height));
  d->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (d->image == nullptr || d->rows == nullptr) return false;
  for (png_uint_32 y = 0; y < height; ++y) d->rows[y] = d->image + row_bytes * y;
  png_read_image(d->png, d->rows);

  if (!AllocatePixels(picture, static_cast<int>(width), static_cast<int>(height))) return false;
  const bool keep_alpha = colour_type == PNG_COLOR_TYPE_RGB_ALPHA;
  for (png_uint_32 y = 0; y < height; ++y) {
    ConvertRow(d->rows[y], channels, keep_alpha, static_cast<int>(width), picture->pixels + size_t{width} * y);
  }
  picture->format = kFormatPng;
  return true;
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, Picture* picture) {
  if (data == nullptr || picture == nullptr || picture->pixels != nullptr) return false;
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
  PngDecode d;
  d.source = PngSource{data, size, 0};
  d.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning, nullptr, Allocate, Free);
  if (d.png == nullptr) return false;
  d.info = png_create_info_struct(d.png);
  if (d.info == nullptr) return false;
  if (Decode(&d, picture)) return true;
  // A half-made picture goes back to empty.
  *picture = Picture{};
  return false;
}

}  // namespace vm
