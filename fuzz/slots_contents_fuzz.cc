// Reads arbitrary slot contents: the frames content, a single frames record
// (the input padded or cut to a record's size), the backlog content and the
// slot marker and the default-font part; the first byte chooses. A record
// that is accepted must name a Create or Load command and only pictures
// inside "images/", and must encode and decode again; a marker names only
// files of the slot's own folder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "slots/slot_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t which = data[0] % 5;
  ++data;
  --size;
  std::string why;
  auto check = [](const vm::FrameRecord& r) {
    if (!vm::CommandTextRunnable(r.command)) __builtin_trap();
    for (const auto* p : {&r.drawn, &r.second})
      if (*p && !vm::ImageReferenceSafe((*p)->reference)) __builtin_trap();
    if (r.filter && r.filter->unfiltered && !vm::ImageReferenceSafe(r.filter->unfiltered->reference)) __builtin_trap();
    if (r.shown && r.shown->picture && !vm::ImageReferenceSafe(r.shown->picture->reference)) __builtin_trap();
    auto again = vm::EncodeFrameRecord(r, nullptr);
    if (!again) __builtin_trap();
    vm::FrameRecord back;
    if (!vm::DecodeFrameRecord(again->data(), again->size(), &back, nullptr)) __builtin_trap();
    if (back.command != r.command || back.name != r.name || back.animations.size() != r.animations.size())
      __builtin_trap();
  };
  switch (which) {
    case 0: {
      std::vector<vm::FrameRecord> records;
      if (vm::ParseFramesContent(data, size, &records, &why))
        for (const auto& r : records) check(r);
      break;
    }
    case 1: {
      std::vector<uint8_t> record(data, data + std::min(size, vm::kFrameRecordSize));
      record.resize(vm::kFrameRecordSize, 0);
      vm::FrameRecord r;
      if (vm::DecodeFrameRecord(record.data(), record.size(), &r, &why)) check(r);
      break;
    }
    case 2: {
      vm::SavedBacklog backlog;
      if (vm::ParseBacklogContent(data, size, &backlog, &why)) {
        const auto again = vm::BuildBacklogContent(backlog.columns, backlog.lines, backlog.text);
        vm::SavedBacklog back;
        if (!vm::ParseBacklogContent(again.data(), again.size(), &back, nullptr) || back.text != backlog.text)
          __builtin_trap();
      }
      break;
    }
    case 3: {
      std::vector<vm::SlotMarkerEntry> entries;
      // Each member is opened in the slot's folder: only plain names pass.
      if (vm::ParseSlotMarker(data, size, &entries))
        for (const auto& e : entries)
          if (e.name.empty() || e.name == "." || e.name == ".." || e.name.find_first_of("/\\") != std::string::npos)
            __builtin_trap();
      break;
    }
    default: {
      std::optional<vm::SavedDefaultFont> font;
      if (vm::DecodeDefaultFontPart(data, size, &font, &why) && font) {
        const auto again = vm::EncodeDefaultFontPart(*font);
        std::optional<vm::SavedDefaultFont> back;
        if (!vm::DecodeDefaultFontPart(again.data(), again.size(), &back, nullptr) || !back ||
            back->face != font->face || back->font.size != font->font.size)
          __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
