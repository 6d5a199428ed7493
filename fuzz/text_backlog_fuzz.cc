// Loads arbitrary "bklg.vmf" contents. Whatever is accepted must pass the
// check a load makes first, save back to the same bytes (the magic aside),
// keep its line count while more text is appended, and never grow past the
// stream's capacity.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/backlog.h"
#include "text/backlog_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vm::BacklogStream stream(4096);
  stream.SetLineRules("\x81\x42", "\x81\x75");
  if (!stream.Deserialise(data, size)) {
    if (!stream.units().empty() || stream.line_count() != 0) __builtin_trap();  // a refusal changes nothing
    return 0;
  }
  // A slot's check before a load takes it too (for the engine's backlog,
  // which holds more).
  if (!vm::BacklogContentRestores(data, size)) __builtin_trap();
  const std::vector<uint8_t> saved = stream.Serialise();
  if (saved.size() != size || std::memcmp(saved.data() + 4, data + 4, size - 4) != 0) __builtin_trap();
  const vm::BacklogVoice voice{"VOICE", "voice/x.ogg"};
  for (int i = 0; i < 600; ++i) stream.Append(static_cast<uint16_t>(i % 7 == 0 ? 10 : 0x8142 + i % 3), i % 50 ? nullptr : &voice);
  if (stream.units().size() > 4096) __builtin_trap();
  int32_t ends = 0;
  for (const uint16_t u : stream.units()) ends += vm::IsBacklogLineEnd(u) ? 1 : 0;
  if (ends != stream.line_count()) __builtin_trap();
  (void)stream.LinesFromEnd(3, 17);
  return 0;
}
