// The shared test pictures: PngSuite, the JPEG set with its reference
// decodes, and the BMP variants. Accepted kinds load with the right pixels;
// the rest are refused without a crash.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "render/picture.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

const fs::path kTestData = VM_TESTDATA_DIR;

// GTEST_SKIP returns from the function it stands in, so this works only when expanded straight in
// a test body: in a helper it would leave just the helper, and the test would go on.
#define SKIP_WITHOUT(folder)                                                         \
  if (!fs::is_directory(kTestData / folder)) {                                       \
    GTEST_SKIP() << "test pictures not found in " << (kTestData / folder).string(); \
  }

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

PicturePtr Load(const fs::path& path) { return LoadPicture("file:" + path.string()); }

// Takes bytes rather than a path so that a test can change a PNG before decoding it. The
// comparisons read pixels through rows, so the row table is built before the picture is handed
// out.
PicturePtr DecodePngBytes(const std::vector<uint8_t>& data) {
  auto p = std::make_unique<Picture>();
  if (!DecodePng(data.data(), data.size(), p.get())) return nullptr;
  BuildRowTable(p.get());
  return p;
}

// Looks at one folder level and compares the extension with its dot and its case. Directory order
// is unspecified, so the sort gives every run the same sequence. A missing folder makes the
// iterator throw.
std::vector<fs::path> Files(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Largest gap in any one channel over all pixels. The loops run over a's size, so b must be at
// least as large. For 0xFF102030 against 0xFF102533 the gaps are 3, 5, 0 and 0 from the lowest
// byte up, and the result is 5.
int MaxDifference(const Picture& a, const Picture& b, bool with_alpha = true) {
  int worst = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      for (int c = 0; c < (with_alpha ? 4 : 3); ++c) {
        // Both sides become int first: subtracted as unsigned, 0x10 - 0x20 would wrap to a huge
        // number.
        int d = std::abs(static_cast<int>((a.rows[y][x] >> (8 * c)) & 0xFF) -
                         static_cast<int>((b.rows[y][x] >> (8 * c)) & 0xFF));
        worst = std::max(worst, d);
      }
    }
  }
  return worst;
}

// A PNG without its gAMA chunk: the samples as stored.
std::vector<uint8_t> WithoutGamma(const std::vector<uint8_t>& png, double* gamma) {
  // Copies the 8-byte PNG signature, which the input must hold; the chunks begin right after it.
  std::vector<uint8_t> out(png.begin(), png.begin() + 8);
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so a gAMA chunk with
    // its 4 data bytes takes 16. Each CRC covers its own chunk, so one can be dropped without
    // touching the others.
    const size_t end = at + 12 + length;
    if (end > png.size()) break;
    // The chunk stores gamma times 100000, so 45455 reads as 0.45455. The result is written only
    // here, so a caller that sets it to 0 first can tell that a file has no such chunk.
    if (std::memcmp(&png[at + 4], "gAMA", 4) == 0) {
      *gamma = (png[at + 8] << 24 | png[at + 9] << 16 | png[at + 10] << 8 | png[at + 11]) / 100000.0;
    } else {
      out.insert(out.end(), png.begin() + at, png.begin() + end);
    }
    at = end;
  }
  return out;
}

// PngSuite names say the colour type and depth: "basn2c08" is type 2, 8 bits.
bool PngSuiteAccepts(const std::string& stem) {
  if (stem[0] == 'x') return false;  // the corrupt files
  // Callers have checked that the stem is eight characters long. Palette files pass at any depth,
  // the other two types only with 8 bits: basn3p02 and basn6a08 are accepted, basn2c16 and
  // basn0g08 refused.
  const std::string type = stem.substr(4, 2), depth = stem.substr(6, 2);
  return type == "3p" || ((type == "2c" || type == "6a") && depth == "08");
}

TEST(PngSuiteTest, AcceptedKindsLoadAndTheRestAreRefused) {
  SKIP_WITHOUT("pngsuite");
  int accepted = 0;
  for (const fs::path& file : Files(kTestData / "pngsuite", ".png")) {
    const std::string stem = file.stem().string();
    // "PngSuite" is itself eight letters long, so the length test alone would let it through.
    if (stem.size() != 8 || stem == "PngSuite") continue;  // the suite's logo
    SCOPED_TRACE(stem);
    PicturePtr p = Load(file);
    ASSERT_EQ(p != nullptr, PngSuiteAccepts(stem));
    if (!p) continue;
    ++accepted;
    EXPECT_EQ(p->format, kFormatPng);
    const bool opaque = stem.substr(4, 2) != "6a";
    for (int y = 0; y < p->height; ++y) {
      for (int x = 0; x < p->width; ++x) {
        const uint32_t px = p->rows[y][x];
        if (opaque) {
          ASSERT_EQ(px >> 24, 0xFFu) << x << "," << y;  // palettes keep no transparency
        } else if ((px >> 24) == 0) {
          // A fully transparent pixel must be zero in its colour bits too, whatever colour the
          // file stored there.
          ASSERT_EQ(px, 0u) << x << "," << y;
        }
      }
    }
  }
  // Keeps the test from passing on a folder that is nearly empty.
  EXPECT_GT(accepted, 60);
}

TEST(PngSuiteTest, InterlacedFilesMatchTheirPlainTwins) {
  SKIP_WITHOUT("pngsuite");
  for (const fs::path& file : Files(kTestData / "pngsuite", ".png")) {
    std::string stem = file.stem().string();
    if (stem.size() != 8 || stem[3] != 'i' || !PngSuiteAccepts(stem)) continue;
    std::string twin = stem;
    // The fourth letter tells interlaced from plain, so basi2c08 is compared with basn2c08.
    twin[3] = 'n';
    if (!fs::exists(file.parent_path() / (twin + ".png"))) continue;
    SCOPED_TRACE(stem);
    PicturePtr a = Load(file), b = Load(file.parent_path() / (twin + ".png"));
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->width, b->width);
    ASSERT_EQ(a->height, b->height);
    EXPECT_EQ(MaxDifference(*a, *b), 0);
  }
}

TEST(PngSuiteTest, StatedGammaIsCorrectedTowardsAScreenOf22) {
  SKIP_WITHOUT("pngsuite");
  int checked = 0;
  for (const fs::path& file : Files(kTestData / "pngsuite", ".png")) {
    const std::string stem = file.stem().string();
    if (stem.size() != 8 || !PngSuiteAccepts(stem)) continue;
    SCOPED_TRACE(stem);
    double gamma = 0;
    const std::vector<uint8_t> bytes = ReadAll(file);
    PicturePtr raw = DecodePngBytes(WithoutGamma(bytes, &gamma));
    PicturePtr corrected = DecodePngBytes(bytes);
    ASSERT_TRUE(raw && corrected);
    if (gamma == 0) continue;
    ++checked;
    // A file gamma of 1.0 gives an exponent of about 0.4545, which lifts a sample of 128 to about
    // 186; 0.45455 gives almost exactly 1 and leaves samples as they are.
    const double exponent = 1.0 / (gamma * 2.2);
    for (int y = 0; y < raw->height; ++y) {
      for (int x = 0; x < raw->width; ++x) {
        const uint32_t r = raw->rows[y][x], c = corrected->rows[y][x];
        ASSERT_EQ(r >> 24, c >> 24);
        if ((r >> 24) == 0) continue;
        for (int ch = 0; ch < 3; ++ch) {
          const double expect = 255.0 * std::pow(((r >> (8 * ch)) & 0xFF) / 255.0, exponent);
          // Allows one level either way for rounding, plus a little for the floating-point
          // arithmetic.
          ASSERT_NEAR(static_cast<double>((c >> (8 * ch)) & 0xFF), expect, 1.01) << x << "," << y;
        }
      }
    }
  }
  EXPECT_GT(checked, 40);
}

// Reference decodes are PNG files of any colour type; libpng's simplified
// reader gives them as blue-green-red-alpha.
std::optional<std::vector<uint32_t>> ReadReference(const fs::path& path, int* width, int* height) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  // The first call has filled in the size; the format has to be chosen before the second. Bytes in
  // the order B, G, R, A read on a little-endian machine as a word with blue lowest and alpha
  // highest, the layout the JPEG comparison expects.
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
  // A row stride of 0 means rows packed without padding, which the y * w + x index in the JPEG
  // test relies on.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return pixels;
}

TEST(JpegFilesTest, JfifColourAndGreyFilesMatchTheirReferenceDecodes) {
  SKIP_WITHOUT("jpeg/reference");
  const fs::path folder = kTestData / "jpeg";
  // Files that are not JFIF, or need CMYK or 12-bit samples, are refused.
  const std::set<std::string> refused = {"gen-testorig-cmyk-adobe", "ijg-testorig12", "mjpeg",        "moz-jpg-cmyk-1",
                                         "moz-jpg-cmyk-2",          "rgb",            "ycck"};
  int compared = 0;
  for (const fs::path& file : Files(folder, ".jpg")) {
    const std::string stem = file.stem().string();
    SCOPED_TRACE(stem);
    PicturePtr p = Load(file);
    if (refused.count(stem) != 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    if (stem == "progressive-missing-dc") continue;  // decodes or not, the library decides
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->format, kFormatJpeg);
    int w = 0, h = 0;
    auto reference = ReadReference(folder / "reference" / (stem + ".png"), &w, &h);
    // A file with no readable reference has only its loading and format checked, and does not
    // count as compared.
    if (!reference) continue;
    ASSERT_EQ(p->width, w);
    ASSERT_EQ(p->height, h);
    int worst = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t a = p->rows[y][x], b = (*reference)[static_cast<size_t>(y) * w + x];
        ASSERT_EQ(a >> 24, 0xFFu);
        for (int c = 0; c < 3; ++c) {
          worst = std::max(worst, std::abs(static_cast<int>((a >> (8 * c)) & 0xFF) -
                                           static_cast<int>((b >> (8 * c)) & 0xFF)));
        }
      }
    }
    // The same library decodes both; only the reference tool's own settings
    // (restart handling in one file) leave a difference of a level or two.
    EXPECT_LE(worst, 2);
    // rfind from position 0 can match only at the start, so this is a prefix test; these files
    // must match exactly.
    if (stem.rfind("ijg-", 0) == 0) {
      EXPECT_EQ(worst, 0);
    }
    ++compared;
  }
  EXPECT_GT(compared, 10);
}

TEST(JpegFilesTest, CorruptFilesFailOrDecodePartlyWithoutHarm) {
  SKIP_WITHOUT("jpeg/corrupt");
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(kTestData / "jpeg" / "corrupt")) {
    if (!e.is_regular_file()) continue;
    ++files;
    PicturePtr p = Load(e.path());
    if (p) {
      EXPECT_GT(p->width, 0);
      // Even a partly decoded picture must have a row table of full length.
      EXPECT_EQ(p->rows.size(), static_cast<size_t>(p->height) * kRowTableFactor);
    }
  }
  EXPECT_GT(files, 40);
}

TEST(BmpFilesTest, UncompressedKindsLoadWithTheirPixels) {
  SKIP_WITHOUT("bmp");
  const fs::path folder = kTestData / "bmp";
  PicturePtr up = Load(folder / "rgb24_227x149_bottomup.bmp");
  PicturePtr down = Load(folder / "rgb24_227x149_topdown.bmp");
  PicturePtr jpeg = Load(kTestData / "jpeg" / "ijg-testorig.jpg");
  ASSERT_TRUE(up && down);
  EXPECT_EQ(up->format, kFormatBmp);
  EXPECT_EQ(up->width, 227);
  EXPECT_EQ(up->height, 149);
  // BMP rows are stored from the bottom up unless the header's height is negative; both orders
  // must give the same picture.
  EXPECT_EQ(MaxDifference(*up, *down), 0);
  // The 24-bit file was made from the decoded JPEG test image.
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(MaxDifference(*up, *jpeg), 0);
  PicturePtr pal8 = Load(folder / "pal8_227x149.bmp");
  ASSERT_NE(pal8, nullptr);
  EXPECT_EQ(pal8->rows[0][0] >> 24, 0xFFu);
  PicturePtr rgb565 = Load(folder / "rgb565_bitfields_227x149.bmp");
  ASSERT_NE(rgb565, nullptr);
  // Five bits drop the low three of a channel, worth up to 7 levels, and six bits drop two, worth
  // up to 3.
  EXPECT_LE(MaxDifference(*up, *rgb565), 8);  // 5 and 6 bits per channel
  for (const char* name : {"ljt-vgl_6434_0018a.bmp", "ljt-shira_bird8.bmp", "bgra32_v4_32x32_alpha.bmp",
                           "bgra32_v5_32x32_alpha.bmp"}) {
    SCOPED_TRACE(name);
    PicturePtr p = Load(folder / name);
    ASSERT_NE(p, nullptr);
  }
  PicturePtr v4 = Load(folder / "bgra32_v4_32x32_alpha.bmp");
  PicturePtr v5 = Load(folder / "bgra32_v5_32x32_alpha.bmp");
  EXPECT_EQ(MaxDifference(*v4, *v5), 0);
  // Made from basn6a08.png: the same colours wherever the PNG is not
  // transparent, and opaque throughout.
  double gamma = 0;
  PicturePtr png = DecodePngBytes(WithoutGamma(ReadAll(kTestData / "pngsuite" / "basn6a08.png"), &gamma));
  ASSERT_NE(png, nullptr);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint32_t b = v4->rows[y][x], p = png->rows[y][x];
      ASSERT_EQ(b >> 24, 0xFFu);
      // Transparent PNG pixels have lost their colour, so they are left out. Partly transparent
      // ones are compared, so colours multiplied by alpha on one side only would fail.
      if ((p >> 24) != 0) {
        ASSERT_EQ(b & 0xFFFFFF, p & 0xFFFFFF) << x << "," << y;
      }
    }
  }
}

TEST(BmpFilesTest, CompressedLowDepthAndCorruptFilesAreRefused) {
  SKIP_WITHOUT("bmp");
  const fs::path folder = kTestData / "bmp";
  for (const char* name : {"pal1_227x149.bmp", "pal4_227x149.bmp", "pal8_rle8_227x149.bmp"}) {
    EXPECT_EQ(Load(folder / name), nullptr) << name;
  }
  int corrupt = 0;
  for (const fs::path& file : Files(folder / "corrupt", ".bmp")) {
    ++corrupt;
    EXPECT_EQ(Load(file), nullptr) << file.filename();
  }
  // An exact count, so a file added to or lost from the folder shows up here.
  EXPECT_EQ(corrupt, 5);
}

}  // namespace
}  // namespace vm
