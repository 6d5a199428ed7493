// Sound test helpers: WAVE files made by code, the measures the tests take
// of what the mixer played (RMS, zero crossings), and a driver that pulls
// the mixer in-process on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "core/lock_table.h"
#include "core/thread_table.h"
#include "core/sync.h"
#include "sound/sound_mixer.h"
#include "sound/sound_stream.h"

namespace vm::sound_test {

inline void PutLE(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A RIFF WAVE around the samples; fmt_size 16 is the plain form, 18 adds
// the cbSize word.
inline std::vector<uint8_t> Wave(const std::vector<uint8_t>& data, int channels, int rate, int bits, int fmt_size = 16,
                                 int tag = 1) {
  std::vector<uint8_t> w;
  const int align = channels * bits / 8;
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  PutLE(w, static_cast<uint32_t>(4 + 8 + fmt_size + 8 + data.size()), 4);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLE(w, static_cast<uint32_t>(fmt_size), 4);
  PutLE(w, static_cast<uint32_t>(tag), 2);
  PutLE(w, static_cast<uint32_t>(channels), 2);
  PutLE(w, static_cast<uint32_t>(rate), 4);
  PutLE(w, static_cast<uint32_t>(rate * align), 4);
  PutLE(w, static_cast<uint32_t>(align), 2);
  PutLE(w, static_cast<uint32_t>(bits), 2);
  for (int i = 16; i < fmt_size; ++i) w.push_back(0);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  PutLE(w, static_cast<uint32_t>(data.size()), 4);
  w.insert(w.end(), data.begin(), data.end());
  return w;
}

// ms of a 16-bit sine at hz (amplitude 0.5), mono or stereo (same both sides).
inline std::vector<uint8_t> Tone(int ms, double hz, int rate = 44100, int channels = 1, double amplitude = 0.5) {
  std::vector<uint8_t> d;
  const int frames = static_cast<int>(static_cast<int64_t>(rate) * ms / 1000);
  for (int i = 0; i < frames; ++i) {
    const auto s = static_cast<int16_t>(std::lrint(amplitude * 32767 * std::sin(2 * M_PI * hz * i / rate)));
    for (int c = 0; c < channels; ++c) PutLE(d, static_cast<uint16_t>(s), 2);
  }
  return d;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Interleaved stereo 16-bit frames.
struct Recording {
  std::vector<int16_t> samples;
  size_t frames() const { return samples.size() / 2; }
  // RMS of one channel (0 left, 1 right, 2 both) over [from, to) ms.
  double Rms(int from_ms, int to_ms, int channel = 2) const {
    const size_t a = static_cast<size_t>(from_ms) * 441 / 10, b = std::min(frames(), static_cast<size_t>(to_ms) * 441 / 10);
    double sum = 0;
    size_t n = 0;
    for (size_t i = a; i < b; ++i) {
      for (int c = 0; c < 2; ++c) {
        if (channel != 2 && c != channel) continue;
        const double v = samples[2 * i + static_cast<size_t>(c)] / 32768.0;
        sum += v * v;
        ++n;
      }
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
  }
  // Sign changes of the left channel over [from, to) ms.
  int ZeroCrossings(int from_ms, int to_ms) const {
    const size_t a = static_cast<size_t>(from_ms) * 441 / 10, b = std::min(frames(), static_cast<size_t>(to_ms) * 441 / 10);
    int n = 0;
    for (size_t i = a + 1; i < b; ++i) {
      if ((samples[2 * (i - 1)] < 0) != (samples[2 * i] < 0)) ++n;
    }
    return n;
  }
  // The ms of the last frame louder than `level` (either channel), -1 if none.
  int LastSoundMs(int level = 64) const {
    for (size_t i = frames(); i-- > 0;) {
      if (std::abs(samples[2 * i]) > level || std::abs(samples[2 * i + 1]) > level)
        return static_cast<int>(i * 10 / 441);
    }
    return -1;
  }
};

// The mixer pulled by the test (a driver, not a clock participant), 10 ms at
// a time, with engine time driven on by the same 10 ms: what the streams do
// is measured in what was mixed.
class MixerDriver {
 public:
  MixerDriver() {
    ResetEngineStateAtStartup();
    CreateLockTable();
    SetEngineState(kStateRunning);
    EnableVirtualClock(true);
    HoldVirtualClock();
    SoundMixer::Get().StartPulledByCaller();
    SetSoundMasters(SoundMasters{});
  }
  ~MixerDriver() {
    StopAllSoundStreams();
    SoundMixer::Get().Stop();
    ReleaseVirtualClock();
    EnableVirtualClock(false);
    RequestQuit();
    TearDownThreads();
    ResetEngineStateAtStartup();
  }
  void Run(int ms, Recording* rec = nullptr) {
    int16_t chunk[441 * 2];
    for (int t = 0; t < ms; t += 10) {
      AdvanceVirtualClock(0, 5000);  // what this moment made happen
      SoundMixer::Get().Mix(chunk, 441);
      SoundMixer::Get().AfterFill();
      if (rec) rec->samples.insert(rec->samples.end(), chunk, chunk + 441 * 2);
      AdvanceVirtualClock(10, 5000);
    }
  }
};

}  // namespace vm::sound_test

namespace vm::sound_test {

// The samples of a 44100 Hz 16-bit stereo WAVE file (as --audio-out writes).
inline Recording ReadWave(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Recording rec;
  if (bytes.size() < 44) return rec;
  rec.samples.resize((bytes.size() - 44) / 2);
  std::memcpy(rec.samples.data(), bytes.data() + 44, rec.samples.size() * 2);
  return rec;
}

// The first 10 ms window from `from` on whose RMS is above (or, with
// loud false, below) the level; -1 when there is none.
inline int FirstWindow(const Recording& rec, int from, double level, bool loud = true) {
  const int end = static_cast<int>(rec.frames() * 10 / 441);
  for (int t = from; t + 10 <= end; t += 10) {
    if ((rec.Rms(t, t + 10) > level) == loud) return t;
  }
  return -1;
}

}  // namespace vm::sound_test
