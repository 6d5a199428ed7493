// The three decoders on small pictures made in memory: accepted forms,
// conversions, and the forms they refuse.
#include <png.h>

#include <cstdio>
#include <jpeglib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "render/picture.h"

namespace vm {
namespace {

// The defaults give a 2 x 2 picture of 8-bit RGB, so a test that changes nothing must pass two
// rows of 6 bytes each. Row sizes are not checked against the layout.
struct PngLayout {
  int width = 2, height = 2;
  int colour_type = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  double gamma = 0;  // 0: no gAMA chunk
  std::vector<png_color> palette;
  std::vector<uint8_t> transparency;
};

// Libpng hands over the encoded stream in pieces. The io pointer is the vector given to
// png_set_write_fn, so each piece is appended there in order.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Passing null instead would make libpng use its own flush, which treats the io pointer as a FILE;
// here it is a vector.
void NoFlush(png_structp) {}

// Encodes rows of raw samples as the layout says.
std::vector<uint8_t> EncodePng(const PngLayout& layout, const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A fatal libpng error jumps back to this point instead of returning. The failure is recorded
  // against the running test, and the empty result keeps a half-written stream from reaching a
  // decoder.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "encoding failed";
    return {};
  }
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, layout.width, layout.height, layout.depth, layout.colour_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The optional chunks have to be set before png_write_info, which writes out what the info
  // struct holds at that time.
  if (!layout.palette.empty()) png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  if (!layout.transparency.empty()) {
    // For a palette picture this is one alpha value per entry, starting at entry 0; entries past
    // the end of the list count as opaque. The last argument serves only pictures without a
    // palette.
    png_set_tRNS(png, info, layout.transparency.data(), static_cast<int>(layout.transparency.size()), nullptr);
  }
  if (layout.gamma > 0) png_set_gAMA(png, info, layout.gamma);
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  // The cast is needed because png_write_image takes non-const row pointers. It reads one pointer
  // per picture row and runs the seven interlace passes itself, so callers pass plain full rows in
  // either case.
  for (const auto& r : rows) pointers.push_back(const_cast<png_bytep>(r.data()));
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Runs one decoder through the signature all three share. A refusal must leave the pixels null,
// which is checked here for every caller, and comes back as a null pointer. After a success the
// row table is built, since the tests read pixels through rows.
PicturePtr Decode(bool (*decoder)(const uint8_t*, size_t, Picture*), const std::vector<uint8_t>& data) {
  auto p = std::make_unique<Picture>();
  if (!decoder(data.data(), data.size(), p.get())) {
    EXPECT_EQ(p->pixels, nullptr);
    return nullptr;
  }
  BuildRowTable(p.get());
  return p;
}

TEST(PngDecoderTest, ColourTypesConvertToBlueGreenRedAlpha) {
  PngLayout rgb;
  PicturePtr p = Decode(DecodePng, EncodePng(rgb, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 250, 251, 252}}));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->format, kFormatPng);
  EXPECT_EQ(p->width, 2);
  // Samples 1, 2, 3 are red, green, blue in the file and end up as 0x010203 with red in bits 16 to
  // 23. A file without alpha gets 0xFF on top.
  EXPECT_EQ(p->rows[0][0], 0xFF010203u);
  EXPECT_EQ(p->rows[1][1], 0xFFFAFBFCu);

  PngLayout rgba;
  rgba.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  p = Decode(DecodePng, EncodePng(rgba, {{1, 2, 3, 0, 5, 6, 7, 128}, {9, 9, 9, 255, 0, 0, 0, 1}}));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->rows[0][0], 0u);  // alpha 0 drops its colour
  // Alpha 128 becomes 0x80 while 5, 6 and 7 stay as they were: colours are not multiplied by
  // alpha.
  EXPECT_EQ(p->rows[0][1], 0x80050607u);
  EXPECT_EQ(p->rows[1][0], 0xFF090909u);
  EXPECT_EQ(p->rows[1][1], 0x01000000u);
}

TEST(PngDecoderTest, PalettesExpandAndIgnoreTransparency) {
  PngLayout pal;
  pal.colour_type = PNG_COLOR_TYPE_PALETTE;
  pal.depth = 2;
  pal.width = 4;
  pal.height = 1;
  pal.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
  // Entry 0 is stated fully transparent and entry 1 half transparent, yet the pixels expected
  // below all carry alpha 0xFF.
  pal.transparency = {0, 128};
  // Indices 3, 2, 1, 0 packed two bits each.
  PicturePtr p = Decode(DecodePng, EncodePng(pal, {{0xE4}}));
  ASSERT_NE(p, nullptr);
  // 0xE4 is 11 10 01 00 in binary and the leftmost pixel sits in the high bits, so column 0 shows
  // entry 3: 100, 110, 120 or 0x64, 0x6E, 0x78.
  EXPECT_EQ(p->rows[0][0], 0xFF646E78u);
  EXPECT_EQ(p->rows[0][2], 0xFF28323Cu);
  EXPECT_EQ(p->rows[0][3], 0xFF0A141Eu);
}

TEST(PngDecoderTest, GreyAndSixteenBitPicturesAreRefused) {
  struct Case {
    int colour_type, depth, bytes_per_pixel;
  };
  for (const Case& c : {Case{PNG_COLOR_TYPE_GRAY, 8, 1}, Case{PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2},
                        Case{PNG_COLOR_TYPE_RGB, 16, 6}, Case{PNG_COLOR_TYPE_RGB_ALPHA, 16, 8}}) {
    SCOPED_TRACE(testing::Message() << c.colour_type << "/" << c.depth);
    PngLayout layout;
    layout.colour_type = c.colour_type;
    layout.depth = c.depth;
    // One row of two pixels, for example 12 bytes for 16-bit RGB. The streams are valid PNG; a
    // failed encoding would be reported separately, so a null result cannot hide one.
    std::vector<uint8_t> row(2 * c.bytes_per_pixel, 7);
    EXPECT_EQ(Decode(DecodePng, EncodePng(layout, {row, row})), nullptr);
  }
}

TEST(PngDecoderTest, StatedGammaIsCorrectedForAScreenOf22) {
  std::vector<std::vector<uint8_t>> rows = {{0, 64, 128, 255, 32, 16}, {200, 100, 50, 25, 12, 6}};
  PngLayout linear;
  linear.gamma = 1.0;
  PicturePtr p = Decode(DecodePng, EncodePng(linear, rows));
  ASSERT_NE(p, nullptr);
  const uint8_t samples[12] = {0, 64, 128, 255, 32, 16, 200, 100, 50, 25, 12, 6};
  for (int i = 0; i < 12; ++i) {
    // Maps the flat index to its place: i = 7 is row 1, pixel 0, and channel 1, the green byte,
    // where sample 100 was stored.
    const uint32_t pixel = p->rows[i / 6][(i % 6) / 3];
    const int channel = 2 - i % 3;  // samples are R, G, B
    // With a file gamma of 1.0 the exponent is 1 / 2.2, so 64 rises to about 136 and 128 to about
    // 186, while 0 and 255 stay put. The tolerance of 1 allows for rounding.
    const double expect = 255.0 * std::pow(samples[i] / 255.0, 1.0 / 2.2);
    EXPECT_NEAR(static_cast<int>((pixel >> (8 * channel)) & 0xFF), expect, 1.0) << i;
  }
  PngLayout srgb;
  srgb.gamma = 1.0 / 2.2;  // matches the screen: unchanged
  p = Decode(DecodePng, EncodePng(srgb, rows));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->rows[0][0], 0xFF004080u);
}

TEST(PngDecoderTest, InterlacedPicturesMatchPlainOnes) {
  PngLayout layout;
  // Neither 13 nor 11 is a multiple of 8, the size of the Adam7 pattern, so the passes also have
  // to cope with incomplete tiles at the right and bottom edges.
  layout.width = 13;
  layout.height = 11;
  layout.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  std::vector<std::vector<uint8_t>> rows(11, std::vector<uint8_t>(13 * 4));
  for (int y = 0; y < 11; ++y)
    for (int i = 0; i < 13 * 4; ++i) rows[y][i] = static_cast<uint8_t>(y * 31 + i * 7 + 1);
  PicturePtr plain = Decode(DecodePng, EncodePng(layout, rows));
  // Only the storage order changes between the two encodings; the samples are the same, so every
  // pixel must agree.
  layout.interlaced = true;
  PicturePtr interlaced = Decode(DecodePng, EncodePng(layout, rows));
  ASSERT_TRUE(plain && interlaced);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 13; ++x) ASSERT_EQ(plain->rows[y][x], interlaced->rows[y][x]) << x << "," << y;
}

TEST(PngDecoderTest, DamagedStreamsFailWithoutAPicture) {
  PngLayout layout;
  std::vector<uint8_t> good = EncodePng(layout, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
  // The cuts leave the signature alone (8), end inside the header chunk's data (20), end just
  // after that chunk, which closes at byte 33 (40), and take off the 12-byte end chunk with the
  // last 8 bytes of the image data chunk.
  for (size_t cut : {size_t{8}, size_t{20}, size_t{40}, good.size() - 20}) {
    std::vector<uint8_t> bad(good.begin(), good.begin() + cut);
    EXPECT_EQ(Decode(DecodePng, bad), nullptr) << cut;
  }
  std::vector<uint8_t> crc = good;
  // The header chunk's checksum occupies bytes 29 to 32, so this spoils the checksum while width,
  // height and the other fields stay correct.
  crc[30] ^= 0xFF;  // inside the header chunk
  EXPECT_EQ(Decode(DecodePng, crc), nullptr);
}

// Makes a picture of one flat colour, which JPEG keeps nearly exact. With three components green
// is 40 and blue 80 above the given value: 60 gives 60, 100, 140.
std::vector<uint8_t> EncodeJpeg(int width, int height, int components, uint8_t value) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Starting from a null buffer makes the library allocate and grow the memory itself. The pointer
  // and size are final only after jpeg_finish_compress, and the caller then has to free the
  // buffer.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults are derived from in_color_space, so that must be set first. For grey and RGB
  // input they also turn on the JFIF header that the decoder tests rely on.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * components);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(value + (components == 3 ? i % 3 * 40 : 0));
  // The library advances next_scanline with each line written; the same row serves for the whole
  // height.
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

TEST(JpegDecoderTest, ColourAndGreyBecomeOpaquePixels) {
  PicturePtr colour = Decode(DecodeJpeg, EncodeJpeg(17, 9, 3, 60));
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->format, kFormatJpeg);
  EXPECT_EQ(colour->width, 17);
  EXPECT_EQ(colour->height, 9);
  // The last pixel of a 17 x 9 picture lies in blocks that the picture fills only partly, so this
  // also covers the cropping at the right and bottom edges.
  const uint32_t p = colour->rows[8][16];
  EXPECT_EQ(p >> 24, 0xFFu);
  EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 60, 2);   // red
  EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 100, 2);   // green
  EXPECT_NEAR(static_cast<int>(p & 0xFF), 140, 2);          // blue

  PicturePtr grey = Decode(DecodeJpeg, EncodeJpeg(8, 8, 1, 77));
  ASSERT_NE(grey, nullptr);
  // 77 is 0x4D, and the single grey sample is repeated in all three colour channels.
  EXPECT_EQ(grey->rows[3][3], 0xFF4D4D4Du);
}

TEST(JpegDecoderTest, OnlyJfifDataIsTaken) {
  std::vector<uint8_t> jfif = EncodeJpeg(8, 8, 3, 10);
  // Bytes 0 and 1 are the start marker, 2 and 3 the first segment's marker. 0xE0 there is the APP0
  // segment that carries JFIF.
  ASSERT_EQ(jfif[3], 0xE0);
  std::vector<uint8_t> exif = jfif;
  exif[3] = 0xE1;  // an APP1 segment first
  EXPECT_EQ(Decode(DecodeJpeg, exif), nullptr);
  // Eleven bytes hold the start marker, the APP0 marker, its length and the JFIF identifier:
  // enough to be recognised, with no picture behind it.
  std::vector<uint8_t> header_only(jfif.begin(), jfif.begin() + 11);
  EXPECT_EQ(Decode(DecodeJpeg, header_only), nullptr);
  std::vector<uint8_t> cut(jfif.begin(), jfif.begin() + jfif.size() / 2);
  PicturePtr partial = Decode(DecodeJpeg, cut);  // a truncated scan decodes partly
  if (partial) {
    EXPECT_EQ(partial->width, 8);
  }
  EXPECT_EQ(Decode(DecodePng, jfif), nullptr);
  EXPECT_EQ(Decode(DecodeBmp, jfif), nullptr);
}

// The defaults describe an uncompressed 24-bit picture stored bottom row first; the cases below
// override single fields by name.
struct BmpLayout {
  int width = 3;
  int height = 2;  // negative: top-down
  int bits = 24;
  uint32_t compression = 0;
  uint32_t header_size = 40;
  std::vector<uint32_t> extra = {};  // masks or palette after the header
};

// Lays out the 14-byte file header, the info header, the extra words and then the pixels exactly
// as given, so callers supply the row padding themselves.
std::vector<uint8_t> MakeBmp(const BmpLayout& layout, const std::vector<uint8_t>& pixels) {
  // A header field smaller than 40 still gets the 40 bytes written below.
  std::vector<uint8_t> out(14 + std::max<uint32_t>(layout.header_size, 40), 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  for (uint32_t v : layout.extra) {
    out.resize(out.size() + 4);
    put32(out.size() - 4, v);
  }
  out[0] = 'B';
  out[1] = 'M';
  // The pixel offset is taken after the extra words and before the pixels are added: 54 without
  // extras, 66 with three masks. The total size at byte 2 has to wait until the pixels are in.
  put32(10, static_cast<uint32_t>(out.size()));
  put32(14, layout.header_size);
  put32(18, static_cast<uint32_t>(layout.width));
  put32(22, static_cast<uint32_t>(layout.height));
  out[26] = 1;
  out[28] = static_cast<uint8_t>(layout.bits);
  put32(30, layout.compression);
  out.insert(out.end(), pixels.begin(), pixels.end());
  put32(2, static_cast<uint32_t>(out.size()));
  return out;
}

TEST(BmpDecoderTest, RowsAreFlippedUnlessStoredTopDown) {
  // Rows of 3 pixels are padded to 12 bytes; the bottom row comes first.
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0,
                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  BmpLayout layout;
  PicturePtr up = Decode(DecodeBmp, MakeBmp(layout, pixels));
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->format, kFormatBmp);
  // The second stored row is the top one. Its first bytes 11, 12, 13 are blue, green, red, hence
  // 0x0D0C0B.
  EXPECT_EQ(up->rows[0][0], 0xFF0D0C0Bu);
  EXPECT_EQ(up->rows[1][2], 0xFF090807u);
  layout.height = -2;
  PicturePtr down = Decode(DecodeBmp, MakeBmp(layout, pixels));
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->rows[0][0], 0xFF030201u);
}

TEST(BmpDecoderTest, PaletteAndPackedPixelsBecomeOpaque) {
  struct Case {
    const char* what;
    BmpLayout layout;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> expect;
  };
  // Five-bit channels are widened by repeating their high bits: in the 555 case 0x4200 holds red
  // 16 and green 16, and 16 becomes 128 + 4 = 0x84. The 32-bit case stores 0 in its fourth byte
  // and must still come out opaque.
  const Case cases[] = {
      // Reserved palette bytes are not alpha.
      {"8-bit palette", {.width = 2, .height = 1, .bits = 8, .extra = {0x00112233, 0xAA445566}},
       {1, 0, 0, 0}, {0xFF445566, 0xFF112233}},
      {"565 bit fields", {.width = 2, .height = 1, .bits = 16, .compression = 3, .extra = {0xF800, 0x07E0, 0x001F}},
       {0x00, 0xF8, 0xE0, 0x07}, {0xFFFF0000, 0xFF00FF00}},
      {"555", {.width = 2, .height = 1, .bits = 16}, {0x1F, 0x00, 0x00, 0x42}, {0xFF0000FF, 0xFF848400}},
      {"32-bit", {.width = 1, .height = 1, .bits = 32}, {1, 2, 3, 0}, {0xFF030201}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PicturePtr p = Decode(DecodeBmp, MakeBmp(c.layout, c.pixels));
    ASSERT_NE(p, nullptr);
    for (size_t x = 0; x < c.expect.size(); ++x) EXPECT_EQ(p->rows[0][x], c.expect[x]) << x;
  }
}

TEST(BmpDecoderTest, UnreadFormsAndShortFilesAreRefused) {
  // 24 bytes are exactly two padded rows of 12 for the plain layout, so taking 4 off the end
  // leaves the last row short.
  const std::vector<uint8_t> pixels(24, 9);
  struct Case {
    const char* what;
    BmpLayout layout;
    size_t cut;  // bytes taken off the end
  };
  const BmpLayout plain;
  const Case cases[] = {
      {"RLE8", {.bits = 8, .compression = 1}, 0}, {"4-bit", {.bits = 4}, 0}, {"7-bit", {.bits = 7}, 0},
      {"core header", {.header_size = 12}, 0},    {"zero width", {.width = 0}, 0}, {"truncated", plain, 4},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = MakeBmp(c.layout, pixels);
    data.resize(data.size() - c.cut);
    EXPECT_EQ(Decode(DecodeBmp, data), nullptr) << c.what;
  }
  std::vector<uint8_t> far = MakeBmp(plain, pixels);
  // The offset becomes 65535 in a file of 78 bytes.
  far[10] = 0xFF;
  far[11] = 0xFF;  // pixel data past the end
  EXPECT_EQ(Decode(DecodeBmp, far), nullptr);
}

}  // namespace
}  // namespace vm
