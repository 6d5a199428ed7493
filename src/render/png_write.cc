// PNG writing through libpng.
#include "render/png_write.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vm {

// Unpacks the picture one row at a time into a byte buffer and hands each row to libpng, so only
// one converted row is held in memory. A failed struct creation and an error jump from any libpng
// call end in the same cleanup, which destroys the structs, closes the file and, on failure,
// deletes it. Source rows lie exactly width pixels apart.
bool WritePng(const std::string& path, const uint32_t* pixels, int width, int height, bool alpha,
              std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const int channels = alpha ? 4 : 3;
  std::vector<png_byte> row(static_cast<size_t>(width) * channels);
  bool ok = png && info;
  // libpng reports errors by longjmp; nothing with a destructor is created
  // between here and the calls that may jump.
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      const uint32_t* src = pixels + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        png_byte* out = &row[static_cast<size_t>(x) * channels];
        // Shifting the word keeps the channel order independent of the machine's byte order:
        // 0x80FF4020 gives FF, 40, 20 and, with alpha, 80.
        out[0] = static_cast<png_byte>(src[x] >> 16);
        out[1] = static_cast<png_byte>(src[x] >> 8);
        out[2] = static_cast<png_byte>(src[x]);
        if (alpha) out[3] = static_cast<png_byte>(src[x] >> 24);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  // libpng accepts null here, so this also covers a failed create call.
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Closing flushes buffered bytes, so a full disk may only show up here.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    *error = path + ": the PNG could not be written";
    std::remove(path.c_str());
  }
  return ok;
}

}  // namespace vm
