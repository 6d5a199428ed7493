// vmtool text: UTF-8 <-> CP932 through the engine's table, round trips over
// real Shift-JIS novels, and every character without a form named by its
// line and column.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/text_codec.h"

namespace vm::tool {
namespace {

// Drives DecodeCp932 and EncodeCp932 with whole text files, with known byte pairs and with broken
// input. Both return false when something cannot be converted and describe it in a list of
// problems with line, column and message. Slurp opens files in binary mode so that line ends reach
// the decoder unchanged.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TextCodec, NovelsRoundTripByteForByte) {
  const std::filesystem::path folder = std::filesystem::path(VM_TESTDATA_DIR) / "sjis";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no test data at " << folder;
  int novels = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".txt") continue;
    const std::string original = Slurp(entry.path());
    std::string utf8, back;
    std::vector<TextProblem> problems;
    // The message is evaluated on failure alone, so front() relies on a failed conversion having
    // recorded a problem.
    ASSERT_TRUE(DecodeCp932(original, &utf8, &problems)) << entry.path() << ": " << problems.front().message;
    ASSERT_TRUE(EncodeCp932(utf8, &back, &problems)) << entry.path() << ": " << problems.front().message;
    EXPECT_EQ(back, original) << entry.path();
    // Two-byte kana and kanji become three bytes, so a file of plain ASCII would fail here.
    EXPECT_GT(utf8.size(), original.size()) << "Japanese text grows in UTF-8: " << entry.path();
    ++novels;
  }
  // Without this an empty folder would pass.
  EXPECT_GT(novels, 0);
}

TEST(TextCodec, KnownCharactersConvertBothWays) {
  std::string cp932, utf8;
  std::vector<TextProblem> problems;
  ASSERT_TRUE(EncodeCp932("あ①\r\nｱ~\\", &cp932, &problems));
  EXPECT_EQ(cp932, "\x82\xA0\x87\x40\r\n\xB1~\\");
  ASSERT_TRUE(DecodeCp932(cp932, &utf8, &problems));
  EXPECT_EQ(utf8, "あ①\r\nｱ~\\");
}

TEST(TextCodec, CharactersWithoutAFormAreNamedByLineAndColumn) {
  std::string out;
  std::vector<TextProblem> problems;
  EXPECT_FALSE(EncodeCp932("ok\nあ😀b\xFF\n", &out, &problems));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].line, 2);
  EXPECT_EQ(problems[0].column, 2);
  EXPECT_EQ(problems[0].message, "U+1F600 '😀' has no CP932 form");
  EXPECT_EQ(problems[1].line, 2);
  EXPECT_EQ(problems[1].column, 4);
  EXPECT_EQ(problems[1].message, "byte 0xFF is not UTF-8");

  problems.clear();
  // A lead byte without its trail before the line end: the line end stays.
  EXPECT_FALSE(DecodeCp932("a\x82\nb\x80", &out, &problems));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].line, 1);
  EXPECT_EQ(problems[0].column, 2);
  EXPECT_EQ(problems[1].line, 2);
  EXPECT_EQ(problems[1].column, 2);
  EXPECT_EQ(problems[1].message, "byte 0x80 is no CP932 character");
  // Each bad byte becomes U+FFFD (EF BF BD), and the text around it is kept.
  EXPECT_EQ(out, "a\xEF\xBF\xBD\nb\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vm::tool
