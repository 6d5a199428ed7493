// ResolveObjectName and ColorValue on tables of written arguments.
#include <gtest/gtest.h>

#include <string>

#include "script/arguments.h"

namespace vm {
namespace {

TEST(ArgumentsTest, ResolveObjectNameWithPrefixes) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* full;  // null: fails
  };
  const Case cases[] = {
      {"text", "win", "win/text"},
      {"@text", "win", "@text"},
      {"text", "", "text"},
      {"a/b", "scene/win", "scene/win/a/b"},
      {"a/b/c", "\x01" "base", "base/c"},  // only the last component under a 0x01 prefix
      {"a/b/c", "\x01", "c"},
      {"c", "\x01" "base", "base/c"},
      {"", "win", nullptr},
  };
  for (const Case& c : cases) {
    char out[kObjectNameSize];
    bool ok = ResolveObjectName(c.name, c.prefix, out);
    EXPECT_EQ(ok, c.full != nullptr) << c.name;
    if (ok && c.full) {
      EXPECT_STREQ(out, c.full) << c.name;
    }
  }
  char out[kObjectNameSize];
  std::string prefix(100, 'p'), name(100, 'n');
  ASSERT_TRUE(ResolveObjectName(name.c_str(), prefix.c_str(), out));
  EXPECT_EQ(std::string(out), prefix + "/" + std::string(26, 'n'));  // cut at 127 bytes
}

TEST(ArgumentsTest, ColorValueForms) {
  struct Case {
    const char* text;
    uint32_t colour;
    int alpha;
  };
  const Case cases[] = {
      {"#f80", 0xFF8800, 255},
      {"#f808", 0xFF8800, 0x88},
      {"#FF8000", 0xFF8000, 255},
      {"#ff800040", 0xFF8000, 0x40},
      {"#12345", 0, 0},  // no such length
      {"#f80 ", 0xFF8800, 255},  // the blank an argument keeps is no digit
      {"RGB(ff,80,00)", 0xFF8000, 255},
      {"RGB( ff , 80 , 00 )", 0xFF8000, 255},
      {"RGBA(ff,80,00,7f)", 0xFF8000, 0x7F},
      {"white", 0xFFFFFF, 255},
      {"RED", 0xFF0000, 255},
      {"#f00", 0xFF0000, 255},  // the same plane as RED
      {"\"Navy\"", 0x000080, 255},
      {"0xFUCHSIA", 0xFF00FF, 255},
      {"purple haze", 0x800080, 255},  // a name matches when the value begins with it
      {"clear", 0, 0},
      {"0x123456", 0x123456, 255},
      {"12 34 5g6", 0x123456, 255},  // other bytes are ignored
      {"1234567", 0x234567, 255},  // 24 bits kept
  };
  for (const Case& c : cases) {
    uint32_t colour = 0xDEAD;
    int alpha = -1;
    ASSERT_TRUE(ColorValue(c.text, &colour, &alpha)) << c.text;
    EXPECT_EQ(colour, c.colour) << c.text;
    EXPECT_EQ(alpha, c.alpha) << c.text;
  }
  uint32_t colour;
  int alpha;
  EXPECT_FALSE(ColorValue("", &colour, &alpha));
  EXPECT_FALSE(ColorValue(nullptr, &colour, &alpha));
}

}  // namespace
}  // namespace vm
