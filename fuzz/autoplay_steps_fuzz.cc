// Autoplay step files are written by hand: any text parses to steps or to
// one error message, and every parsed step reads back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/autoplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vm::AutoplayScript script;
  std::string error;
  if (!vm::ParseAutoplay(text, "fuzz.txt", &script, &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  size_t bytes = 0;
  for (const vm::AutoplayStep& step : script.steps) bytes += step.source.size() + step.name.size() + step.value.size();
  if (bytes > size * 2 + script.steps.size()) std::abort();  // steps come from the text
  return 0;
}
