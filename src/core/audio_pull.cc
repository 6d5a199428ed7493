// The pull keeps the mixed frame count equal to elapsed engine time x 44.1:
// it is a clock participant that holds time still while it is behind (its
// wait is due before any later one, so the clock wakes it first and it
// mixes up to the present before the rest of that moment runs), and its
// idle wait is a patient one, so it neither draws a released clock nor keeps
// the engine from settling; a held clock that is advanced stops at each of
// its 10 ms chunks.
#include "core/audio_pull.h"

#include <algorithm>
#include <vector>

#include "core/sync.h"

namespace vm {
namespace {

constexpr int kChunkFrames = 441;  // 10 ms

void PutLE(std::FILE* f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

}  // namespace

PacedAudioPull::PacedAudioPull(const AudioClient& client, const std::string& wav_path)
    : client_(client), wav_path_(wav_path) {
  if (!wav_path.empty()) {
    wav_ = std::fopen(wav_path.c_str(), "wb");
    if (wav_) {
      static const char kEmptyHeader[44] = {};
      std::fwrite(kEmptyHeader, 1, sizeof kEmptyHeader, wav_);  // completed at the end
    } else {
      std::fprintf(stderr, "vmengine: cannot write the sound to %s\n", wav_path.c_str());
    }
  }
  thread_ = std::thread([this] { Loop(); });
  // Until the pull counts in the clock, a virtual clock could move on with
  // nothing mixed for that time; like the engine's threads, it gets there at
  // once, so this is a short spin.
  while (!counted_.load()) std::this_thread::yield();
}

PacedAudioPull::~PacedAudioPull() {
  stop_.store(true);
  stop_event_.Set();
  if (thread_.joinable()) thread_.join();
  FinishFile();
}

void PacedAudioPull::Loop() {
  ClockParticipant participant;
  counted_.store(true);
  std::vector<int16_t> chunk(kChunkFrames * 2);
  uint32_t last = TimeGetTime();
  uint64_t elapsed_ms = 0;
  uint64_t done = 0;
  while (!stop_.load()) {
    const uint32_t now = TimeGetTime();
    elapsed_ms += static_cast<uint32_t>(now - last);
    last = now;
    const uint64_t target = elapsed_ms * kAudioRate / 1000;
    while (done < target && !stop_.load()) {
      const int n = static_cast<int>(std::min<uint64_t>(kChunkFrames, target - done));
      WaitForOthersBlocked(&stop_event_, 2000);
      client_.fill(client_.user, chunk.data(), n);
      if (wav_) std::fwrite(chunk.data(), 4, static_cast<size_t>(n), wav_);
      done += static_cast<uint64_t>(n);
      frames_.store(done);
      if (client_.after_fill) client_.after_fill(client_.user);
    }
    // Wakes when engine time has moved on by a chunk, or on stop.
    WaitAnyPatiently({&stop_event_}, 10);
  }
}

void PacedAudioPull::FinishFile() {
  if (!wav_) return;
  const uint64_t bytes64 = frames_.load() * 4;
  const uint32_t data_bytes = static_cast<uint32_t>(std::min<uint64_t>(bytes64, 0xFFFFFFFFull - 36));
  std::fseek(wav_, 0, SEEK_SET);
  std::fwrite("RIFF", 1, 4, wav_);
  PutLE(wav_, 36 + data_bytes, 4);
  std::fwrite("WAVEfmt ", 1, 8, wav_);
  PutLE(wav_, 16, 4);
  PutLE(wav_, 1, 2);
  PutLE(wav_, 2, 2);
  PutLE(wav_, kAudioRate, 4);
  PutLE(wav_, kAudioRate * 4, 4);
  PutLE(wav_, 4, 2);
  PutLE(wav_, 16, 2);
  std::fwrite("data", 1, 4, wav_);
  PutLE(wav_, data_bytes, 4);
  std::fclose(wav_);
  wav_ = nullptr;
}

}  // namespace vm
