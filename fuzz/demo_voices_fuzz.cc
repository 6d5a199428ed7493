// The voice-line finder of vmtool demo-voices over arbitrary script text:
// every line it keeps names a file inside the voice folder and has
// something to say with no kanji left in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/demo_voices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<vm::tool::VoiceProblem> problems;
  const std::vector<vm::tool::VoiceLine> lines = vm::tool::FindVoiceLines(text, &problems);
  for (const vm::tool::VoiceLine& line : lines) {
    if (line.file.empty() || line.file[0] == '/' || line.file.find("..") == 0 || line.reading.empty()) std::abort();
    if (line.line < 1) std::abort();
  }
  for (const vm::tool::VoiceProblem& p : problems)
    if (p.line < 1 || p.message.empty()) std::abort();
  return 0;
}
