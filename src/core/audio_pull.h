// A sound "device" without hardware: a thread that pulls the mixer at the
// pace of engine time (the virtual clock in harness runs) and either drops
// the samples or writes them to a WAVE file. The headless backend plays
// through it, and so does the engine when no sound device opens.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/sync.h"
#include "platform/platform.h"

namespace vm {

class PacedAudioPull {
 public:
  // Starts pulling at once. wav_path empty: the samples are dropped. A file
  // that cannot be created is reported on stderr and the pull goes on.
  PacedAudioPull(const AudioClient& client, const std::string& wav_path);
  ~PacedAudioPull();  // stops the thread and completes the WAVE header
  PacedAudioPull(const PacedAudioPull&) = delete;
  PacedAudioPull& operator=(const PacedAudioPull&) = delete;

  uint64_t FramesPulled() const { return frames_.load(); }

 private:
  void Loop();
  void FinishFile();

  AudioClient client_;
  std::FILE* wav_ = nullptr;
  std::string wav_path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> counted_{false};  // the pull thread has joined the clock
  Event stop_event_;
  std::atomic<uint64_t> frames_{0};
  std::thread thread_;
};

}  // namespace vm
