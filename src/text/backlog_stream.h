// The backlog's text stream: every character shown, in 16-bit units with
// the backlog's own 25-character line breaking and voice markers, and its
// "bklg.vmf" content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

inline constexpr size_t kBacklogCapacity = 2097152;  // units (4 MiB)
inline constexpr int32_t kBacklogLastColumn = 24;    // a 25th character wraps

// The stream's units besides character codes.
inline constexpr uint16_t kBacklogTab = 9;        // wrap after a pulled-back character
inline constexpr uint16_t kBacklogLf = 10;        // hard line end
inline constexpr uint16_t kBacklogCr = 13;        // automatic wrap
inline constexpr uint16_t kBacklogMarker = 16;    // opens and closes a voice marker
inline constexpr uint16_t kBacklogMarkerSep = 17; // before the class and before the file

constexpr bool IsBacklogLineEnd(uint16_t unit) {
  return unit == kBacklogLf || unit == kBacklogCr || unit == kBacklogTab;
}

struct BacklogVoice {
  std::string voice_class;  // CP932
  std::string file;         // CP932, the path the voice was played from
};

// One stored line: its units in [begin, end) (the line end excluded), the
// voice its marker names, if it starts with one.
struct BacklogLine {
  size_t begin = 0;
  size_t end = 0;
  std::optional<BacklogVoice> voice;
};

class BacklogStream {
 public:
  explicit BacklogStream(size_t capacity = kBacklogCapacity);

  // CP932 lists of the characters that must not begin or end a line.
  void SetLineRules(std::string_view bad_start, std::string_view bad_end);

  // Appends a voice marker (voice may be null), then the character (0:
  // none). A full stream first drops its oldest whole lines.
  void Append(uint16_t code, const BacklogVoice* voice);
  void Clear();

  const std::vector<uint16_t>& units() const { return units_; }
  int32_t column() const { return column_; }
  int32_t line_count() const { return line_count_; }
  // Lines that can be shown: the stored line ends, and the line still being
  // written when it holds anything.
  int32_t ShownLines() const;

  // Up to count lines ending skip lines before the newest one, oldest
  // first.
  std::vector<BacklogLine> LinesFromEnd(int32_t skip, int32_t count) const;

  // The "bklg.vmf" content ("VMSB", the tag, the size, column, line count,
  // the units).
  std::vector<uint8_t> Serialise() const;
  // Replaces the stream, column and line count; damaged content changes
  // nothing and gives false.
  bool Deserialise(const uint8_t* data, size_t size);

 private:
  void Write(uint16_t unit);
  void WriteMarker(const BacklogVoice& voice);
  void MakeRoom(size_t needed);
  bool InBadStart(uint16_t code) const;
  bool InBadEnd(uint16_t code) const;

  size_t capacity_;
  std::vector<uint16_t> units_;
  int32_t column_ = 0;
  int32_t line_count_ = 0;
  std::vector<uint16_t> bad_start_;
  std::vector<uint16_t> bad_end_;
};

// The content's magic and tag.
inline constexpr char kBacklogMagic[4] = {'V', 'M', 'S', 'B'};
inline constexpr uint32_t kBacklogContentTag = 0xF1FC5FC3u;

}  // namespace vm
