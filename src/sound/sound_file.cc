// Ogg Vorbis through libvorbisfile's callbacks and plain PCM WAVE, both over
// a SoundSource; and the CreateSound name lookup over file objects.
#include "sound/sound_file.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

namespace vm {
namespace {

// Passes reads and seeks through to a FileObject it owns and releases on destruction, so a decoder
// holding this source keeps the file open as long as it lives.
class FileSource final : public SoundSource {
 public:
  // An archive entry's stream starts where the archive does until it is
  // sought to the entry.
  explicit FileSource(FileObject file) : file_(std::move(file)) { file_.Seek(0, 0); }
  ~FileSource() override { file_.Release(); }
  // Items of one byte make the returned item count a byte count, which is what SoundSource callers
  // add to their positions.
  size_t Read(void* buffer, size_t n) override { return n == 0 ? 0 : file_.Read(buffer, 1, n); }
  bool Seek(int64_t offset, int origin) override { return file_.Seek(offset, origin) == 0; }
  int64_t Tell() override { return file_.Tell(); }

 private:
  FileObject file_;
};

// Works on its own copy of the bytes, so the caller's buffer may go away once the constructor
// returns.
class MemorySource final : public SoundSource {
 public:
  MemorySource(const void* data, size_t size)
      : bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}
  size_t Read(void* buffer, size_t n) override {
    // Seek accepts positions past the end, so the remainder is tested first; a plain subtraction
    // would wrap to a huge unsigned value.
    const size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    n = std::min(n, left);
    if (n) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  bool Seek(int64_t offset, int origin) override {
    // Origins follow fseek: 0 is the start, 1 the current position, and anything else counts from
    // the end.
    int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(position_) : static_cast<int64_t>(bytes_.size());
    int64_t to = base + offset;
    if (to < 0) return false;
    position_ = static_cast<size_t>(to);
    return true;
  }
  int64_t Tell() override { return static_cast<int64_t>(position_); }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

uint32_t LE32(const uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, p[3] << 24 could run into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Both decoders pass through here. The channel and bit limits also keep block_align from being
// zero, and later code divides by it.
bool FormatAccepted(const PcmFormat& f, std::string* why) {
  if (f.channels < 1 || f.channels > 2) {
    *why = "has " + std::to_string(f.channels) + " channels (1 or 2 play)";
    return false;
  }
  if (f.bits != 8 && f.bits != 16) {
    *why = "has " + std::to_string(f.bits) + "-bit samples (8 or 16 play)";
    return false;
  }
  if (f.rate < kMinSoundRate || f.rate > kMaxSoundRate) {
    *why = "has a sample rate of " + std::to_string(f.rate) + " Hz";
    return false;
  }
  return true;
}

// --- Ogg Vorbis ------------------------------------------------------------------

size_t OggRead(void* ptr, size_t size, size_t count, void* source) {
  if (size == 0 || count == 0) return 0;
  return static_cast<SoundSource*>(source)->Read(ptr, size * count) / size;
}
// Vorbisfile expects 0 for success and -1 for a source that cannot seek.
int OggSeek(void* source, ogg_int64_t offset, int whence) {
  return static_cast<SoundSource*>(source)->Seek(offset, whence) ? 0 : -1;
}
long OggTell(void* source) { return static_cast<long>(static_cast<SoundSource*>(source)->Tell()); }

class VorbisDecoder final : public SoundDecoder {
 public:
  explicit VorbisDecoder(std::unique_ptr<SoundSource> source) : source_(std::move(source)) { kind_ = "Ogg Vorbis"; }
  ~VorbisDecoder() override {
    // Only a successful ov_open_callbacks leaves state to clear. This body runs before source_ is
    // destroyed, so the callbacks' source is still alive here.
    if (open_) ov_clear(&file_);
  }

  // False when the bytes are not Ogg Vorbis (the source may then be read
  // again from its start).
  bool Open(std::string* why) {
    // The close callback is null because source_ owns the stream; ov_clear must not close it, and
    // after a failed open the same source is handed on to the WAVE parser.
    static const ov_callbacks kCallbacks = {OggRead, OggSeek, nullptr, OggTell};
    std::memset(&file_, 0, sizeof file_);
    // OpenSoundDecoder compares this failure's text to decide whether to try WAVE, so the wording
    // here and there must stay identical.
    if (ov_open_callbacks(source_.get(), &file_, nullptr, 0, kCallbacks) != 0) {
      *why = "is not Ogg Vorbis";
      return false;
    }
    open_ = true;
    const vorbis_info* info = ov_info(&file_, 0);
    if (!info) {
      *why = "has no Vorbis stream";
      return false;
    }
    format_.channels = info->channels;
    format_.rate = static_cast<int>(info->rate);
    format_.bits = 16;
    format_.block_align = format_.channels * 2;
    format_.bytes_per_second = format_.rate * format_.block_align;
    if (!FormatAccepted(format_, why)) return false;
    // A chained file plays its links while they keep the first one's format.
    const long links = ov_streams(&file_);
    uint64_t frames = 0;
    for (long i = 0; i < links; ++i) {
      const vorbis_info* link = ov_info(&file_, static_cast<int>(i));
      if (!link || link->channels != info->channels || link->rate != info->rate) break;
      const ogg_int64_t n = ov_pcm_total(&file_, static_cast<int>(i));
      // Vorbisfile reports a negative total for a stream it cannot seek; such a link adds nothing,
      // and with no link counted the open fails below.
      if (n < 0) break;
      frames += static_cast<uint64_t>(n);
      ++links_;
    }
    // Lengths and positions are bytes of decoded 16-bit PCM: 44100 stereo frames at 4 bytes each
    // give 176400.
    length_ = frames * static_cast<uint64_t>(format_.block_align);
    if (length_ == 0) {
      *why = "holds no samples";
      return false;
    }
    return true;
  }

  // Meant for use after Open has failed with open_ still false; an opened file_ would keep a raw
  // pointer to the source given away.
  std::unique_ptr<SoundSource> TakeSource() { return std::move(source_); }

  size_t Read(uint8_t* out, size_t n) override {
    size_t done = 0;
    while (done < n && !ended_) {
      int link = 0;
      // ov_read takes an int length, hence the cap of 1 << 20 bytes per call; it often returns
      // less than asked, so the loop goes on until n is filled. The arguments 0, 2, 1 ask for
      // little-endian, 16-bit, signed samples.
      const long got = ov_read(&file_, reinterpret_cast<char*>(out + done), static_cast<int>(std::min<size_t>(n - done, 1 << 20)),
                               0, 2, 1, &link);
      if (got == OV_HOLE) continue;  // a damaged page: the stream goes on after it
      // Besides end and errors, reaching a link that Open did not count ends the stream; the bytes
      // just decoded are dropped because their format may differ from format_.
      if (got <= 0 || link >= links_) {
        ended_ = true;
        break;
      }
      done += static_cast<size_t>(got);
    }
    return done;
  }

  bool Seek(uint64_t position) override {
    ended_ = false;
    // Rounds down to a whole frame: with a block_align of 4, byte 10 becomes frame 2, which starts
    // at byte 8.
    const ogg_int64_t frame = static_cast<ogg_int64_t>(position / static_cast<uint64_t>(format_.block_align));
    return ov_pcm_seek(&file_, frame) == 0;
  }

 private:
  std::unique_ptr<SoundSource> source_;
  OggVorbis_File file_;
  bool open_ = false;
  bool ended_ = false;
  // Number of leading links that share the first one's format; length_ covers exactly these.
  long links_ = 0;
};

// --- WAVE --------------------------------------------------------------------------

class WaveDecoder final : public SoundDecoder {
 public:
  WaveDecoder(std::unique_ptr<SoundSource> source, const WaveLayout& layout)
      : source_(std::move(source)), start_(layout.data_start) {
    kind_ = "WAVE";
    format_ = layout.format;
    length_ = layout.data_length;
    // OpenSoundDecoder leaves the source at its end after measuring it, so this moves it to the
    // first sample byte.
    Seek(0);
  }
  size_t Read(uint8_t* out, size_t n) override {
    if (position_ >= length_) return 0;
    // Stops at length_ even if the file goes on, so chunks that follow the samples are not played
    // as sound.
    n = static_cast<size_t>(std::min<uint64_t>(n, length_ - position_));
    const size_t got = source_->Read(out, n);
    position_ += got;
    return got;
  }
  bool Seek(uint64_t position) override {
    // A position past the end is clamped to length_, after which Read returns 0.
    position_ = std::min(position, length_);
    return source_->Seek(static_cast<int64_t>(start_ + position_), 0);
  }

 private:
  std::unique_ptr<SoundSource> source_;
  uint64_t start_ = 0;
  uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<SoundSource> FileSoundSource(FileObject file) { return std::make_unique<FileSource>(std::move(file)); }

std::unique_ptr<SoundSource> MemorySoundSource(const void* data, size_t size) {
  return std::make_unique<MemorySource>(data, size);
}

bool ParseWaveHeader(SoundSource& source, WaveLayout* layout, std::string* why) {
  if (!source.Seek(0, 0)) {
    *why = "cannot be read";
    return false;
  }
  uint8_t head[12];
  if (source.Read(head, sizeof head) != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    *why = "is neither Ogg Vorbis nor RIFF WAVE";
    return false;
  }
  // The scan walks four bytes at a time, as the files of this engine were
  // always read; chunk sizes are not followed.
  bool have_format = false;
  uint8_t word[4];
  int64_t at = 12;
  for (;;) {
    // Seeking anew on each pass makes the scan independent of how far the "fmt " branch has read.
    // Running out of words is how a missing chunk is noticed.
    if (!source.Seek(at, 0) || source.Read(word, 4) != 4) {
      *why = have_format ? "has no \"data\" chunk" : "has no \"fmt \" chunk";
      return false;
    }
    if (std::memcmp(word, "fmt ", 4) == 0 && !have_format) {
      // Holds the 4-byte chunk size and the 16 bytes of PCM format after it, so the offsets below
      // count from the size field.
      uint8_t fmt[20];
      if (source.Read(fmt, sizeof fmt) != sizeof fmt) {
        *why = "ends inside its \"fmt \" chunk";
        return false;
      }
      const uint32_t size = LE32(fmt);
      const uint16_t tag = LE16(fmt + 4);
      if (size != 16) {
        *why = "has a " + std::to_string(size) + "-byte \"fmt \" chunk (16 bytes of plain PCM play)";
        return false;
      }
      if (tag != 1) {
        *why = tag == 0xFFFE ? "is in the extensible WAVE format" : "is not PCM (format " + std::to_string(tag) + ")";
        return false;
      }
      PcmFormat& f = layout->format;
      f.channels = LE16(fmt + 6);
      // Capped before the cast so that a huge stored rate cannot turn negative as an int.
      f.rate = static_cast<int>(std::min<uint32_t>(LE32(fmt + 8), 0x7FFFFFFF));
      f.bits = LE16(fmt + 18);
      f.block_align = LE16(fmt + 16);
      if (!FormatAccepted(f, why)) return false;
      // A frame must be tightly packed: 2 channels of 16 bits need exactly 4 bytes.
      if (f.block_align != f.channels * f.bits / 8) {
        *why = "has a block align of " + std::to_string(f.block_align);
        return false;
      }
      f.bytes_per_second = f.rate * f.block_align;
      have_format = true;
    } else if (std::memcmp(word, "data", 4) == 0) {
      if (!have_format) {
        *why = "has its \"data\" before any \"fmt \" chunk";
        return false;
      }
      uint8_t size[4];
      if (source.Read(size, 4) != 4) {
        *why = "ends inside its \"data\" chunk header";
        return false;
      }
      // This is the length the header claims; OpenSoundDecoder cuts it to what the source holds.
      // With "data" at offset 36, the samples start at 44, after the tag and the size.
      layout->data_length = LE32(size);
      layout->data_start = static_cast<uint64_t>(at) + 8;
      return true;
    }
    at += 4;
  }
}

std::unique_ptr<SoundDecoder> OpenSoundDecoder(std::unique_ptr<SoundSource> source, std::string* why) {
  std::string ogg_why;
  auto vorbis = std::make_unique<VorbisDecoder>(std::move(source));
  if (vorbis->Open(&ogg_why)) return vorbis;
  if (ogg_why != "is not Ogg Vorbis") {  // Ogg it is, but not one that plays
    *why = ogg_why;
    return nullptr;
  }
  // Takes the source back before the decoder is destroyed, which would otherwise delete it.
  // ParseWaveHeader rewinds it, so the bytes consumed by the Ogg attempt do not matter.
  source = vorbis->TakeSource();
  vorbis.reset();
  WaveLayout layout;
  if (!ParseWaveHeader(*source, &layout, why)) return nullptr;
  // The data ends where the file does (a cut file plays what it has), on a
  // whole frame.
  if (!source->Seek(0, 2)) {
    *why = "cannot be read";
    return nullptr;
  }
  const int64_t end = source->Tell();
  // The signed comparison comes first so that a negative Tell gives 0 rather than a huge unsigned
  // length.
  const uint64_t present = end > static_cast<int64_t>(layout.data_start) ? static_cast<uint64_t>(end) - layout.data_start : 0;
  layout.data_length = std::min(layout.data_length, present);
  // For example, a claimed 1000 bytes with 502 present becomes 502, then 500 for 4-byte frames.
  layout.data_length -= layout.data_length % static_cast<uint64_t>(layout.format.block_align);
  if (layout.data_length == 0) {
    *why = "holds no samples";
    return nullptr;
  }
  return std::make_unique<WaveDecoder>(std::move(source), layout);
}

std::unique_ptr<SoundDecoder> OpenSoundFile(const char* name, std::string* path, std::string* why) {
  static const char* const kSuffixes[] = {"", ".wav", ".ogg"};
  for (const char* suffix : kSuffixes) {
    *path = std::string("./") + (name ? name : "") + suffix;
    FileObject file;
    if (!FileObjectInit(path->c_str(), &file) || !file.Open()) continue;
    // The first name that opens decides the outcome: if its content does not decode, the remaining
    // suffixes are not tried, and path keeps naming the file that why describes.
    return OpenSoundDecoder(FileSoundSource(std::move(file)), why);
  }
  *path = std::string("./") + (name ? name : "");
  *why = "is not there (nor with \".wav\" or \".ogg\" appended)";
  return nullptr;
}

}  // namespace vm
