// Where a revealing text sends what it meets besides glyphs: the voice lines
// it plays and the characters it shows. Each has a do-nothing default, so a
// build without sound or backlog reveals its texts all the same.
#pragma once

#include <cstdint>
#include <string_view>

namespace vm {

// Plays the voice lines of texts. Calls come from the render thread under
// the SceneLock; an implementation must not wait for other engine threads.
class VoicePlayer {
 public:
  virtual ~VoicePlayer() = default;
  // Starts the voice file (the [ボイス] path and the SRC of its VOICE tag) in
  // the given voice class; the voice it replaces has been stopped already.
  // False when it cannot be played.
  virtual bool Play(std::string_view file, std::string_view voice_class) = 0;
  // Stops the voice that plays, if any.
  virtual void Stop() = 0;
  // The voice started last still plays.
  virtual bool Playing() = 0;
  // Where the playing voice stands (bytes of its data delivered); false
  // when none plays or the player cannot tell.
  virtual bool Position(uint64_t* position) {
    (void)position;
    return false;
  }
  // Starts the voice file at a position (a saved text's voice going on);
  // a player that cannot seek starts it from the beginning.
  virtual bool PlayFrom(std::string_view file, std::string_view voice_class, uint64_t position) {
    (void)position;
    return Play(file, voice_class);
  }
};

// Receives every character a text shows (its code and the font colour it
// was drawn with), the ends of its lines and its voice lines, in order.
class BacklogSink {
 public:
  virtual ~BacklogSink() = default;
  virtual void Character(uint16_t code, uint32_t fill) = 0;
  virtual void LineEnd() = 0;
  virtual void Voice(std::string_view file, std::string_view voice_class, std::string_view name) = 0;
};

// The players in force: the null ones until another subsystem installs its
// own (null restores them). Installed once at start-up, before texts run.
void SetVoicePlayer(VoicePlayer* player);
VoicePlayer& CurrentVoicePlayer();
void SetBacklogSink(BacklogSink* sink);
BacklogSink& CurrentBacklogSink();

}  // namespace vm
