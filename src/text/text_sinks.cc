// The null voice player and backlog sink, and the ones in force.
#include "text/text_sinks.h"

#include <atomic>

namespace vm {
namespace {

class SilentVoices final : public VoicePlayer {
 public:
  bool Play(std::string_view, std::string_view) override { return false; }
  void Stop() override {}
  bool Playing() override { return false; }
};

class NoBacklog final : public BacklogSink {
 public:
  void Character(uint16_t, uint32_t) override {}
  void LineEnd() override {}
  void Voice(std::string_view, std::string_view, std::string_view) override {}
};

SilentVoices g_silent;
NoBacklog g_no_backlog;
// The pointer is never null: it starts at g_silent, and SetVoicePlayer stores g_silent again when
// handed null, so CurrentVoicePlayer dereferences it without a check. Only the pointer is atomic.
// The installed object is neither owned nor deleted here, so it must outlive every use made
// through the returned reference.
std::atomic<VoicePlayer*> g_voices{&g_silent};
std::atomic<BacklogSink*> g_backlog{&g_no_backlog};

}  // namespace

void SetVoicePlayer(VoicePlayer* player) { g_voices.store(player ? player : &g_silent); }
VoicePlayer& CurrentVoicePlayer() { return *g_voices.load(); }
void SetBacklogSink(BacklogSink* sink) { g_backlog.store(sink ? sink : &g_no_backlog); }
BacklogSink& CurrentBacklogSink() { return *g_backlog.load(); }

}  // namespace vm
