// The System.ini value lookup and the small value parsers that go with it.
#include "config/config_ini.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/cp932.h"
#include "core/script_text.h"

namespace vm {
namespace {

// One character on, never past the terminator (a lead byte just before the
// end is taken alone).
inline const char* Step(const char* p) {
  // A CP932 trail byte can have the value of an ASCII letter or of "[", so a search that moved
  // byte by byte could match in the middle of a character. Testing p[1] keeps a lone lead byte
  // from carrying the pointer over the terminator.
  if (IsCp932LeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') return p + 2;
  return p + 1;
}

// Width of the blank at p: space, tab, CR, LF (1) or the full-width space
// 0x81 0x40 (2); 0 when p holds no blank.
inline int BlankAt(const char* p) {
  const unsigned char c = static_cast<unsigned char>(*p);
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
  if (c == 0x81 && static_cast<unsigned char>(p[1]) == 0x40) return 2;
  return 0;
}

inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Stops on the line end rather than after it, so that a section search coming out of a comment
// still sees the CR of a closing CR LF "[".
const char* SkipComment(const char* p) {
  while (*p != '\0' && !IsLineEnd(*p)) p = Step(p);
  return p;
}

// strncmp stops at the terminator, so a word longer than the remaining text simply fails to match.
inline bool Matches(const char* p, std::string_view word) { return std::strncmp(p, word.data(), word.size()) == 0; }

// Finds the value of key in section; on success [*begin, *end) is the value.
bool FindValue(const char* text, const char* section, const char* key, const char** begin, const char** end) {
  // An empty key would match at the first position tried, so it counts as missing. An empty
  // section is accepted and looks for "[]".
  if (text == nullptr || section == nullptr || key == nullptr || *text == '\0' || *key == '\0') return false;
  std::string header = "[";
  header += section;
  header += ']';

  // The header is found wherever it stands, except inside a comment.
  const char* p = text;
  while (*p != '\0') {
    if (*p == ';') {
      p = SkipComment(p);
      continue;
    }
    if (Matches(p, header)) break;
    p = Step(p);
  }
  if (*p == '\0') return false;
  p += header.size();

  // Only CR LF "[" ends the section; with bare LF line ends the search runs
  // on into the sections that follow.
  const std::string_view key_text(key);
  while (*p != '\0') {
    // Tested before the key, at every position, so a key of the next section is out of reach once
    // its header follows a CR LF.
    if (p[0] == '\r' && p[1] == '\n' && p[2] == '[') return false;
    if (*p == ';') {
      p = SkipComment(p);
      continue;
    }
    if (Matches(p, key_text)) break;
    p = Step(p);
  }
  if (*p == '\0') return false;
  p += key_text.size();

  // The first key match is final. Anything between it and "=" is skipped, so key "name" on the
  // line "name2=5" gives 5, while a match on a line without a later "=" fails the lookup instead
  // of resuming the search.
  while (*p != '=') {
    if (*p == '\0' || IsLineEnd(*p)) return false;
    p = Step(p);
  }
  ++p;
  while (int width = BlankAt(p)) p += width;  // an empty value takes the next line
  if (*p == '\0') return false;

  // The value runs to the first blank followed by a blank or ";", or to a
  // line end. The end of the last non-blank character is tracked on the way
  // so that trailing blanks drop without a backward scan, which could take a
  // trail byte for part of a full-width space.
  const char* start = p;
  // In "ab ;note" last stays behind the "b" when the blank before ";" ends the value, giving "ab";
  // "a b  c" gives "a b". A ";" without a blank before it does not end the value, so "a;b" comes
  // back whole.
  const char* last = p;
  while (*p != '\0') {
    if (int width = BlankAt(p)) {
      if (IsLineEnd(*p)) break;
      const char* after = p + width;
      if (BlankAt(after) != 0 || *after == ';') break;
      p = after;
      continue;
    }
    p = Step(p);
    last = p;
  }
  *begin = start;
  *end = last;
  return true;
}

// Leading blanks, an optional sign, the leading digits; no digits give 0.
// Saturates at the int32 range instead of overflowing.
int32_t ParseLeadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n' || s[i] == '\v' || s[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    // The clamp sits one above INT32_MAX so that "-2147483648" still comes out exactly, while
    // "2147483648" is cut to 2147483647 below. Clamping after each digit also keeps the next
    // multiplication well inside int64.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

// One colour name and its value as 0xRRGGBB.
struct NamedColor {
  const char* name;
  uint32_t rgb;
};
// Names must be in upper case, because they are compared with upper-cased text. The first entry
// that is a prefix of the value wins, so a name that begins with another entry's name has to stand
// before it.
constexpr NamedColor kColorNames[] = {
    {"CLEAR", 0x000000},  {"BLACK", 0x000000}, {"GRAY", 0x808080},   {"SILVER", 0xC0C0C0}, {"WHITE", 0xFFFFFF},
    {"RED", 0xFF0000},    {"LIME", 0x00FF00},  {"BLUE", 0x0000FF},   {"YELLOW", 0xFFFF00}, {"AQUA", 0x00FFFF},
    {"FUCHSIA", 0xFF00FF}, {"MAROON", 0x800000}, {"GREEN", 0x008000}, {"NAVY", 0x000080},  {"OLIVE", 0x808000},
    {"TEAL", 0x008080},   {"PURPLE", 0x800080},
};

// Reads up to `count` two-digit hexadecimal components, skipping blanks,
// commas and ")" between them.
void ReadComponents(std::string_view s, int count, int* out) {
  size_t i = 0;
  // Every one of the count slots is written, with 0 once the text has run out: "RGBA(FF,00,00)"
  // therefore ends with alpha 0, not with the caller's preset. Slots beyond count keep their
  // preset.
  for (int n = 0; n < count; ++n) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',' || s[i] == ')')) ++i;
    int value = 0;
    // Takes two characters without looking for a separator, so a component written with one digit
    // would draw the following comma in as its second.
    for (int d = 0; d < 2 && i < s.size(); ++d, ++i) value = value * 16 + HexOrZero(s[i]);
    out[n] = value;
  }
}

}  // namespace

bool IniGetValue(const char* text, const char* section, const char* key, void* buffer, size_t buffer_size,
                 int kind) {
  // A null buffer is accepted only together with size 0.
  if (buffer == nullptr && buffer_size != 0) return false;
  // This clearing also supplies the terminator of a text value, since the copy below writes only
  // the value's own bytes.
  if (buffer_size != 0) std::memset(buffer, 0, buffer_size);
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!FindValue(text, section, key, &begin, &end)) return false;
  const size_t length = static_cast<size_t>(end - begin);
  if (length == 0 || length > kIniValueMax) return false;

  if (kind == kIniText) {
    // A length equal to the buffer size is refused too, because one byte must remain for the
    // terminator.
    if (length >= buffer_size) return false;
    std::memcpy(buffer, begin, length);
    return true;
  }
  if (kind == kIniNumber) {
    const int32_t value = ParseLeadingInt(std::string_view(begin, length));
    // The int32 is copied bytewise, so the buffer needs no alignment. The one-byte form wraps
    // instead of saturating: 300 stores 44 and -1 stores 255.
    if (buffer_size == 4) {
      std::memcpy(buffer, &value, 4);
    } else if (buffer_size == 1) {
      *static_cast<uint8_t*>(buffer) = static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFF);
    }
    return true;
  }
  return false;
}

std::optional<std::string> IniGetText(const char* text, const char* section, const char* key, size_t buffer_size) {
  std::string buffer(buffer_size, '\0');
  if (!IniGetValue(text, section, key, buffer.data(), buffer_size, kIniText)) return std::nullopt;
  // Cuts the zero padding off; buffer_size counts the terminator, so the text has at most
  // buffer_size - 1 bytes.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::optional<int32_t> IniGetNumber(const char* text, const char* section, const char* key) {
  int32_t value = 0;
  // A value without leading digits is still a success and gives 0; null is left for a failed
  // lookup.
  if (!IniGetValue(text, section, key, &value, sizeof value, kIniNumber)) return std::nullopt;
  return value;
}

bool IniTrueText(std::string_view value) {
  if (value.size() != 4) return false;
  static constexpr char kUpper[] = "TRUE";
  for (size_t i = 0; i < 4; ++i) {
    const char c = value[i];
    if (c != kUpper[i] && c != kUpper[i] + ('a' - 'A')) return false;
  }
  return true;
}

bool IniGetFlag(const char* text, const char* section, const char* key, size_t buffer_size, bool fallback) {
  const auto value = IniGetText(text, section, key, buffer_size);
  // A value that is present but not TRUE, such as "1", gives false even when fallback is true.
  return value ? IniTrueText(*value) : fallback;
}

std::optional<ImageSeries> ParseImageSeries(std::string_view value) {
  const size_t hash = value.find('#');  // '#' is never a trail byte
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view count = value.substr(hash + 1);
  // Only the characters are checked, not their order: "a#" gives count 0, "a#1+2" gives 1, and
  // "a#-3" gives -3, for which LoadImageSeries loads nothing.
  for (char c : count) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-')) return std::nullopt;
  }
  ImageSeries series;
  series.pattern = std::string(value.substr(0, hash));
  series.count = ParseLeadingInt(count);
  return series;
}

std::optional<std::string> ImageSeriesName(const ImageSeries& series, int number) {
  constexpr size_t kPathLimit = 260;
  constexpr size_t kMaxFieldDigits = 3;  // width and precision
  const std::string& p = series.pattern;
  std::string out;
  bool converted = false;
  for (size_t i = 0; i < p.size();) {
    if (p[i] != '%') {
      out += p[i++];
      continue;
    }
    if (i + 1 < p.size() && p[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // snprintf below receives a single argument, so a second conversion would read one that was
    // never passed.
    if (converted) return std::nullopt;
    // The directive is rebuilt from accepted characters alone, so "*" and length modifiers, which
    // would change the arguments expected, never reach snprintf.
    std::string directive = "%";
    ++i;
    while (i < p.size() && std::strchr("-+ #0", p[i]) != nullptr && p[i] != '\0') directive += p[i++];
    size_t digits = 0;
    while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
      if (++digits > kMaxFieldDigits) return std::nullopt;
      directive += p[i++];
    }
    if (i < p.size() && p[i] == '.') {
      directive += p[i++];
      digits = 0;
      while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
        if (++digits > kMaxFieldDigits) return std::nullopt;
        directive += p[i++];
      }
    }
    // strchr also finds the terminator of its list, so a zero byte in the pattern has to be ruled
    // out separately.
    if (i >= p.size() || std::strchr("diuxXo", p[i]) == nullptr || p[i] == '\0') return std::nullopt;
    const char conversion = p[i++];
    directive += conversion;
    char field[2048];
    // The argument's type must agree with the conversion: signed for d and i, unsigned for the
    // others. With number 7, "%02d" gives "07".
    const int written = (conversion == 'd' || conversion == 'i')
                            ? std::snprintf(field, sizeof field, directive.c_str(), number)
                            : std::snprintf(field, sizeof field, directive.c_str(), static_cast<unsigned>(number));
    if (written < 0 || static_cast<size_t>(written) >= sizeof field) return std::nullopt;
    out.append(field, static_cast<size_t>(written));
    converted = true;
  }
  if (out.size() >= kPathLimit) return std::nullopt;
  return out;
}

std::vector<int> LoadImageSeries(const ImageSeries& series, const std::function<bool(const std::string&)>& load) {
  std::vector<int> loaded;
  // Trying count + 1 numbers serves series that start at 0 or at 1. With count 8, files 0 to 7
  // stop the loop after 7, while files 1 to 8 lose number 0 and still load eight.
  for (int number = 0; number <= series.count && static_cast<int>(loaded.size()) < series.count; ++number) {
    const auto name = ImageSeriesName(series, number);
    if (!name) break;  // an unusable pattern names no file at all
    if (load(*name)) loaded.push_back(number);
  }
  return loaded;
}

void ConfigColorValue(std::string_view value, uint32_t* rgb, int* alpha) {
  uint32_t colour = 0;
  int a = 255;
  if (!value.empty() && value[0] == '#') {
    auto hex2 = [&](size_t i) { return HexOrZero(value[i]) * 16 + HexOrZero(value[i + 1]); };
    // Multiplying by 17 doubles the digit, so 8 becomes 0x88 and F becomes 0xFF.
    auto hex1 = [&](size_t i) { return HexOrZero(value[i]) * 17; };
    // The size includes the "#": 4 and 7 are colours without alpha, 5 and 9 carry alpha last. Any
    // other length gives black with alpha 0.
    switch (value.size()) {
      case 4:
      case 5:
        colour = (static_cast<uint32_t>(hex1(1)) << 16) | (static_cast<uint32_t>(hex1(2)) << 8) | hex1(3);
        if (value.size() == 5) a = hex1(4);
        break;
      case 7:
      case 9:
        colour = (static_cast<uint32_t>(hex2(1)) << 16) | (static_cast<uint32_t>(hex2(3)) << 8) | hex2(5);
        if (value.size() == 9) a = hex2(7);
        break;
      default:
        colour = 0;
        a = 0;
        break;
    }
  } else if (value.starts_with("RGBA(") || value.starts_with("RGB(")) {
    const bool with_alpha = value.starts_with("RGBA(");
    int parts[4] = {0, 0, 0, 255};
    ReadComponents(value.substr(with_alpha ? 5 : 4), with_alpha ? 4 : 3, parts);
    colour = (static_cast<uint32_t>(parts[0]) << 16) | (static_cast<uint32_t>(parts[1]) << 8) | parts[2];
    a = parts[3];
  } else {
    // Upper-case ASCII letters only; double-byte characters stay as they are.
    std::string upper;
    for (size_t i = 0; i < value.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(value[i]);
      // A trail byte may lie in the range a to z, so both bytes are copied unchanged.
      if (IsCp932LeadByte(c) && i + 1 < value.size()) {
        upper += value[i];
        upper += value[++i];
      } else {
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
      }
    }
    std::string_view name(upper);
    if (name.starts_with('"') || name.starts_with('\'')) name.remove_prefix(1);
    if (name.starts_with('#')) {
      name.remove_prefix(1);
    } else if (name.starts_with("0X")) {
      name.remove_prefix(2);
    }
    bool named = false;
    for (const NamedColor& entry : kColorNames) {
      // Comparing by prefix lets trailing text pass, such as the closing quote of "RED".
      if (name.starts_with(entry.name)) {
        colour = entry.rgb;
        named = true;
        break;
      }
    }
    if (!named) {
      // Reads the original value, not the stripped name, and gathers hexadecimal digits wherever
      // they stand. The mask then keeps the last six: 12345678 gives 0x345678.
      for (char c : value) {
        const int d = HexDigit(c);
        if (d >= 0) colour = (colour << 4) | static_cast<uint32_t>(d);
      }
      colour &= 0xFFFFFF;
    }
  }
  // Either output pointer may be null when the caller wants only the other.
  if (rgb) *rgb = colour;
  if (alpha) *alpha = a;
}

bool Cp932Contains(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (size_t i = 0; i + needle.size() <= haystack.size();) {
    // An empty needle matches here at once, even in an empty haystack.
    if (haystack.compare(i, needle.size(), needle) == 0) return true;
    // Stepping over whole characters keeps "A" (0x41) from matching the second byte of the
    // character 0x83 0x41.
    i += (IsCp932LeadByte(static_cast<unsigned char>(haystack[i])) && i + 1 < haystack.size()) ? 2 : 1;
  }
  return false;
}

}  // namespace vm
