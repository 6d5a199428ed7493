// Lays out arbitrary entry texts (the first bytes choose LoadText or
// CreateText and the size) and reveals them to the end: the layout never
// reads outside the entry, keeps its limits and indexes, and the reveal ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "render/picture.h"
#include "support/fixed_reveal_host.h"
#include "text/font.h"
#include "text/text_layout.h"
#include "text/text_reveal.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool FontReady() {
  static const bool ready = [] {
    vm::LoadDefaultFontSettings("\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e", 16, 400, 0xFFFFFF, 0);
    vm::TextFont font;
    const bool ok = vm::CreateFontFromDefaults(&font);
    vm::DestroyFont(&font);
    vm::TextLayoutRules rules;
    rules.bad_start = "\x81\x42\x81\x41)";  // 。、)
    rules.bad_end = "(";
    vm::SetTextLayoutRules(rules);
    return ok;
  }();
  return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 2048 || !FontReady()) return 0;
  const uint8_t options = data[0];
  const int32_t width = 8 + data[1] * 4;
  const int32_t height = 8 + data[2] * 3;
  // The entry in a buffer of its own size: a read past its end is caught.
  std::vector<char> entry(data + 3, data + size);
  const std::string_view text(entry.data(), entry.size());

  vm::LayoutSources sources;
  sources.value_of = [](std::string_view name) -> std::optional<std::string> {
    if (name == "#n") return "42";
    if (name == "$t") return "<K>{.}";
    return std::nullopt;
  };
  sources.colour_of = [](std::string_view t) -> std::optional<uint32_t> {
    if (t.empty() || t[0] != '#') return std::nullopt;
    return 0xFF8000;
  };
  vm::LayoutRequest request;
  request.text = text;
  request.kind = (options & 1) ? vm::LayoutKind::kCreateText : vm::LayoutKind::kLoadText;
  request.width = (options & 2) ? vm::kUnboundedExtent : width;
  request.height = (options & 4) ? vm::kUnboundedExtent : height;
  request.gap = (options >> 3) & 3;
  request.pitch = 16;
  request.sources = &sources;
  vm::TextLayout layout;
  std::string error;
  if (!vm::LayOutText(request, &layout, &error)) return 0;

  const size_t cells = layout.cells.size();
  Check(cells <= static_cast<size_t>(vm::kTextCharLimit));
  Check(layout.marks.size() == cells + 1);
  for (const vm::PositionMarks& m : layout.marks) {
    if (m.statements) Check(m.statements > entry.data() && m.statements <= entry.data() + entry.size());
    Check(m.voice < static_cast<int32_t>(layout.voices.size()));
    Check(m.click_wait <= 1);
  }
  for (const vm::RubyRun& r : layout.rubies) {
    Check(r.base_count > 0 && static_cast<size_t>(r.first_base) + r.base_count <= cells);
    Check(r.glyph_count > 0 && static_cast<size_t>(r.first_glyph + r.glyph_count) <= layout.ruby_glyphs.size());
  }
  for (const vm::CharCell& c : layout.cells) Check(c.picture != nullptr);
  if (request.kind == vm::LayoutKind::kCreateText) {
    for (const vm::PositionMarks& m : layout.marks) Check(m.icon != vm::WaitIcon::kPage);
  }

  // Reveal into a picture of the extent (or of the requested size, cut to
  // something that fits in memory).
  const int32_t pw = std::clamp(layout.extent_width, 1, 2048), ph = std::clamp(layout.extent_height, 1, 2048);
  vm::PicturePtr picture = vm::NewPicture(pw, ph, 0, 0);
  if (!picture) return 0;
  // Every click wait is answered at once; statements never start.
  vm::testing::FixedRevealHost host;
  host.break_voice = true;
  host.input = true;
  host.skip = (options & 0x20) != 0;
  host.automatic = (options & 0x40) != 0;
  vm::RevealState state;
  uint32_t now = 0;
  int result = vm::kRevealMore;
  // Every step either shows characters or clears what holds the reveal.
  const size_t limit = 8 * (cells + 2) + 64;
  size_t steps = 0;
  for (; steps < limit && result != vm::kRevealDone; ++steps) {
    now += 600;  // more than any pause of the markup's own
    result = vm::StepReveal(layout, state, *picture, host, now);
  }
  // <WAIT> pauses can be long; they still end.
  for (size_t extra = 0; extra < 4 * (cells + 2) && result != vm::kRevealDone; ++extra) {
    now += 0x40000000u;
    result = vm::StepReveal(layout, state, *picture, host, now);
  }
  Check(result == vm::kRevealDone);
  Check(state.next == static_cast<int32_t>(cells) + 1);
  return 0;
}
