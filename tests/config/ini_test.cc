// The System.ini lookup rules and the value parsers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "config/config.h"
#include "config/config_ini.h"

namespace vm {
namespace {

// Feeds small System.ini texts, built in memory with CR LF line ends by CrLf, to the lookup
// functions and value parsers and checks what comes back. The text lookups share one text, kIni,
// whose line order carries several of the rules; the other tests build their own or use plain
// strings. Tests mostly walk a table of cases, where an empty optional stands for a refused lookup
// or parse. Output variables start with values the call has to overwrite, so a result left
// untouched shows up. The demo game's settings are read from disk when the build has them.
std::string CrLf(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Objects at namespace scope in one file are initialised from top to bottom, so these headers and
// kTrailValue must stay above kIni, which joins them into its text.
const std::string kProduct = std::string("[") + ini_section::kProduct + "]";
const std::string kSave = std::string("[") + ini_section::kSave + "]";
const std::string kSound = std::string("[") + ini_section::kSound + "]";
const std::string kScript = std::string("[") + ini_section::kScript + "]";

// "メ@;x": the second byte of メ (0x81) and "@" (0x40) look like a
// full-width space to a byte-wise scanner.
const std::string kTrailValue = "\x83\x81@;x";

// The order of lines matters here. The commented header comes before the real sound section with a
// different bgm_volume, all_name stands before name, "nextline" follows the empty value, and the
// bare noeq precedes noeq=5. Moving one of them changes what its case in the table proves.
const std::string kIni = CrLf({
    "; [" + std::string(ini_section::kSound) + "]",
    "bgm_volume=1",
    kProduct,
    "bland=Brand ; the maker",
    "all_name=first second",
    "name=Game",
    "semi=value;tail",
    "wide=\x82\x6c\x82\x72 \x82\x6f",
    "fullwidth=a\x81\x40" "b",
    "trail=" + kTrailValue,
    "empty=",
    "nextline",
    "noeq",
    "noeq=5",
    "spaced=abc   ",
    ";hidden=1",
    "junk" + kScript + "start=main.txt",
    kSave,
    "enable=TRUE",
    kSound,
    "bgm_volume=500",
    "[A]",
    "x=1",
    "[B]",
    "y=2",
});

// One lookup in kIni. With std::nullopt the call must return false; otherwise it must return true
// and leave exactly this text in the buffer.
struct TextCase {
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};

TEST(IniGetValue, TextLookupsFollowTheReaderRules) {
  const TextCase cases[] = {
      {ini_section::kProduct, "bland", "Brand"},                      // blank + ";" ends the value
      {ini_section::kProduct, "name", "first second"},                // prefix match on the earlier all_name
      {ini_section::kProduct, "semi", "value;tail"},                  // ";" right after the value belongs to it
      {ini_section::kProduct, "wide", "\x82\x6c\x82\x72 \x82\x6f"},   // one blank inside is kept
      {ini_section::kProduct, "fullwidth", "a\x81\x40" "b"},          // so is one full-width space
      {ini_section::kProduct, "trail", kTrailValue},                  // double-byte characters step as one
      {ini_section::kProduct, "empty", "nextline"},                   // an empty value takes the next line
      {ini_section::kProduct, "noeq", std::nullopt},                  // line end before "=": not found
      {ini_section::kProduct, "spaced", "abc"},                       // trailing blanks dropped
      {ini_section::kProduct, "hidden", std::nullopt},                // inside a comment
      {ini_section::kProduct, "missing", std::nullopt},
      {ini_section::kScript, "start", "main.txt"},                    // header not at a line start
      {ini_section::kSound, "bgm_volume", "500"},                     // header inside a comment is skipped
      {"A", "y", std::nullopt},                                       // CR LF "[" ends the section
      {"B", "y", "2"},
      {"Nowhere", "x", std::nullopt},
  };
  for (const TextCase& c : cases) {
    char buffer[256];
    // The filler is not zero, so a cleared first byte after a failed lookup can only come from the
    // call itself.
    std::memset(buffer, 0x55, sizeof buffer);
    const bool found = IniGetValue(kIni.c_str(), c.section, c.key, buffer, sizeof buffer, kIniText);
    SCOPED_TRACE(c.key);
    ASSERT_EQ(found, c.expected.has_value());
    if (found) {
      EXPECT_EQ(std::string(buffer), *c.expected);
    } else {
      EXPECT_EQ(buffer[0], 0) << "the buffer is cleared whatever the result";
    }
  }
}

// A section ends only where "[" follows CR LF. With bare line feeds the search for y in [A] runs
// past the [B] header and finds y=2 there.
TEST(IniGetValue, BareLineFeedsRunOnIntoLaterSections) {
  const std::string text = "[A]\nx=1\n[B]\ny=2\n[C]\nname=c\n";
  EXPECT_EQ(IniGetText(text.c_str(), "A", "y", 256), "2");
  EXPECT_EQ(IniGetText(text.c_str(), "A", "x", 256), "1");
  // The value still ends at its own line end.
  EXPECT_EQ(IniGetText(text.c_str(), "B", "y", 256), "2");
  EXPECT_EQ(IniGetText(text.c_str(), "C", "name", 256), "c");
}

TEST(IniGetValue, BufferLimitsAndBadArguments) {
  const std::string value255(255, 'v');
  const std::string text = CrLf({"[S]", "five=12345", "long=" + value255, "longer=" + value255 + "w"});
  char buffer[300];

  // "12345" needs six bytes with its terminator. Five are refused outright rather than filled with
  // a shortened value, and the buffer is left as an empty string.
  EXPECT_FALSE(IniGetValue(text.c_str(), "S", "five", buffer, 5, kIniText)) << "no room for the terminator";
  EXPECT_EQ(buffer[0], 0);
  EXPECT_TRUE(IniGetValue(text.c_str(), "S", "five", buffer, 6, kIniText));
  EXPECT_STREQ(buffer, "12345");

  // 255 characters and the terminator fill the 256 bytes exactly. The next lookup has 300 bytes to
  // spare and still fails at 256 characters, so that limit belongs to the reader and not to the
  // buffer.
  EXPECT_EQ(IniGetText(text.c_str(), "S", "long", 256), value255);
  EXPECT_EQ(IniGetText(text.c_str(), "S", "longer", 300), std::nullopt) << "values over 255 bytes count as missing";

  // Filled again so that the next check shows the buffer being cleared even when there is no text
  // to search.
  std::memset(buffer, 0x55, sizeof buffer);
  EXPECT_FALSE(IniGetValue(nullptr, "S", "five", buffer, 16, kIniText));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_FALSE(IniGetValue("", "S", "five", buffer, 16, kIniText));
  EXPECT_FALSE(IniGetValue(text.c_str(), "S", "", buffer, 16, kIniText));
  EXPECT_FALSE(IniGetValue(text.c_str(), "S", "five", buffer, 16, 3)) << "unknown kind";
  EXPECT_FALSE(IniGetValue(text.c_str(), "S", "five", nullptr, 16, kIniText));
}

TEST(IniGetValue, Numbers) {
  // The number is held to the int32_t range first, and a one-byte target then gets its low byte.
  // 300 is 0x12C and stores 0x2C, which is 44; -5 stores 0xFB; the largest value, 0x7FFFFFFF,
  // stores 0xFF and the smallest, 0x80000000, stores 0. Text without leading digits still counts
  // as found, with the value 0.
  struct Case {
    const char* value;
    int32_t four;
    uint8_t one;
  } const cases[] = {
      {"16", 16, 16},
      {"-5", -5, 0xFB},
      {"+7", 7, 7},
      {"12abc", 12, 12},
      {"abc", 0, 0},
      {"300", 300, 44},
      {"99999999999", INT32_MAX, 0xFF},
      {"-99999999999", INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = CrLf({"[S]", std::string("n=") + c.value});
    int32_t four = 1;
    ASSERT_TRUE(IniGetValue(text.c_str(), "S", "n", &four, 4, kIniNumber));
    EXPECT_EQ(four, c.four);
    uint8_t one = 1;
    ASSERT_TRUE(IniGetValue(text.c_str(), "S", "n", &one, 1, kIniNumber));
    EXPECT_EQ(one, c.one);
  }
  const std::string text = CrLf({"[S]", "n=42"});
  // Nines make the clearing visible: a two-byte target is zeroed, yet 42 is not stored in it.
  uint8_t two[2] = {9, 9};
  EXPECT_TRUE(IniGetValue(text.c_str(), "S", "n", two, 2, kIniNumber)) << "other sizes succeed";
  EXPECT_EQ(two[0], 0) << "without storing (only the clearing)";
  EXPECT_EQ(two[1], 0);
}

TEST(IniFlags, OnlyTheFourLettersTrueInAnyCase) {
  // In "TRUE ;c" the blank before ";" ends the value, which leaves TRUE. In "TRUE;" the semicolon
  // belongs to the value, so five characters are compared and the flag is off.
  struct Case {
    const char* line;
    bool expected;
  } const cases[] = {
      {"enable=TRUE", true},  {"enable=true", true},    {"enable=tRuE", true},
      {"enable=TRUE ;c", true}, {"enable=TRUE;", false}, {"enable=TRUEx", false},
      {"enable=yes", false},  {"enable=1", false},      {"enable=FALSE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = CrLf({kSave, c.line});
    // The fallback is false, so a true result can only come from the value that was read.
    EXPECT_EQ(IniGetFlag(text.c_str(), ini_section::kSave, "enable", kIniSaveFlagBuffer, false), c.expected);
  }
  // Missing keys take their fallback: saving on, the menu panel off.
  const std::string empty = CrLf({kSave});
  // Here the section exists without the key; in the next check the section itself is absent. Both
  // take the fallback.
  EXPECT_TRUE(IniGetFlag(empty.c_str(), ini_section::kSave, "enable", kIniSaveFlagBuffer, true));
  EXPECT_FALSE(IniGetFlag(empty.c_str(), ini_section::kMenu, "enable", kIniMenuFlagBuffer, false));
}

TEST(ImageSeries, ParseNameAndLoad) {
  // The text splits at "#" into a pattern and a count. The count may carry a sign and reads as 0
  // when nothing follows, but one stray character after the digits, even a blank, rejects the
  // whole value. The pattern of a rejected case is not compared.
  struct ParseCase {
    const char* value;
    std::optional<int> count;
    const char* pattern;
  } const parses[] = {
      {"cg/icon%02d.png#8", 8, "cg/icon%02d.png"},
      {"a%d.png#+3", 3, "a%d.png"},
      {"a%d.png#-2", -2, "a%d.png"},
      {"a%d.png#", 0, "a%d.png"},
      {"a%d.png", std::nullopt, ""},
      {"a%d.png#3x", std::nullopt, ""},
      {"a%d.png#3 ", std::nullopt, ""},
  };
  for (const ParseCase& c : parses) {
    SCOPED_TRACE(c.value);
    const auto series = ParseImageSeries(c.value);
    ASSERT_EQ(series.has_value(), c.count.has_value());
    if (series) {
      EXPECT_EQ(series->count, *c.count);
      EXPECT_EQ(series->pattern, c.pattern);
    }
  }

  // A pattern may hold at most one integer conversion, and "%%" does not count as one: "%%%x" with
  // 255 gives "%" and then "ff". A pattern without a conversion passes unchanged.
  struct NameCase {
    std::string pattern;
    int number;
    std::optional<std::string> expected;
  } const names[] = {
      {"icon%02d.png", 5, "icon05.png"},
      {"icon%d.png", 12, "icon12.png"},
      {"%%%x", 255, "%ff"},
      {"plain.png", 3, "plain.png"},
      {"%s.png", 1, std::nullopt},     // never a format that reads a pointer
      {"%n", 1, std::nullopt},
      {"%d%d", 1, std::nullopt},
      {"%*d", 1, std::nullopt},
      {"%ld", 1, std::nullopt},
      {"%5000d", 1, std::nullopt},
      {"%d", 1, "1"},
      {"%", 1, std::nullopt},
      {std::string(259, 'a') + "%d", 1, std::nullopt},  // 260 bytes: too long for a path
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(ImageSeriesName(ImageSeries{c.pattern, 1}, c.number), c.expected);
  }

  const std::set<std::string> files = {"i0.png", "i2.png", "i3.png", "i4.png"};
  // The loader appends to this list by reference, so it is emptied between calls to hold the names
  // of one call only.
  std::vector<std::string> tried;
  auto load = [&](const std::string& name) {
    tried.push_back(name);
    return files.count(name) != 0;
  };
  // The missing i1.png leaves a gap and does not stop the series. The result holds the numbers
  // that loaded, not their positions.
  EXPECT_EQ(LoadImageSeries(ImageSeries{"i%d.png", 3}, load), (std::vector<int>{0, 2, 3}));
  tried.clear();
  EXPECT_TRUE(LoadImageSeries(ImageSeries{"none%d.png", 2}, load).empty());
  // With a count of 2 and no file to load, three names are tried, 0 to 2, one more than the count.
  EXPECT_EQ(tried, (std::vector<std::string>{"none0.png", "none1.png", "none2.png"})) << "gives up after the count";
  tried.clear();
  // A count of 0 returns before the loader is called even once.
  EXPECT_TRUE(LoadImageSeries(ImageSeries{"i%d.png", 0}, load).empty());
  EXPECT_TRUE(tried.empty());
}

TEST(ConfigColorValue, Notations) {
  // Short forms double each digit, so "#f80" becomes ff, 88, 00 and a fourth digit 8 becomes alpha
  // 0x88. Five digits fit no form and give 0 for both colour and alpha. The parts in RGB() are
  // hexadecimal, and a colour name may follow "0x". In "12zz34" the letters add nothing, which
  // leaves 0x1234.
  struct Case {
    const char* text;
    uint32_t rgb;
    int alpha;
  } const cases[] = {
      {"#f80", 0xFF8800, 255},      {"#f808", 0xFF8800, 0x88}, {"#12ab34", 0x12AB34, 255},
      {"#12ab3480", 0x12AB34, 0x80}, {"#12345", 0, 0},          {"RGB(ff,80,00)", 0xFF8000, 255},
      {"RGBA(01, 02, 03, 04)", 0x010203, 4}, {"white", 0xFFFFFF, 255}, {"0xNAVY", 0x000080, 255},
      {"0x123456", 0x123456, 255},  {"12zz34", 0x1234, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects 1, so both outputs must be written by the call, also for the malformed
    // "#12345".
    uint32_t rgb = 1;
    int alpha = 1;
    ConfigColorValue(c.text, &rgb, &alpha);
    EXPECT_EQ(rgb, c.rgb);
    EXPECT_EQ(alpha, c.alpha);
  }
}

TEST(IniGetValue, ReadsTheDemoGameSettings) {
  // The build writes the demo's settings out in CP932 from their UTF-8 source.
  std::ifstream in(std::string(VM_BINARY_DIR) + "/demo/system/System.ini", std::ios::binary);
  if (!in) GTEST_SKIP() << "the demo game has not been assembled in this build";
  // This iterator copies raw bytes and skips no white space. The line ends have to survive, since
  // the reader finds the end of a section by them.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(IniGetText(text.c_str(), ini_section::kProduct, "bland", kIniNameBuffer), "vmengine");
  EXPECT_EQ(IniGetText(text.c_str(), ini_section::kProduct, "version", kIniNameBuffer), "1");
  EXPECT_EQ(IniGetText(text.c_str(), ini_section::kScript, "start", kIniPathBuffer), "script/start.txt");
  // Compared with the engine's own default, so the demo's font setting and that constant have to
  // change together.
  EXPECT_EQ(IniGetText(text.c_str(), ini_section::kFont, "face", kIniNameBuffer), kDefaultFontFace);
  EXPECT_EQ(IniGetNumber(text.c_str(), ini_section::kFont, "size"), 22);
}

TEST(Cp932Contains, MatchesOnlyOnCharacterBoundaries) {
  // The bytes are 83 41 83 43. A plain byte search would find 41 83 43 at offset 1, in the middle
  // of the first character; the search has to step over whole characters to refuse it.
  const std::string ai = "\x83\x41\x83\x43";  // アイ
  EXPECT_TRUE(Cp932Contains(ai, "\x83\x43"));
  EXPECT_FALSE(Cp932Contains(ai, "A\x83\x43")) << "'A' here is the second byte of ア";
  EXPECT_TRUE(Cp932Contains("abc", ""));
  EXPECT_FALSE(Cp932Contains("ab", "abc"));
}

}  // namespace
}  // namespace vm
