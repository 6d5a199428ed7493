#include "core/cp932.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vm {
namespace {

TEST(Cp932, CharactersBothWays) {
  ASSERT_TRUE(InitCp932Table());
  struct Case {
    uint16_t code;
    char32_t cp;
  } cases[] = {
      {0x41, U'A'},        {0x5C, U'\\'},        {0x7E, U'~'},          {0xA1, 0xFF61},   // half-width 。
      {0xDF, 0xFF9F},      {0x8140, 0x3000},      {0x82A0, 0x3042},      {0x8ABF, 0x6F22}, // あ 漢
      {0x815C, 0x2015},    {0x8160, 0xFF5E},      {0x8740, 0x2460},                        // NEC row: ①
      {0xFA40, 0x2170},    {0xFA5C, 0x7E8A},      {0xF040, 0xE000},                        // IBM rows, user area
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp932ToUnicode(c.code), c.cp) << std::hex << c.code;
    EXPECT_EQ(UnicodeToCp932(c.cp), c.code) << std::hex << c.code;
  }
}

TEST(Cp932, DuplicatesMapBackToTheUsualCodeAndGuessesAreRefused) {
  // The NEC-selected IBM row and the NEC row repeat characters of other rows.
  EXPECT_EQ(Cp932ToUnicode(0xED40), 0x7E8Au);
  EXPECT_EQ(UnicodeToCp932(0x7E8A), 0xFA5C);
  EXPECT_EQ(Cp932ToUnicode(0x8790), 0x2252u);  // ≒ in the NEC row
  EXPECT_EQ(UnicodeToCp932(0x2252), 0x81E0);
  // Unmapped both ways: a lone 0x80, a best-fit yen sign (it would be a
  // backslash), characters outside the plane.
  EXPECT_EQ(Cp932ToUnicode(0x80), 0u);
  EXPECT_EQ(Cp932ToUnicode(0xFD), 0u);
  EXPECT_EQ(UnicodeToCp932(0xA5), 0);
  EXPECT_EQ(UnicodeToCp932(0x1F600), 0);
  // Every mapped code comes back to a code of the same character.
  int mapped = 0;
  for (uint32_t code = 1; code < 0x10000; ++code) {
    char32_t cp = Cp932ToUnicode(static_cast<uint16_t>(code));
    if (cp == 0) continue;
    ++mapped;
    ASSERT_EQ(Cp932ToUnicode(UnicodeToCp932(cp)), cp) << std::hex << code;
  }
  EXPECT_GT(mapped, 9000);  // JIS X 0208 alone has 6879 characters
}

TEST(Cp932, StepsOverDoubleByteCharacters) {
  const std::string text = "a\x82\xa0" "b\x81";  // a, あ, b, a lead byte at the very end
  size_t pos = 0;
  EXPECT_EQ(NextCp932Char(text, &pos), 'a');
  EXPECT_EQ(NextCp932Char(text, &pos), 0x82A0);
  EXPECT_EQ(NextCp932Char(text, &pos), 'b');
  EXPECT_EQ(NextCp932Char(text, &pos), 0x81);
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(NextCp932Char(text, &pos), 0);
}

TEST(Cp932, WholeStrings) {
  std::string out;
  EXPECT_TRUE(Cp932ToUtf8("A\x82\xa0\x8a\xbf\x81\x40", &out));
  EXPECT_EQ(out, "Aあ漢\u3000");
  EXPECT_TRUE(Utf8ToCp932(out, &out));
  EXPECT_EQ(out, "A\x82\xa0\x8a\xbf\x81\x40");

  EXPECT_FALSE(Cp932ToUtf8("a\x80z", &out));
  EXPECT_EQ(out, "a\uFFFDz");
  struct Bad {
    const char* utf8;
    const char* cp932;
  } bad[] = {
      {"x\xC0\xAFy", "x??y"},          // overlong '/'
      {"\xED\xA0\x80", "???"},         // a surrogate
      {"\xE3\x81", "??"},              // cut short
      {"\xC2\xA5", "?"},               // ¥ has no exact code
      {"\xF0\x9F\x98\x80", "?"},       // outside the plane
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(Utf8ToCp932(b.utf8, &out)) << b.utf8;
    EXPECT_EQ(out, b.cp932);
  }
  EXPECT_EQ(Cp932ToUtf8(std::string_view()), "");
}

std::string IconvWhole(const std::string& in) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  std::string out(in.size() * 3 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char* dst = out.data();
  size_t room = out.size();
  size_t rc = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || left != 0) return "<iconv failed>";
  out.resize(out.size() - room);
  return out;
}

TEST(Cp932, RealTextsConvertWithoutALostCharacter) {
  const std::filesystem::path dir = std::filesystem::path(VM_TESTDATA_DIR) / "sjis";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no Shift-JIS test texts at " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string utf8, back;
    EXPECT_TRUE(Cp932ToUtf8(text, &utf8)) << entry.path();
    EXPECT_EQ(utf8, IconvWhole(text)) << entry.path();
    EXPECT_TRUE(Utf8ToCp932(utf8, &back)) << entry.path();
    EXPECT_EQ(back, text) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vm
