// SkipComment, FindBlockEnd and the small string operations, on tables of
// text.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/script_text.h"

namespace vm {
namespace {

TEST(ScriptTextTest, SkipCommentConsumesCommentsAndLineEnds) {
  struct Case {
    const char* text;
    bool consumed;
    const char* rest;
  };
  const Case cases[] = {
      {"// note\nA", true, "A"},
      {"// note\r\nA", true, "A"},
      {"// note", true, ""},
      {"/* a /* b */ c */X", true, "X"},  // nested: one comment
      {"/* a */\r\nX", true, "X"},
      {"/* a */\n\nX", true, "\nX"},
      {"/* never closed", true, ""},
      {"\r\nA", true, "A"},
      {"\n\nA", true, "A"},  // two LF together
      {"\r\rA", true, "\rA"},
      {"\n.dot line\nA", true, "\nA"},  // a dot line is skipped up to its line end
      {"\n  .not a dot line", true, "  .not a dot line"},
      {"x // not here", false, "x // not here"},
      {"/x", false, "/x"},
      {".alone", false, ".alone"},
  };
  for (const Case& c : cases) {
    const char* p = c.text;
    EXPECT_EQ(SkipComment(&p), c.consumed) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
  }
}

TEST(ScriptTextTest, FindBlockEndMatchesBraces) {
  struct Case {
    std::string text;
    int end;  // offset of the matching brace, -1 for none
  };
  const Case cases[] = {
      {"{a}", 2},
      {"x { a { b } c } d", 14},
      {"{ \"}\" }", 6},             // braces in quotes do not count
      {"{ \"\\\"}\" }", 8},        // nor does an escaped quote end the run
      {"{ // }\n }", 8},
      {"{ /* } */ }", 10},
      {"{ \x83\x7B }", 5},          // a trail byte that looks like '{'
      {"{{}", -1},
      {"} {", -1},
      {"no braces", -1},
  };
  for (const Case& c : cases) {
    const char* end = FindBlockEnd(c.text.c_str());
    EXPECT_EQ(end ? static_cast<int>(end - c.text.c_str()) : -1, c.end) << c.text;
  }
}

TEST(ScriptTextTest, NumericTestComparisonAndCase) {
  EXPECT_TRUE(IsNumeric("123"));
  EXPECT_TRUE(IsNumeric("-5"));
  EXPECT_TRUE(IsNumeric("+-1"));
  EXPECT_FALSE(IsNumeric(""));
  EXPECT_FALSE(IsNumeric("x100"));
  EXPECT_FALSE(IsNumeric("1.5"));
  EXPECT_FALSE(IsNumeric("100 "));
  EXPECT_TRUE(IsNumericArgument("100 "));  // arguments keep trailing blanks
  EXPECT_FALSE(IsNumericArgument(" "));
  EXPECT_FALSE(IsNumericArgument("1 2"));

  EXPECT_EQ(ReadInteger("42"), 42);
  EXPECT_EQ(ReadInteger("-17x"), -17);
  EXPECT_EQ(ReadInteger("  +8"), 8);
  EXPECT_EQ(ReadInteger("99999999999"), INT_MAX);
  EXPECT_EQ(ReadInteger("-99999999999"), INT_MIN);

  EXPECT_TRUE(StrEqual("abc", "abc"));
  EXPECT_FALSE(StrEqual("abc", "ab"));
  EXPECT_FALSE(StrEqual("", ""));  // empty strings never match

  char text[] = "ab\x83\x61z";  // a two-byte character whose trail is 'a'
  UpperCase(text);
  EXPECT_STREQ(text, "AB\x83\x61Z");

  EXPECT_EQ(ByteSum("AB"), 0x41u + 0x42u);
  EXPECT_EQ(ByteSum("\xFF"), 0xFFu);

  EXPECT_EQ(Truncate(2.9), 2);
  EXPECT_EQ(Truncate(-2.9), -2);
  EXPECT_EQ(Truncate(1e20), INT_MIN);
}

TEST(ScriptTextTest, FileNameTrimmer) {
  char out[16];
  EXPECT_TRUE(TrimFileName("scenario/main.txt", out, sizeof out));
  EXPECT_STREQ(out, "main.txt");
  EXPECT_TRUE(TrimFileName("a\\b\\c.txt", out, sizeof out));
  EXPECT_STREQ(out, "c.txt");
  // The trail byte of the two-byte character is '\' and is no separator.
  EXPECT_TRUE(TrimFileName("dir/\x95\x5C.txt", out, sizeof out));
  EXPECT_STREQ(out, "\x95\x5C.txt");
  EXPECT_FALSE(TrimFileName("folder/", out, sizeof out));
  EXPECT_FALSE(TrimFileName("a/very_long_file_name.txt", out, sizeof out));
}

}  // namespace
}  // namespace vm
