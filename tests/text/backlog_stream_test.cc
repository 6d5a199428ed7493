/*
 * Feeds code units one at a time into a text backlog and checks the flat array it keeps, where
 * line ends and voice markers stand between the characters, with a column and a line count beside
 * it. The same array is then read back as lines counted from the end, filled past its capacity,
 * and saved to bytes and loaded again. Line rules belong to a stream and are set before the units
 * they should act on. A load either replaces the whole content or changes nothing.
 */
#include "text/backlog_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cp932.h"

namespace vm {
namespace {

constexpr uint16_t kMaru = 0x8142;   // 。 (bad_start in the cases)
constexpr uint16_t kKagi = 0x8175;   // 「 (bad_end in the cases)
constexpr uint16_t kTab = kBacklogTab, kLf = kBacklogLf, kCr = kBacklogCr;

std::vector<uint16_t> Letters(int n) {
  std::vector<uint16_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint16_t>('A' + i % 26));
  return out;
}

std::vector<uint16_t> Cat(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Expected state after the whole input. The line count is the number of CR, LF and TAB units
// stored: CR ends a full line, TAB follows a pulled-back character, LF is a hard end or stands
// before a moved bracket. The column is the number of characters after the last of them, except in
// the bad_end case, where the moved bracket is stored but the column stays 0.
struct AppendCase {
  const char* name;
  std::vector<uint16_t> input;
  std::vector<uint16_t> stored;
  int32_t column;
  int32_t lines;
};

TEST(BacklogStream, AppendRules) {
  const std::vector<AppendCase> cases = {
      {"26 characters wrap after the 25th", Letters(26), Cat(Cat(Letters(25), {kCr}), {'Z'}), 1, 1},
      {"exactly 25 characters end with a wrap", Letters(25), Cat(Letters(25), {kCr}), 0, 1},
      {"bad_start after a wrap joins the line before", Cat(Letters(25), {kMaru}),
       Cat(Letters(25), {kMaru, kTab}), 0, 1},
      {"a character after the pulled-back one starts the next line", Cat(Letters(25), {kMaru, 'x'}),
       Cat(Letters(25), {kMaru, kTab, 'x'}), 1, 1},
      {"bad_start after a hard line end", {'A', kLf, kMaru}, {'A', kMaru, kTab}, 0, 1},
      {"bad_start after a pull-back stays", Cat(Letters(25), {kMaru, kMaru}), Cat(Letters(25), {kMaru, kTab, kMaru}),
       1, 1},
      {"LF after a wrap makes no empty line", Cat(Letters(25), {kLf}), Cat(Letters(25), {kLf}), 0, 1},
      {"LF after a pull-back makes no empty line", Cat(Letters(25), {kMaru, kLf}), Cat(Letters(25), {kMaru, kLf}),
       0, 1},
      {"LF after LF is an empty line", {'A', kLf, kLf}, {'A', kLf, kLf}, 0, 2},
      {"CR LF from a script is one line end", {'A', kCr, kLf, 'B'}, {'A', kLf, 'B'}, 1, 1},
      {"bad_end as the 25th character moves to the next line", Cat(Letters(24), {kKagi}),
       Cat(Letters(24), {kLf, kKagi}), 0, 1},
      {"bad_end inside a line stays", {kKagi, 'A'}, {kKagi, 'A'}, 2, 0},
      {"control codes are not stored", {'A', 16, 17, 1, 'B'}, {'A', 'B'}, 2, 0},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.name);
    BacklogStream stream;
    stream.SetLineRules(Utf8ToCp932("。、"), Utf8ToCp932("「"));
    for (const uint16_t code : c.input) stream.Append(code, nullptr);
    EXPECT_EQ(stream.units(), c.stored);
    EXPECT_EQ(stream.column(), c.column);
    EXPECT_EQ(stream.line_count(), c.lines);
  }
}

TEST(BacklogStream, VoiceMarkerStartsItsLine) {
  BacklogStream stream;
  stream.Append('A', nullptr);
  stream.Append(kLf, nullptr);
  const BacklogVoice voice{"VOICE1", "voice/a01.ogg"};
  stream.Append('B', &voice);
  // A marker is 16, 17, the class, 17, the file name, 16, and stands before the first character of
  // its line. Each byte of the two strings takes one unit.
  std::vector<uint16_t> want = {'A', kLf, 16, 17};
  for (char ch : std::string("VOICE1")) want.push_back(static_cast<uint8_t>(ch));
  want.push_back(17);
  for (char ch : std::string("voice/a01.ogg")) want.push_back(static_cast<uint8_t>(ch));
  want.push_back(16);
  want.push_back('B');
  EXPECT_EQ(stream.units(), want);
  EXPECT_EQ(stream.column(), 1);  // the marker is no character

  // One line end gives two lines, as the open line counts too; the marker is parsed back into the
  // second line's voice.
  const std::vector<BacklogLine> lines = stream.LinesFromEnd(0, 17);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(lines[0].voice);
  ASSERT_TRUE(lines[1].voice);
  EXPECT_EQ(lines[1].voice->voice_class, "VOICE1");
  EXPECT_EQ(lines[1].voice->file, "voice/a01.ogg");
}

TEST(BacklogStream, LinesFromTheEnd) {
  BacklogStream stream;
  for (int i = 0; i < 30; ++i) {
    stream.Append(static_cast<uint16_t>('a' + i % 26), nullptr);
    stream.Append(kLf, nullptr);
  }
  EXPECT_EQ(stream.ShownLines(), 30);
  std::vector<BacklogLine> lines = stream.LinesFromEnd(0, 17);
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(stream.units()[lines.front().begin], 'a' + 13);
  EXPECT_EQ(stream.units()[lines.back().begin], 'a' + 29 % 26);
  lines = stream.LinesFromEnd(13, 17);  // scrolled to the top
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines.front().begin, 0u);
  lines = stream.LinesFromEnd(25, 17);
  EXPECT_EQ(lines.size(), 5u);

  stream.Append('z', nullptr);  // the line being written counts too
  EXPECT_EQ(stream.ShownLines(), 31);
  lines = stream.LinesFromEnd(0, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].end - lines[0].begin, 1u);
}

TEST(BacklogStream, FullStreamDropsItsOldestLines) {
  BacklogStream stream(64);
  for (int i = 0; i < 6; ++i) {  // six lines of ten units: 60 of 64
    for (int k = 0; k < 9; ++k) stream.Append(static_cast<uint16_t>('0' + i), nullptr);
    stream.Append(kLf, nullptr);
  }
  ASSERT_EQ(stream.units().size(), 60u);
  // Nine more units would make 69, above 64. Dropping the first line frees ten units and one line
  // end, so 59 units and five ends remain.
  for (int k = 0; k < 9; ++k) stream.Append('x', nullptr);
  EXPECT_LE(stream.units().size(), 64u);
  EXPECT_EQ(stream.units().front(), '1');  // exactly the first line went
  EXPECT_EQ(stream.line_count(), 5);
  EXPECT_EQ(stream.units().back(), 'x');
  EXPECT_EQ(stream.column(), 9);

  // Long after, it still records, never past its capacity.
  for (int i = 0; i < 1000; ++i) stream.Append(static_cast<uint16_t>('a' + i % 26), nullptr);
  EXPECT_LE(stream.units().size(), 64u);
  EXPECT_EQ(stream.units().back(), 'a' + 999 % 26);
  // Recounts the ends in the units, since a dropped line must also leave the count.
  int32_t ends = 0;
  for (const uint16_t u : stream.units()) ends += IsBacklogLineEnd(u) ? 1 : 0;
  EXPECT_EQ(ends, stream.line_count());
}

// Holds a marker, a wrap after 25 of the 40 letters, a hard end after the other 15, and an open
// line with one double-byte character. Its saved size stays below 256, so the tests can patch the
// size through its low byte alone.
BacklogStream Sample() {
  BacklogStream stream;
  const BacklogVoice voice{"VOICE", "voice/b.wav"};
  stream.Append(0, &voice);
  for (uint16_t c : Letters(40)) stream.Append(c, nullptr);
  stream.Append(kLf, nullptr);
  stream.Append(0x82A0, nullptr);  // あ
  return stream;
}

TEST(BacklogStream, SavedContentRoundTrip) {
  const BacklogStream stream = Sample();
  const std::vector<uint8_t> saved = stream.Serialise();
  // Twenty header bytes, then two bytes per unit, low byte first.
  ASSERT_EQ(saved.size(), 20 + 2 * stream.units().size());
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "VMSB");
  // The cast comes before the shift because 0xF1 << 24 does not fit a signed int.
  EXPECT_EQ(saved[4] | saved[5] << 8 | saved[6] << 16 | static_cast<uint32_t>(saved[7]) << 24, 0xF1FC5FC3u);
  EXPECT_EQ(saved[8] | saved[9] << 8, static_cast<int>(saved.size()));
  EXPECT_EQ(saved[12], 1);  // column
  EXPECT_EQ(saved[16], 2);  // lines: one wrap, one hard end
  EXPECT_EQ(saved[saved.size() - 2] | saved[saved.size() - 1] << 8, 0x82A0);

  BacklogStream loaded;
  // Content that the load must replace, not extend.
  loaded.Append('q', nullptr);
  ASSERT_TRUE(loaded.Deserialise(saved.data(), saved.size()));
  EXPECT_EQ(loaded.units(), stream.units());
  EXPECT_EQ(loaded.column(), stream.column());
  EXPECT_EQ(loaded.line_count(), stream.line_count());
  loaded.Append('b', nullptr);  // and goes on from there
  EXPECT_EQ(loaded.column(), 2);

  BacklogStream empty;
  const std::vector<uint8_t> none = empty.Serialise();
  ASSERT_TRUE(loaded.Deserialise(none.data(), none.size()));
  EXPECT_TRUE(loaded.units().empty());
}

TEST(BacklogStream, DamagedContentIsRefusedWhole) {
  const std::vector<uint8_t> good = Sample().Serialise();
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bad = good;
    bad[at] = value;
    return bad;
  };
  const size_t marker_sep = 20 + 2;  // the marker's first 17
  // Column 25 cannot occur, as the 25th character already ends its line, and the sample holds two
  // line ends, not 3.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 19)},
      {"cut text", std::vector<uint8_t>(good.begin(), good.end() - 2)},
      {"zero magic", with(0, 0)},
      {"wrong tag", with(4, 0xC4)},
      {"size not the length", with(8, static_cast<uint8_t>(good[8] + 2))},
      {"odd text", [&] {
         // The size field is raised along with the length, so the odd byte is the only thing
         // wrong.
         std::vector<uint8_t> bad = good;
         bad.push_back(0);
         bad[8] = static_cast<uint8_t>(bad.size());
         return bad;
       }()},
      {"column out of range", with(12, 25)},
      {"line count not the stream's", with(16, 3)},
      {"marker not closed", with(marker_sep, 'x')},
      {"stray control code", [&] {
         // Turns the last unit, 0x82A0, into 5: the low byte here, the high byte next.
         std::vector<uint8_t> bad = with(good.size() - 2, 5);
         bad.back() = 0;
         return bad;
       }()},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    BacklogStream stream;
    // Earlier content, to show that a refused load leaves it in place.
    stream.Append('k', nullptr);
    EXPECT_FALSE(stream.Deserialise(bytes.data(), bytes.size()));
    EXPECT_EQ(stream.units(), std::vector<uint16_t>{'k'});
    EXPECT_EQ(stream.column(), 1);
  }
}

}  // namespace
}  // namespace vm
