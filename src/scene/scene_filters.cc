// SetShade and SetTone: box-filter passes and colour tones applied to an
// object's own pixels, with the unfiltered copy kept for restoring.
#include <cstring>

#include "render/compose.h"
#include "scene/scene_commands.h"
#include "scene/scene_tree.h"

namespace vm {
namespace {

// Level sums and the number of box passes each stands for.
struct ShadeLevel {
  uint32_t sum;
  int passes;
};
constexpr ShadeLevel kShadeLevels[] = {{764, 1}, {376, 2}, {449, 4}, {683, 8}, {381, 16}, {769, 24}, {464, 32}};
constexpr uint32_t kRestoreSum = 315;     // "NULL"
constexpr uint32_t kShadeRestoreSum = 592;

int ShadePasses(uint32_t sum) {
  for (const ShadeLevel& level : kShadeLevels) {
    if (level.sum == sum) return level.passes;
  }
  return 0;
}

bool ToneOf(uint32_t sum, Tone* tone) {
  switch (sum) {
    case kToneSumWarm: *tone = Tone::kWarm; return true;
    case kToneSumNegative: *tone = Tone::kNegative; return true;
    case kToneSumGrey: *tone = Tone::kGrey; return true;
    case kToneSumCool: *tone = Tone::kCool; return true;
    default: return false;
  }
}

PicturePtr CopyPixels(const Picture& source) {
  PicturePtr copy = AllocatePicture(source.buffer_width, source.buffer_height);
  if (!copy) return nullptr;
  copy->format = source.format;
  copy->width = source.width;
  copy->height = source.height;
  std::memcpy(copy->pixels, source.pixels,
              static_cast<size_t>(source.buffer_width) * (source.buffer_height + kPictureSpareRows) * 4);
  BuildRowTable(copy.get());
  return copy;
}

// The picture the filter may change: a picture the object only shows (an
// image holder's, another object's) is replaced by a private copy first.
Picture* OwnFilterTarget(SceneObject* o) {
  if (o->surface) {
    Surface& s = *o->surface;
    if (!s.picture || !s.picture->pixels) return nullptr;
    if (!s.OwnsPicture()) {
      PicturePtr copy = CopyPixels(*s.picture);
      if (!copy) return nullptr;
      if (o->image == s.picture) o->image = nullptr;
      s.picture = copy.get();
      s.owned_picture = std::move(copy);
    }
    // Pixels shared with other loads of the file are never written.
    if (!UnsharePixels(s.picture)) return nullptr;
    return s.picture;
  }
  if (o->image && o->image == o->own_image.get() && o->image->pixels) {
    if (!UnsharePixels(o->image)) return nullptr;
    return o->image;
  }
  return nullptr;
}

// The unfiltered pixels are kept on the first filtering.
bool KeepUnfiltered(Picture* p) {
  if (p->unfiltered) return true;
  p->unfiltered = CopyPixels(*p);
  return p->unfiltered != nullptr;
}

void Restore(Picture* p) {
  if (p->unfiltered) {
    const size_t n = static_cast<size_t>(p->buffer_width) * (p->buffer_height + kPictureSpareRows) * 4;
    std::memcpy(p->pixels, p->unfiltered->pixels, n);
    p->format = p->unfiltered->format;
    FreePicture(&p->unfiltered);
  }
  p->shade_code = 0;
  p->tone_code = 0;
}

}  // namespace

uint32_t FilterSum(const char* text) {
  uint32_t sum = 0;
  if (!text) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    sum += *p >= 90 ? *p - 32u : *p;
  }
  return sum;
}

void BoxFilterPass(Picture* picture) {
  const int w = picture->width, h = picture->height, pitch = picture->buffer_width;
  if (w < 3 || h < 3 || !picture->pixels) return;
  uint32_t* px = picture->pixels;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      uint32_t sums[4] = {};
      for (int dy = -1; dy <= 1; ++dy) {
        const uint32_t* row = px + static_cast<size_t>(y + dy) * pitch;
        for (int dx = -1; dx <= 1; ++dx) {
          const uint32_t v = row[x + dx];
          for (int c = 0; c < 4; ++c) sums[c] += (v >> (8 * c)) & 0xFF;
        }
      }
      uint32_t out = 0;
      for (int c = 0; c < 4; ++c) out |= (sums[c] / 9) << (8 * c);
      px[static_cast<size_t>(y) * pitch + x] = out;
    }
  }
}

void CopyEdgesFromInner(Picture* picture) {
  const int w = picture->width, h = picture->height, pitch = picture->buffer_width;
  if (w < 3 || h < 3 || !picture->pixels) return;
  uint32_t* px = picture->pixels;
  for (int y = 1; y < h - 1; ++y) {
    uint32_t* row = px + static_cast<size_t>(y) * pitch;
    row[0] = row[1];
    row[w - 1] = row[w - 2];
  }
  std::memcpy(px, px + pitch, static_cast<size_t>(w) * 4);
  std::memcpy(px + static_cast<size_t>(h - 1) * pitch, px + static_cast<size_t>(h - 2) * pitch,
              static_cast<size_t>(w) * 4);
}

namespace {

// Runs a filter on each matching object's own picture: a restore puts the
// unfiltered pixels back; otherwise they are kept first, so a later restore
// finds them.
template <typename Filter>
int FilterObjects(int owner, const char* pattern, bool restore, Filter filter) {
  ObjectRequest request;
  request.owner = owner;
  request.pattern = pattern;
  request.operation = [=](SceneObject* o, ObjectRequest&) {
    Picture* p = OwnFilterTarget(o);
    if (!p) return 0;
    if (restore) {
      Restore(p);
    } else {
      if (!KeepUnfiltered(p)) return 0;
      filter(p);
    }
    InvalidateSceneObject(*o);
    return 1;
  };
  return ApplyToOwner(request);
}

}  // namespace

int SetShadeObjects(int owner, const char* pattern, const char* level) {
  const uint32_t sum = FilterSum(level);
  const int passes = ShadePasses(sum);
  const bool restore = sum == kRestoreSum || sum == kShadeRestoreSum;
  if (!passes && !restore) return 0;
  return FilterObjects(owner, pattern, restore, [=](Picture* p) {
    for (int i = 0; i < passes; ++i) BoxFilterPass(p);
    CopyEdgesFromInner(p);
    p->shade_code = static_cast<int32_t>(sum);
  });
}

int SetToneObjects(int owner, const char* pattern, const char* tone_text) {
  const uint32_t sum = FilterSum(tone_text);
  Tone tone = Tone::kGrey;
  const bool restore = sum == kRestoreSum;
  const bool known = ToneOf(sum, &tone);
  if (!known && !restore) return 0;
  return FilterObjects(owner, pattern, restore, [=](Picture* p) {
    ApplyTone(p, tone);
    p->tone_code = static_cast<int32_t>(sum);
  });
}

}  // namespace vm
