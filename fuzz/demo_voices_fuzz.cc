// The voice-line finder of vmtool demo-voices over arbitrary script text:
// every line it keeps names a file inside the voice folder and has
// something to say, and every problem names its line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/demo_voices.h"

namespace {
// Inside the voice folder: relative, no backslash, no empty, "." or ".." part.
bool Inside(const std::string& file) {
  if (file.empty() || file[0] == '/' || file.find('\\') != std::string::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = file.find('/', start);
    const std::string part = file.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<vm::tool::VoiceProblem> problems;
  const std::vector<vm::tool::VoiceLine> lines = vm::tool::FindVoiceLines(text, &problems);
  for (const vm::tool::VoiceLine& line : lines) {
    if (!Inside(line.file) || line.reading.empty()) std::abort();
    if (line.line < 1) std::abort();
  }
  for (const vm::tool::VoiceProblem& p : problems)
    if (p.line < 1 || p.message.empty()) std::abort();
  return 0;
}
