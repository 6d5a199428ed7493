// The sound files the engine plays: Ogg Vorbis (decoded to 16-bit PCM) and
// plain PCM WAVE, read through a byte source so that loose files, archive
// entries and test buffers all stream the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "res/file_object.h"

namespace vm {

// The PCM a decoder delivers.
struct PcmFormat {
  int channels = 0;
  int rate = 0;  // frames per second
  int bits = 0;  // 8 (unsigned) or 16 (signed little-endian)
  int block_align = 0;
  int bytes_per_second = 0;
};

// What a buffer accepts: mono or stereo, 8 or 16 bits, 100 to 200000 Hz.
inline constexpr int kMinSoundRate = 100;
inline constexpr int kMaxSoundRate = 200000;

// Where a decoder reads its file from.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual size_t Read(void* buffer, size_t n) = 0;
  virtual bool Seek(int64_t offset, int origin) = 0;  // 0 start, 1 current, 2 end
  virtual int64_t Tell() = 0;
};

// A file object opened for streaming (it is released with the source).
std::unique_ptr<SoundSource> FileSoundSource(FileObject file);
// Bytes in memory (tests, fuzzing); the bytes are copied.
std::unique_ptr<SoundSource> MemorySoundSource(const void* data, size_t size);

class SoundDecoder {
 public:
  virtual ~SoundDecoder() = default;
  const PcmFormat& format() const { return format_; }
  // Bytes of PCM the file holds (whole frames).
  uint64_t data_length() const { return length_; }
  // Up to n bytes from the current position; fewer at the end of the data
  // or where a damaged file ends early.
  virtual size_t Read(uint8_t* out, size_t n) = 0;
  // To a byte position of the PCM (a multiple of the block align).
  virtual bool Seek(uint64_t position) = 0;
  const char* kind() const { return kind_; }

 protected:
  PcmFormat format_;
  uint64_t length_ = 0;
  const char* kind_ = "";
};

// Tries Ogg Vorbis first, then PCM WAVE. Null with the reason in *why when
// the bytes are neither or the file is damaged beyond use.
std::unique_ptr<SoundDecoder> OpenSoundDecoder(std::unique_ptr<SoundSource> source, std::string* why);

// The WAVE header alone: "RIFF", "WAVE" at 8, then a scan from offset 12,
// four bytes at a time, for "fmt " (16 bytes, format 1) and "data".
struct WaveLayout {
  PcmFormat format;
  uint64_t data_start = 0;
  uint64_t data_length = 0;  // as the chunk says, not yet cut to the file
};
bool ParseWaveHeader(SoundSource& source, WaveLayout* layout, std::string* why);

// The name lookup of CreateSound: "./" + name, then "./" + name + ".wav",
// then "./" + name + ".ogg"; the first that opens is decoded (a file that
// opens but does not decode ends the lookup). *path gets the name tried
// last; *why the reason when nothing was made.
std::unique_ptr<SoundDecoder> OpenSoundFile(const char* name, std::string* path, std::string* why);

}  // namespace vm
