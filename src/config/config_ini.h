// Lookup of single values in the text of System.ini, with the value kinds the
// settings use: text, numbers, TRUE flags, image series and colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// Value kinds of IniGetValue.
enum IniKind : int {
  kIniText = 1,    // zero-terminated text, must fit the buffer with its terminator
  kIniNumber = 2,  // signed decimal; buffer size 4 (int32) or 1 (low 8 bits)
};

// Longest value the lookup hands out; longer values count as missing.
inline constexpr size_t kIniValueMax = 255;

// Looks up `key` in `[section]` of the zero-terminated System.ini text and
// stores it in buffer as `kind`. The buffer is cleared first, whatever the
// result. False for a null or empty text, a missing section or key, an empty
// or over-long value, or a text value that does not fit. A number kind with a
// buffer size other than 4 or 1 reports success without storing.
//
// The rules are those of the engine's own reader, kept because games were
// written against them: the section ends only at CR LF "[", a key matches as
// a plain prefix anywhere in the section (so "name" finds "all_name"), ";"
// starts a comment wherever the search passes, an empty value takes the
// next line, and a value ends at the first blank that another blank or ";"
// follows. Double-byte CP932 characters are stepped over as a unit.
bool IniGetValue(const char* text, const char* section, const char* key, void* buffer, size_t buffer_size,
                 int kind);

// Convenience forms over IniGetValue.
std::optional<std::string> IniGetText(const char* text, const char* section, const char* key,
                                      size_t buffer_size);
std::optional<int32_t> IniGetNumber(const char* text, const char* section, const char* key);

// A flag is true only when its value is exactly the four letters TRUE in any
// case. `fallback` applies when the key is missing or its value does not fit
// buffer_size.
bool IniTrueText(std::string_view value);
bool IniGetFlag(const char* text, const char* section, const char* key, size_t buffer_size, bool fallback);

// An image series value: a file-name pattern with one printf-style integer
// conversion, "#", a count ("cg/icon%02d.png#8").
struct ImageSeries {
  std::string pattern;
  int count = 0;
};

// Null when the value has no "#" or anything but digits, "+" and "-" after it.
std::optional<ImageSeries> ParseImageSeries(std::string_view value);

// The file name for `number`. The pattern comes from a game file, so it is
// never handed to printf as it stands: only literal text, "%%" and at most
// one integer conversion (%d %i %u %x %X %o with flags, width and precision)
// are accepted; anything else, or a name of 260 bytes or more, gives null.
std::optional<std::string> ImageSeriesName(const ImageSeries& series, int number);

// Tries the numbers 0, 1, 2 ... in turn until `load` has succeeded `count`
// times, giving up after the number equal to the count; missing files are
// skipped. Returns the numbers that loaded.
std::vector<int> LoadImageSeries(const ImageSeries& series, const std::function<bool(const std::string&)>& load);

// A colour in the notation of script colour arguments ("#rgb", "#rrggbb",
// "RGB(rr,gg,bb)", colour names, bare hexadecimal). Always yields a value;
// rgb is 0xRRGGBB, alpha 0..255.
void ConfigColorValue(std::string_view value, uint32_t* rgb, int* alpha);

// True when `needle` occurs in `haystack` starting on a character boundary.
bool Cp932Contains(std::string_view haystack, std::string_view needle);

}  // namespace vm
