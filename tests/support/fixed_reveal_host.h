// A text reveal driven without an engine around it (benchmarks, fuzzers,
// golden pages): fixed speeds and answers, no icons, no statements.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/text_reveal.h"

namespace vm::testing {

class FixedRevealHost final : public RevealHost {
 public:
  // The defaults are the engine's at play speed 3 and text speed 500.
  double text_speed = 0.5;
  int32_t auto_wait = 100;
  bool skip = false, automatic = false;
  bool break_voice = false;  // a click and auto mode both end the voice
  bool voices = true;
  bool input = false;  // true: every click wait is answered at once

  double PlaySpeedFactor() override { return 1.0; }
  double TextSpeedFactor() override { return text_speed; }
  int32_t BaseInterval() override { return 30; }
  bool SkipMode() override { return skip; }
  bool AutoMode() override { return automatic; }
  bool Restoring() override { return false; }
  int32_t AutoWaitPerCharacter() override { return auto_wait; }
  bool AutoBreakVoice() override { return break_voice; }
  bool ClickBreakVoice() override { return break_voice; }
  bool VoiceEnabled(std::string_view) override { return voices; }
  void ResetInput() override {}
  bool InputArrived() override { return input; }
  void PlaceIcon(int32_t, int32_t) override {}
  void ShowIcon(WaitIcon) override {}
  void HideIcon() override {}
  bool StartStatements(const char*) override { return false; }
  bool StatementsRunning() override { return false; }
  void PictureChanged(int32_t, int32_t, int32_t, int32_t) override {}
};

}  // namespace vm::testing
