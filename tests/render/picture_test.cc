// Picture records, the copy between pictures, raw picture files, the
// special names and the snapshot.
#include "render/picture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <thread>

#include "core/lock_table.h"
#include "core/sync.h"
#include "render/frame.h"
#include "res/path_settings.h"
#include "render_fixtures.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, named from the process id and the running test's name, so
// tests run side by side do not touch each other's files. It must be created inside a test body,
// because the name comes from the test that is currently running.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("vm_render_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(path_);
  }
  // The directory goes with everything in it, so the files need no cleanup of their own.
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The stream is a temporary that is flushed and closed at the end of the statement, so a load
// right after the call sees the whole file.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(PictureTest, NewPictureRoundsTheWidthAndFillsTheSpareRows) {
  struct Case {
    int width, height;
    uint32_t colour;
    int alpha;
    int expect_width;
    uint16_t expect_format;
    uint32_t expect_pixel;
  };
  // The width is rounded up to a multiple of 4: 5 gives 8, 1 gives 4, and 8 stays. Alpha 255
  // selects the plain colour format and the other alphas the translucent one. Alpha becomes the
  // top byte, 128 over 0x123456 giving 0x80123456, except that colour 0xFFFFFFFF is stored as it
  // is.
  const Case cases[] = {
      {5, 3, 0x123456, 255, 8, kFormatColour, 0xFF123456},
      {8, 2, 0x123456, 128, 8, kFormatTranslucentColour, 0x80123456},
      {1, 16, 0xFFFFFFFF, 128, 4, kFormatTranslucentColour, 0xFFFFFFFF},  // colour -1
      {3, 3, 0, 0, 4, kFormatTranslucentColour, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    PicturePtr p = NewPicture(c.width, c.height, c.colour, c.alpha);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->buffer_width, c.expect_width);
    EXPECT_EQ(p->width, c.expect_width);
    EXPECT_EQ(p->height, c.height);
    EXPECT_EQ(p->format, c.expect_format);
    // The count includes the spare rows, which must carry the fill colour as well.
    const size_t all = static_cast<size_t>(c.expect_width) * (c.height + kPictureSpareRows);
    for (size_t i = 0; i < all; ++i) ASSERT_EQ(p->pixels[i], c.expect_pixel) << i;
  }
  EXPECT_EQ(NewPicture(-1, 4, 0, 255), nullptr);
}

// The vector kernels read rows from the first pixel on, and may read a few
// pixels past the last one.
TEST(PictureTest, PixelBuffersStartOnACacheLineAndEndInZeros) {
  for (size_t pixels : {size_t{1}, size_t{3}, size_t{17}, size_t{1000}, size_t{800 * 602}}) {
    PixelBuffer b;
    ASSERT_TRUE(b.Allocate(pixels));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % 64, 0u) << pixels;
    EXPECT_EQ(b.size(), pixels);
    // Reading 16 pixels past size() is deliberate: the buffer must own that zeroed tail although
    // size() does not count it.
    for (size_t i = 0; i < pixels + 16; ++i) ASSERT_EQ(b.data()[i], 0u) << pixels << " at " << i;
  }
}

TEST(PictureTest, RowTableSendsRowsBelowThePictureToTheSecondSpareRow) {
  PicturePtr p = AllocatePicture(4, 3);
  ASSERT_TRUE(BuildRowTable(p.get()));
  ASSERT_EQ(p->rows.size(), 12u);
  EXPECT_EQ(p->rows[2], p->pixels + 8);
  // With rows 4 pixels wide, row 3 is the first spare row and row 4 the second, so offset 4 * 4 is
  // the start of the second one.
  for (size_t i = 3; i < 12; ++i) EXPECT_EQ(p->rows[i], p->pixels + 4 * 4);
  // A table that is already built is not built again; the call reports false.
  EXPECT_FALSE(BuildRowTable(p.get()));
}

TEST(PictureTest, CopyPictureCutsAtTheDestinationAndRefusesOutsidePlaces) {
  // Each pixel tells where it came from: 0x202 is x 1, y 2. The added 1 keeps the pixel at (0, 0)
  // different from an empty destination.
  PicturePtr src = test::MakePicture(4, 4, kFormatPng, [](int x, int y) { return 0x100u * y + x + 1; });
  struct Case {
    int dw, dh, x, y;
    bool ok;
  };
  // Only a destination smaller in both directions is refused for its size. A position equal to the
  // width or height is already outside.
  const Case cases[] = {
      {8, 8, 2, 3, true}, {2, 8, 0, 0, true},  // narrower but not lower
      {2, 2, 0, 0, false},                      // narrower and lower
      {8, 8, 8, 0, false}, {8, 8, 0, 8, false}, {8, 8, -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dw << "x" << c.dh << " at " << c.x << "," << c.y);
    PicturePtr dst = NewPicture(c.dw, c.dh, 0, 0);
    // NewPicture would have rounded a width of 2 up to 4, which would hide the narrow cases. The
    // old table has to be emptied first, since BuildRowTable refuses a filled one.
    dst->buffer_width = dst->width = c.dw;  // exact sizes for the table
    dst->rows.clear();
    BuildRowTable(dst.get());
    EXPECT_EQ(CopyPicture(dst.get(), *src, c.x, c.y), c.ok);
  }
  PicturePtr dst = NewPicture(8, 6, 0, 0);
  // At (6, 3) in an 8 x 6 picture only columns 6 and 7 and rows 3 to 5 fit, so source pixel (1, 2)
  // is the last one copied and lands at (7, 5).
  ASSERT_TRUE(CopyPicture(dst.get(), *src, 6, 3));
  EXPECT_EQ(dst->rows[3][6], 0x001u);
  EXPECT_EQ(dst->rows[5][7], 0x202u);
  EXPECT_EQ(dst->rows[6][6], 0u);  // the spare row is not written
  EXPECT_EQ(dst->rows[2][6], 0u);
}

TEST(RawPictureTest, RoundTripKeepsFormatSizesAndPixels) {
  // The factor runs from 1 to 6 and gives every pixel a different value with four different bytes,
  // so swapped bytes or rows would show.
  PicturePtr p = test::MakePicture(3, 2, 276, [](int x, int y) { return 0x01020304u * (x + 3 * y + 1); });
  p->width = 2;  // the geometry size may differ from the buffer's
  std::vector<uint8_t> bytes = EncodeRawPicture(*p);
  // The file stores buffer width times rows, 3 * 2 * 4 = 24 bytes after the header. The spare rows
  // are not stored and come back as zeros.
  ASSERT_EQ(bytes.size(), kRawPictureHeaderSize + 3 * 2 * 4);
  EXPECT_EQ(0, std::memcmp(bytes.data(), "VMSI\xC3\x5F\xFC\xF1", 8));
  PicturePtr back = DecodeRawPicture(bytes.data(), bytes.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->format, 276);
  EXPECT_EQ(back->buffer_width, 3);
  EXPECT_EQ(back->width, 2);
  EXPECT_EQ(back->buffer_height, 2);
  EXPECT_EQ(back->height, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(back->rows[y][x], p->rows[y][x]);
  EXPECT_EQ(back->rows[2][0], 0u);
}

TEST(RawPictureTest, DamagedFilesAreRefused) {
  PicturePtr p = test::SolidPicture(2, 2, kFormatPng, 0xFFFFFFFF);
  const std::vector<uint8_t> good = EncodeRawPicture(*p);
  // Each case changes one byte in a fresh copy of the good file, so a refusal can only come from
  // that byte.
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    return b;
  };
  // The sizes are little-endian 32-bit values: the buffer width ends at byte 13, the width fills
  // bytes 14 to 17 and the height bytes 22 to 25. Setting the last byte of one to 0x80 therefore
  // makes it negative, and cutting at 25 bytes loses the end of the height.
  const std::vector<std::vector<uint8_t>> bad = {
      std::vector<uint8_t>(good.begin(), good.end() - 1),  // one pixel byte short
      std::vector<uint8_t>(good.begin(), good.begin() + 25),
      with(0, 'X'), with(5, 0),
      with(13, 0x80),  // negative buffer width
      with(12, 0x7F),  // huge buffer width
      with(14, 3),     // wider than its buffer
      with(17, 0x80),  // negative width
      with(22, 3),     // taller than its buffer
      with(25, 0x80),  // negative height
  };
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(DecodeRawPicture(bad[i].data(), bad[i].size()), nullptr) << i;
}

TEST(RawPictureTest, WrittenFilesLoadBackByName) {
  TempDir dir;
  PicturePtr p = test::SolidPicture(4, 4, kFormatComposite, 0x80112233);
  const std::string path = dir.File("pic.vmf");
  ASSERT_TRUE(WritePicture(path, *p));
  // On disk it is an engine file: wrapped, not the raw layout.
  std::ifstream in(path, std::ios::binary);
  // The array has no terminating zero, so the string below is built with an explicit length.
  char magic[4] = {};
  in.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "VMSF");
  PicturePtr read = ReadPicture(path);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->rows[3][3], 0x80112233u);
  PicturePtr loaded = LoadPicture(path);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->format, kFormatComposite);
  EXPECT_EQ(ReadPicture(dir.File("missing")), nullptr);
  EXPECT_EQ(LoadPicture(dir.File("missing")), nullptr);
}

TEST(LoadPictureTest, FilesAreRecognisedByContentNotName) {
  TempDir dir;
  // A 2 x 1 24-bit BMP under a PNG name.
  std::vector<uint8_t> bmp(54 + 8, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  // Pixel data starts at 54, after the 14-byte file header and the 40-byte info header. Two 3-byte
  // pixels take 6 bytes, padded to a row of 8.
  bmp[10] = 54;
  bmp[14] = 40;
  bmp[18] = 2;
  bmp[22] = 1;
  bmp[26] = 1;
  bmp[28] = 24;
  // BMP stores blue, green, red, so the second pixel 4, 5, 6 reads as 0x060504, and loading adds
  // the opaque alpha.
  const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  std::copy(pixels, pixels + 6, bmp.begin() + 54);
  WriteBytes(dir.File("a.png"), bmp);
  PicturePtr p = LoadPicture("file:" + dir.File("a.png"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->format, kFormatBmp);
  EXPECT_EQ(p->rows[0][1], 0xFF060504u);
  ASSERT_EQ(p->rows.size(), 4u);
  // Plain names take the current-path prefix; "file:" names do not.
  ASSERT_TRUE(SetCurrentPath(dir.File("")));
  EXPECT_NE(LoadPicture("a.png"), nullptr);
  EXPECT_EQ(LoadPicture("file:a.png"), nullptr);
  // The prefix outlives this test, so it is taken back here. It also has to be gone before the
  // next load, or the junk file could be refused for a wrong path instead of its content.
  SetCurrentPath("");
  WriteBytes(dir.File("junk"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(LoadPicture(dir.File("junk")), nullptr);
  EXPECT_EQ(LoadPicture(std::string(300, 'a')), nullptr);
}

// A frame host whose redraw is the test's.
class RedrawWith : public NoFrameHost {
 public:
  // The host is installed for exactly the object's lifetime. The destructor leaves no host rather
  // than the previous one, so these objects must not be nested. The callback is a plain function
  // pointer, hence the results passed through globals below.
  explicit RedrawWith(void (*redraw)()) : redraw_(redraw) { InstallFrameHost(this); }
  ~RedrawWith() override { InstallFrameHost(nullptr); }
  void RedrawIntoFrame() override { redraw_(); }

 private:
  void (*redraw_)();
};

bool g_lock_held_in_redraw = false;
void RedrawCheckingLock() {
  g_lock_held_in_redraw = LockHeld(kPictureLoadLock);
  // The pixel is written with alpha 0, so the capture has to supply the 0xFF itself.
  test::FrameRow(10)[20] = 0x00ABCDEF;
}

TEST(LoadPictureTest, ScreenIsAnOpaqueCopyOfTheRedrawnFrame) {
  test::FillFrame(0x00000000);
  PicturePtr screen;
  {
    RedrawWith redraw(RedrawCheckingLock);
    screen = LoadPicture("SCREEN");
  }
  ASSERT_NE(screen, nullptr);
  // The redraw ran inside LoadPicture while the load lock was already taken.
  EXPECT_TRUE(g_lock_held_in_redraw);
  EXPECT_EQ(screen->width, 800);
  EXPECT_EQ(screen->height, 600);
  EXPECT_EQ(screen->format, kFormatCapture);
  EXPECT_EQ(screen->rows[10][20], 0xFFABCDEFu);
  EXPECT_EQ(screen->rows[0][0], 0xFF000000u);
}

std::atomic<int> g_loads_inside{0};
std::atomic<int> g_overlaps{0};
void SlowRedraw() {
  // fetch_add returns the count before the increment, so anything but 0 means another thread is
  // inside the redraw.
  if (g_loads_inside.fetch_add(1) != 0) g_overlaps.fetch_add(1);
  // The pause holds each load open long enough for the other threads to run into it.
  SleepMs(5);
  g_loads_inside.fetch_sub(1);
}

TEST(LoadPictureTest, ThePictureLoadLockSerialisesWholeLoads) {
  RedrawWith redraw(SlowRedraw);
  g_overlaps = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 5; ++i) EXPECT_NE(LoadPicture("SCREEN"), nullptr);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(g_overlaps.load(), 0);
}

void RedrawScene() { test::FrameRow(2)[2] = 0xFF445566; }

TEST(LoadPictureTest, VideoIsTheSnapshotOrTheCurrentFrame) {
  // A snapshot left by an earlier test would be returned in place of the current frame.
  FreeSnapshot();
  test::FillFrame(0xFF0000FF);
  PicturePtr frame = LoadPicture("VIDEO");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->rows[5][5], 0xFF0000FFu);

  {
    RedrawWith redraw(RedrawScene);
    ASSERT_TRUE(TakeSnapshot());
  }
  EXPECT_TRUE(HasSnapshot());
  EXPECT_EQ(test::FramePixel(5, 5), 0u);  // the frame was cleared before the redraw
  // Painting the frame after the snapshot proves that VIDEO now comes from the snapshot: the new
  // colour must not appear.
  test::FillFrame(0xFFFF0000);
  PicturePtr video = LoadPicture("VIDEO");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->format, kFormatCapture);
  EXPECT_EQ(video->rows[2][2], 0xFF445566u);
  EXPECT_EQ(video->rows[5][5], 0xFF000000u);

  // Going from 800 x 600 to 400 x 300 halves both directions, so target pixel (1, 1) takes source
  // pixel (2, 2), the one the redraw set.
  PicturePtr thumb = ScaleSnapshot(400, 300);
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->format, kFormatCapture);
  EXPECT_EQ(thumb->rows[1][1], 0xFF445566u);  // every second column and row
  EXPECT_EQ(thumb->rows[0][0], 0xFF000000u);
  FreeSnapshot();
  // Without a snapshot the result is an empty picture, not null. Null is kept for a refused size
  // such as the width of 801.
  PicturePtr none = ScaleSnapshot(10, 10);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->rows[0][0], 0u);
  EXPECT_EQ(ScaleSnapshot(801, 10), nullptr);
}

}  // namespace
}  // namespace vm
