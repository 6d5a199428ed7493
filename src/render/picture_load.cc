// LoadPicture and the files of pictures: the special names "SCREEN" and
// "VIDEO", raw picture files, the decoders in their order, and the snapshot
// of the scene kept while a system screen runs.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "core/lock_table.h"
#include "render/frame.h"
#include "render/picture.h"
#include "render/picture_file.h"

namespace vm {
namespace {

// Turns a name into a picture record, trying the special names, then the raw layout, then the
// decoders, all under the picture-load lock. A shared load looks its bytes up by content first and
// hands out a light record over one decoded master. Two things outlive a call, each behind its own
// mutex: the map of masters and the scene snapshot, which TakeSnapshot has to fill before it can
// be copied or scaled.
constexpr char kBypassPrefix[] = "file:";

std::mutex g_snapshot_mutex;
PicturePtr g_snapshot;

PicturePtr DecodePictureFile(const uint8_t* data, size_t size) {
  auto picture = std::make_unique<Picture>();
  if (!DecodeJpeg(data, size, picture.get()) && !DecodePng(data, size, picture.get()) &&
      !DecodeBmp(data, size, picture.get())) {
    return nullptr;
  }
  BuildRowTable(picture.get());
  return picture;
}

// Decoded pictures shared by the records of their live loads, found by the
// file's content: a file written again under its old name (a save's
// thumbnail) is new content and decodes afresh.
struct ShareKey {
  uint64_t hash;
  size_t size;
  // Keeps the raw attempt and the decoder attempt on the same bytes apart.
  bool raw;
  // A picture accepted under one limit is not handed out after the limit changes.
  int64_t pixel_limit;
  bool operator<(const ShareKey& o) const {
    return std::tie(hash, size, raw, pixel_limit) < std::tie(o.hash, o.size, o.raw, o.pixel_limit);
  }
};
std::mutex g_share_mutex;
// Weak references, so the map keeps no pixels alive; an entry whose records are all gone stays
// behind, expired.
std::map<ShareKey, std::weak_ptr<Picture>> g_shared;

uint64_t ContentHash(const uint8_t* data, size_t size) {
  uint64_t h = 0xCBF29CE484222325ull ^ size;
  size_t i = 0;
  // Whole 8-byte words first, then the tail byte by byte: 20 bytes make two words and four single
  // steps. memcpy allows for unaligned data.
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    h = (h ^ word) * 0x100000001B3ull;
    // Multiplying carries changes only towards the high bits; this folds them back down.
    h ^= h >> 29;
  }
  for (; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
  return h ^ (h >> 32);
}

// A record of its own over the shared pixels.
PicturePtr ViewOf(const std::shared_ptr<Picture>& master) {
  auto view = std::make_unique<Picture>();
  view->format = master->format;
  view->buffer_width = master->buffer_width;
  view->buffer_height = master->buffer_height;
  view->width = master->width;
  view->height = master->height;
  view->pixels = master->pixels;
  view->rows = master->rows;
  // The pixel and row pointers lead into the master's buffer, and this reference keeps them valid.
  // The view's own buffer stays empty.
  view->shared_source = master;
  return view;
}

PicturePtr DecodeShared(const uint8_t* data, size_t size, bool raw) {
  const ShareKey key{ContentHash(data, size), size, raw, DecodePixelLimit()};
  {
    std::lock_guard<std::mutex> lock(g_share_mutex);
    auto it = g_shared.find(key);
    if (it != g_shared.end()) {
      // lock() gives null once the last record has gone, and the file is then decoded again.
      if (std::shared_ptr<Picture> master = it->second.lock()) return ViewOf(master);
    }
  }
  // The map's mutex is not held during the decoding.
  PicturePtr decoded = raw ? DecodeRawPicture(data, size) : DecodePictureFile(data, size);
  if (!decoded) return nullptr;
  std::shared_ptr<Picture> master(std::move(decoded));
  std::lock_guard<std::mutex> lock(g_share_mutex);
  // Drops only dead entries, so the map can pass 256 while more masters than that are in use.
  if (g_shared.size() >= 256) std::erase_if(g_shared, [](const auto& entry) { return entry.second.expired(); });
  g_shared[key] = master;
  return ViewOf(master);
}

PicturePtr CopyOfSnapshot() {
  std::lock_guard<std::mutex> lock(g_snapshot_mutex);
  if (!g_snapshot) return nullptr;
  PicturePtr copy = NewPicture(g_snapshot->width, g_snapshot->height, 0, 255);
  if (!copy) return nullptr;
  // NewPicture set the plain-fill code for alpha 255, which would draw the whole copy in its first
  // pixel's colour.
  copy->format = kFormatCapture;
  CopyPicture(copy.get(), *g_snapshot, 0, 0);
  return copy;
}

PicturePtr LoadPictureFor(const std::string& name, bool share) {
  ScopedLock lock(kPictureLoadLock);
  if (!lock) return nullptr;

  const bool bypass = name.compare(0, sizeof(kBypassPrefix) - 1, kBypassPrefix) == 0;
  const std::string path = bypass ? name.substr(sizeof(kBypassPrefix) - 1) : CurrentPathPrefix() + name;

  if (name == "SCREEN") {
    // A failed capture falls through to a file of that name.
    if (PicturePtr screen = CaptureScreen(kFrameWidth, kFrameHeight)) return screen;
  }
  if (name == "VIDEO") {
    if (PicturePtr snapshot = CopyOfSnapshot()) return snapshot;
    // Asked only after CopyOfSnapshot has let go of the mutex, which is not recursive. If a
    // snapshot exists but could not be copied, the live screen does not stand in for it.
    if (!HasSnapshot()) {
      if (PicturePtr screen = CaptureScreen(kFrameWidth, kFrameHeight)) return screen;
    }
  }

  // A raw picture file is looked for under the name exactly as given; when
  // the path is that same name, its bytes serve the decoders too.
  PictureFileData as_named;
  const bool loaded_as_named = as_named.Load(name);
  auto decode = [share](const PictureFileData& f, bool raw) {
    if (share) return DecodeShared(f.data(), f.size(), raw);
    return raw ? DecodeRawPicture(f.data(), f.size()) : DecodePictureFile(f.data(), f.size());
  };
  if (loaded_as_named) {
    if (PicturePtr raw = decode(as_named, true)) return raw;
  }
  // Saves a second read of the same file.
  if (loaded_as_named && path == name) return decode(as_named, false);
  PictureFileData file;
  if (!file.Load(path)) return nullptr;
  // Only the decoders see this file; the raw layout was tried on the bytes found under the given
  // name.
  return decode(file, false);
}

}  // namespace

PicturePtr LoadPicture(const std::string& name) { return LoadPictureFor(name, false); }
PicturePtr LoadSharedPicture(const std::string& name) { return LoadPictureFor(name, true); }

bool WritePicture(const std::string& path, const Picture& picture) {
  // Null pixels pass only for an empty buffer, where the encoder copies nothing.
  if (picture.pixels == nullptr && picture.buffer_width * picture.buffer_height != 0) return false;
  return WriteEngineFile(path, EncodeRawPicture(picture));
}

PicturePtr ReadPicture(const std::string& path) {
  PictureFileData file;
  if (!file.Load(path)) return nullptr;
  return DecodeRawPicture(file.data(), file.size());
}

bool TakeSnapshot() {
  {
    std::lock_guard<std::mutex> lock(g_snapshot_mutex);
    // The mutex is free again during the drawing and capture below, so other callers find no
    // snapshot meanwhile, and a failed capture leaves none.
    g_snapshot.reset();
  }
  ClearFrame();
  PicturePtr capture = CaptureScreen(kFrameWidth, kFrameHeight);
  if (!capture) return false;
  std::lock_guard<std::mutex> lock(g_snapshot_mutex);
  g_snapshot = std::move(capture);
  return true;
}

PicturePtr ScaleSnapshot(int width, int height) {
  if (width <= 0 || height <= 0 || width > kFrameWidth || height > kFrameHeight) return nullptr;
  PicturePtr picture = NewPicture(width, height, 0, 0);
  if (!picture) return nullptr;
  picture->format = kFormatCapture;
  std::lock_guard<std::mutex> lock(g_snapshot_mutex);
  if (!g_snapshot) return picture;
  const Picture& shot = *g_snapshot;
  // Source columns per output column in 16.16: a width of 320 gives 2.5, which reads columns 0, 2,
  // 5, 7. Rounding down keeps the last position inside the frame.
  const uint32_t step_x = (static_cast<uint32_t>(kFrameWidth) << 16) / static_cast<uint32_t>(width);
  const uint32_t step_y = (static_cast<uint32_t>(kFrameHeight) << 16) / static_cast<uint32_t>(height);
  uint32_t y_pos = 0;
  for (int y = 0; y < height; ++y, y_pos += step_y) {
    const int sy = static_cast<int>(y_pos >> 16);
    if (sy >= shot.buffer_height) break;
    const uint32_t* src = shot.rows[sy];
    uint32_t* dst = picture->rows[y];
    uint32_t x_pos = 0;
    // NewPicture rounds the width up to a multiple of 4, and the added columns stay zero: a
    // request for 10 gives 12, the last two unwritten.
    for (int x = 0; x < width && static_cast<int>(x_pos >> 16) < shot.buffer_width; ++x, x_pos += step_x) {
      dst[x] = src[x_pos >> 16] | 0xFF000000u;
    }
  }
  return picture;
}

bool HasSnapshot() {
  std::lock_guard<std::mutex> lock(g_snapshot_mutex);
  return g_snapshot != nullptr;
}

void FreeSnapshot() {
  std::lock_guard<std::mutex> lock(g_snapshot_mutex);
  g_snapshot.reset();
}

}  // namespace vm
