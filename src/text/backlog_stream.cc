// The backlog's stream: its append rules and its saved content.
#include "text/backlog_stream.h"

#include <algorithm>
#include <cstring>

#include "core/cp932.h"
#include "core/little_endian.h"

namespace vm {
namespace {

constexpr size_t kHeaderSize = 20;

std::vector<uint16_t> CodesOf(std::string_view list) {
  std::vector<uint16_t> codes;
  size_t pos = 0;
  while (pos < list.size()) {
    const uint16_t code = NextCp932Char(list, &pos);
    if (code) codes.push_back(code);
  }
  return codes;
}

// Bytes a marker could not tell from its own delimiters or from line ends
// never reach the stream (no file or class name holds them).
void WriteField(std::vector<uint16_t>* units, std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x20) units->push_back(b);
  }
}

size_t FieldSize(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x20; }));
}

// The end of the marker that opens at units[at] (one past its closing
// unit), or npos when it is not a whole marker.
size_t MarkerEnd(const std::vector<uint16_t>& units, size_t at, size_t limit, BacklogVoice* voice) {
  size_t i = at + 1;
  if (i >= limit || units[i] != kBacklogMarkerSep) return std::string::npos;
  ++i;
  std::string field;
  while (i < limit && units[i] != kBacklogMarkerSep) {
    if (units[i] < 0x20 || units[i] > 0xFF) return std::string::npos;
    field.push_back(static_cast<char>(units[i++]));
  }
  if (i >= limit) return std::string::npos;
  if (voice) voice->voice_class = field;
  field.clear();
  ++i;
  while (i < limit && units[i] != kBacklogMarker) {
    if (units[i] < 0x20 || units[i] > 0xFF) return std::string::npos;
    field.push_back(static_cast<char>(units[i++]));
  }
  if (i >= limit) return std::string::npos;
  if (voice) voice->file = field;
  return i + 1;
}

}  // namespace

BacklogStream::BacklogStream(size_t capacity) : capacity_(std::max<size_t>(capacity, 64)) {}

void BacklogStream::SetLineRules(std::string_view bad_start, std::string_view bad_end) {
  bad_start_ = CodesOf(bad_start);
  bad_end_ = CodesOf(bad_end);
}

bool BacklogStream::InBadStart(uint16_t code) const {
  return std::find(bad_start_.begin(), bad_start_.end(), code) != bad_start_.end();
}
bool BacklogStream::InBadEnd(uint16_t code) const {
  return std::find(bad_end_.begin(), bad_end_.end(), code) != bad_end_.end();
}

void BacklogStream::Clear() {
  units_.clear();
  column_ = 0;
  line_count_ = 0;
}

// A long game must not stop recording: the oldest whole lines go. A few
// dozen kilobytes go at once, so that a full stream does not move its 4 MiB
// for every character.
void BacklogStream::MakeRoom(size_t needed) {
  if (units_.size() + needed <= capacity_) return;
  const size_t target = std::min(capacity_, needed + capacity_ / 64);
  size_t cut = 0;
  int32_t lines = 0;
  while (capacity_ - (units_.size() - cut) < target) {
    size_t i = cut;  // markers hold no line ends
    while (i < units_.size() && !IsBacklogLineEnd(units_[i])) ++i;
    if (i >= units_.size()) {  // one line fills the stream: nothing is worth keeping
      Clear();
      return;
    }
    cut = i + 1;
    ++lines;
  }
  units_.erase(units_.begin(), units_.begin() + static_cast<std::ptrdiff_t>(cut));
  line_count_ -= lines;
}

void BacklogStream::Write(uint16_t unit) {
  units_.push_back(unit);
  if (IsBacklogLineEnd(unit)) {
    column_ = 0;
    ++line_count_;
  }
}

void BacklogStream::WriteMarker(const BacklogVoice& voice) {
  units_.push_back(kBacklogMarker);
  units_.push_back(kBacklogMarkerSep);
  WriteField(&units_, voice.voice_class);
  units_.push_back(kBacklogMarkerSep);
  WriteField(&units_, voice.file);
  units_.push_back(kBacklogMarker);
}

void BacklogStream::Append(uint16_t code, const BacklogVoice* voice) {
  // Control codes other than the line ends would be read back as markers.
  if (code < 0x20 && !IsBacklogLineEnd(code)) code = 0;
  const size_t marker = voice ? 4 + FieldSize(voice->voice_class) + FieldSize(voice->file) : 0;
  MakeRoom(marker + (code ? 2 : 0));
  if (voice) WriteMarker(*voice);
  if (!code) return;

  const uint16_t last = units_.empty() ? 0 : units_.back();
  if ((last == kBacklogLf || last == kBacklogCr) && InBadStart(code)) {
    // The character goes to the end of the line before; the line still
    // ends after it.
    units_.back() = code;
    --line_count_;
    Write(kBacklogTab);
    return;
  }
  if (code == kBacklogLf && (last == kBacklogCr || last == kBacklogTab)) {
    units_.pop_back();  // a hard end right after a wrap makes no empty line
    --line_count_;
  }
  if (IsBacklogLineEnd(code)) {
    Write(code);
    return;
  }
  units_.push_back(code);
  if (++column_ > kBacklogLastColumn) {
    if (InBadEnd(code)) {
      units_.back() = kBacklogLf;
      units_.push_back(code);
    } else {
      units_.push_back(kBacklogCr);
    }
    column_ = 0;
    ++line_count_;
  }
}

int32_t BacklogStream::ShownLines() const {
  const bool open_line = !units_.empty() && !IsBacklogLineEnd(units_.back());
  return line_count_ + (open_line ? 1 : 0);
}

std::vector<BacklogLine> BacklogStream::LinesFromEnd(int32_t skip, int32_t count) const {
  // Line starts, newest first, found by walking back over line ends; a
  // marker's units are never line ends, so the walk needs no parsing.
  if (units_.empty()) return {};
  size_t end = units_.size();
  if (end > 0 && IsBacklogLineEnd(units_[end - 1])) --end;
  const int32_t wanted = std::max(0, skip) + std::max(0, count);
  std::vector<std::pair<size_t, size_t>> spans;
  while (static_cast<int32_t>(spans.size()) < wanted) {
    size_t begin = end;
    while (begin > 0 && !IsBacklogLineEnd(units_[begin - 1])) --begin;
    spans.emplace_back(begin, end);
    if (begin == 0) break;
    end = begin - 1;
  }
  std::vector<BacklogLine> lines;
  for (size_t k = static_cast<size_t>(std::max(0, skip)); k < spans.size(); ++k) {
    BacklogLine line;
    line.begin = spans[k].first;
    line.end = spans[k].second;
    if (line.begin < line.end && units_[line.begin] == kBacklogMarker) {
      BacklogVoice voice;
      if (MarkerEnd(units_, line.begin, line.end, &voice) != std::string::npos) line.voice = voice;
    }
    lines.push_back(std::move(line));
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

std::vector<uint8_t> BacklogStream::Serialise() const {
  std::vector<uint8_t> out(kHeaderSize + units_.size() * 2);
  std::memcpy(out.data(), kBacklogMagic, 4);
  WriteLe32(out.data() + 4, kBacklogContentTag);
  WriteLe32(out.data() + 8, static_cast<uint32_t>(out.size()));
  WriteLe32(out.data() + 12, static_cast<uint32_t>(column_));
  WriteLe32(out.data() + 16, static_cast<uint32_t>(line_count_));
  uint8_t* p = out.data() + kHeaderSize;
  for (const uint16_t u : units_) {
    *p++ = static_cast<uint8_t>(u);
    *p++ = static_cast<uint8_t>(u >> 8);
  }
  return out;
}

bool BacklogStream::Deserialise(const uint8_t* data, size_t size) {
  if (!data || size < kHeaderSize) return false;
  if (data[0] == 0 || ReadLe32(data + 4) != kBacklogContentTag) return false;
  const uint32_t total = ReadLe32(data + 8);
  if (total != size || (total - kHeaderSize) % 2 != 0) return false;
  const size_t count = (total - kHeaderSize) / 2;
  if (count > capacity_) return false;
  const auto column = static_cast<int32_t>(ReadLe32(data + 12));
  const auto lines = static_cast<int32_t>(ReadLe32(data + 16));
  if (column < 0 || column > kBacklogLastColumn || lines < 0) return false;

  std::vector<uint16_t> units(count);
  for (size_t i = 0; i < count; ++i)
    units[i] = static_cast<uint16_t>(data[kHeaderSize + 2 * i] | data[kHeaderSize + 2 * i + 1] << 8);
  // Every marker whole, no stray delimiters, and as many line ends as the
  // header says: anything else is not a stream this engine wrote.
  int32_t ends = 0;
  for (size_t i = 0; i < count;) {
    const uint16_t u = units[i];
    if (u == kBacklogMarker) {
      const size_t end = MarkerEnd(units, i, count, nullptr);
      if (end == std::string::npos) return false;
      i = end;
      continue;
    }
    if (IsBacklogLineEnd(u)) {
      ++ends;
    } else if (u < 0x20) {
      return false;
    }
    ++i;
  }
  if (ends != lines) return false;
  units_ = std::move(units);
  column_ = column;
  line_count_ = lines;
  return true;
}

}  // namespace vm
