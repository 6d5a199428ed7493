// JFIF JPEG pictures from memory through libjpeg(-turbo), one scan line at a
// time, as opaque 0xFFRRGGBB pixels. Only data that opens with a JFIF APP0
// segment is taken; colour or grey output only. Library errors make the
// decode fail, never the process.
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>

#include "render/picture.h"

namespace vm {
namespace {

// Start of image, then an APP0 segment of 16 bytes named "JFIF".
constexpr uint8_t kJfifStart[11] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00};
constexpr size_t kChunkBytes = 4096;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
void OutputMessage(j_common_ptr) {}

// The data goes to the library in chunks copied into a small buffer.
struct MemorySource {
  jpeg_source_mgr pub;
  const uint8_t* data;
  size_t size;
  size_t position;
  JOCTET buffer[kChunkBytes];
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  size_t n = src->size - src->position;
  if (n == 0) {
    // The data ended early: hand over an end-of-image marker, as the
    // library's own sources do, so a truncated picture decodes partly.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  } else {
    if (n > kChunkBytes) n = kChunkBytes;
    std::memcpy(src->buffer, src->data + src->position, n);
    src->position += n;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  if (count <= 0) return;
  size_t skip = static_cast<size_t>(count);
  if (skip <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += skip;
    src->pub.bytes_in_buffer -= skip;
    return;
  }
  skip -= src->pub.bytes_in_buffer;
  size_t left = src->size - src->position;
  src->position += skip < left ? skip : left;
  src->pub.bytes_in_buffer = 0;  // the next read fetches the following chunk
}

// Library state that must survive a longjmp lives in the caller's frame.
struct JpegDecode {
  jpeg_decompress_struct cinfo;
  ErrorManager error;
  MemorySource source;
  bool created = false;

  ~JpegDecode() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool Decode(JpegDecode* d, Picture* picture) {
  j_decompress_ptr cinfo = &d->cinfo;
  if (setjmp(d->error.jump)) return false;
  d->created = true;  // destroying a half-created decompressor is safe
  jpeg_create_decompress(cinfo);
  d->source.pub.init_source = InitSource;
  d->source.pub.fill_input_buffer = FillInputBuffer;
  d->source.pub.skip_input_data = SkipInputData;
  d->source.pub.resync_to_restart = jpeg_resync_to_restart;
  d->source.pub.term_source = TermSource;
  d->source.pub.next_input_byte = nullptr;
  d->source.pub.bytes_in_buffer = 0;
  cinfo->src = &d->source.pub;

  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
  // Colour and grey pictures only (CMYK and YCCK give four components).
  if (cinfo->out_color_space != JCS_RGB && cinfo->out_color_space != JCS_GRAYSCALE) return false;
  if (!DecodeSizeAllowed(cinfo->image_width, cinfo->image_height)) return false;
  // The library writes blue, green, red and 0xFF straight into the rows,
  // which is 0xFF000000 | R << 16 | G << 8 | B (grey g gives g * 0x010101).
  cinfo->out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(cinfo);
  const int width = static_cast<int>(cinfo->output_width);
  const int height = static_cast<int>(cinfo->output_height);
  if (cinfo->output_components != 4 || !DecodeSizeAllowed(width, height)) return false;
  if (!AllocatePixels(picture, width, height)) return false;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(picture->pixels + static_cast<size_t>(width) * cinfo->output_scanline);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(cinfo);
  picture->format = kFormatJpeg;
  return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, Picture* picture) {
  if (data == nullptr || picture == nullptr || picture->pixels != nullptr) return false;
  if (size <= 10 || std::memcmp(data, kJfifStart, sizeof(kJfifStart)) != 0) return false;
  JpegDecode d{};
  d.cinfo.err = jpeg_std_error(&d.error.pub);
  d.error.pub.error_exit = ErrorExit;
  d.error.pub.output_message = OutputMessage;
  d.source.data = data;
  d.source.size = size;
  d.source.position = 0;
  if (Decode(&d, picture)) return true;
  *picture = Picture{};
  return false;
}

}  // namespace vm
